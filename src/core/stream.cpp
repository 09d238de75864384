// What the start of a stream and its buffering do to the pipeline: the one-time start-position
// seek and the pause and resume around buffering. Both run on the playback thread's bus handler.
#include "core/stream.h"

#include <cmath>

#include "compat/gst1.h"
#include "core/state.h"

// The seek to fpargs.startFraction of the duration, made at the first preroll of a playback.
// A media whose duration is unknown (query failed, or answered "unknown") starts where it is.
void apSeekToStartPosition(GstElement *playbin) {
    gint64 duration = 0;
    if (gst1::queryDuration(playbin, &duration) && duration >= 0) {
        const double fraction = std::isnan(fpargs.startFraction) ? 0.0 : fpargs.startFraction;
        const gint64 start = apNanosFromDouble(static_cast<double>(duration) * fraction);
        gst1::seek(playbin, 1.0, GST_SEEK_FLAG_FLUSH, start, false, gst1::kNoPosition);
    }
    customData.seekPending.store(0);
}

void apOnBuffering(GstMessage *msg, GstElement *playbin) {
    gint percent = 0;
    gst_message_parse_buffering(msg, &percent);
    g_print("Buffering (%3u%% percent done)\r", static_cast<guint>(percent));
    if (percent > 99) {
        g_print("\n");
        // Resume unless the host paused this playback: apPlay itself asks to play.
        if (customData.hostPaused.load() == 0) gst_element_set_state(playbin, GST_STATE_PLAYING);
    } else {
        gst_element_set_state(playbin, GST_STATE_PAUSED);
    }
}

