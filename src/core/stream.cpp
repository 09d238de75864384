// What the start of a stream and its buffering do to the pipeline: the one-time start-position
// seek and the pause and resume around buffering. Both run on the playback thread's bus handler.
#include "core/stream.h"

#include <cmath>

#include "compat/gst1.h"
#include "controls/seekmode.h"
#include "core/log.h"
#include "core/state.h"

namespace {

// How long the pipeline has been playing since it last went to PLAYING, in nanoseconds; 0
// before it ever has (it has no clock until then).
gint64 playedSincePlaying(GstElement *playbin) {
    GstClock *clock = gst_element_get_clock(playbin);
    if (clock == nullptr) return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(playbin);
    return now > base ? static_cast<gint64>(now - base) : 0;
}

}  // namespace

// The seek to fpargs.startFraction of the duration, made at the first preroll of a playback.
// A media whose duration is unknown (query failed, or answered "unknown") starts where it is,
// and so does one whose first preroll already stood at the start position (a start at 0, the
// usual case): that seek would only flush and preroll again, and over a network make a second
// request from the first byte. A stream whose first preroll stands elsewhere (an MPEG-TS file
// whose first frame is at 0.08 s, say) still seeks, as before. A live RTSP session answers the
// duration of its range only once it is set up, after the first PAUSED report: the seek of an
// RTSP playback then waits for PLAYING, and rtspsrc carries it out with a new PLAY request and
// its range.
namespace {

// Whether the playback's URI is one of RTSP's (rtsp, rtspu, rtspt, rtsps...): rtspsrc's session,
// which answers its range's duration once set up. Any other stream whose duration is unknown at
// the first preroll (a radio stream, a pipe) keeps it unknown, and apPlay does not wait for it.
bool fromRtsp() { return fpargs.uri != nullptr && g_ascii_strncasecmp(fpargs.uri, "rtsp", 4) == 0; }

}  // namespace

bool apSeekToStartPosition(GstElement *playbin, bool atPlaying) {
    bool sought = false;
    gint64 duration = 0;
    const double fraction = std::isnan(fpargs.startFraction) ? 0.0 : fpargs.startFraction;
    if (gst1::queryDuration(playbin, &duration) && duration >= 0) {
        const gint64 start = apNanosFromDouble(static_cast<double>(duration) * fraction);
        gint64 position = -1;
        const bool known = gst1::queryPosition(playbin, &position);
        // The handler may see the first preroll late, once the pipeline has moved on to PLAYING
        // by itself: it stood at the start if it has played no further than it had time to.
        const gint64 played = playedSincePlaying(playbin);
        if (!known || position < start || position - start > played) {
            const GstSeekFlags flags =
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | apStartSeekExtraFlags(playbin));
            sought = gst1::seek(playbin, 1.0, flags, start, false, gst1::kNoPosition) != FALSE;
        }
    } else if (!atPlaying && fraction > 0.0 && fromRtsp()) {
        return false;  // asked again at PLAYING
    }
    customData.seekPending.store(0);
    return sought;
}

namespace {

// A pad's answer to the latency query: whether the data behind it comes from a live source.
void queryPadLive(const GValue *item, gpointer live) {
    GstPad *pad = GST_PAD(g_value_get_object(item));
    GstQuery *query = gst_query_new_latency();
    gboolean padLive = FALSE;
    if (gst_pad_query(pad, query)) gst_query_parse_latency(query, &padLive, nullptr, nullptr);
    gst_query_unref(query);
    if (padLive) *static_cast<gboolean *>(live) = TRUE;
}

void querySourceLive(const GValue *item, gpointer live) {
    GstElement *element = GST_ELEMENT(g_value_get_object(item));
    if (*static_cast<gboolean *>(live) || !GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SOURCE))
        return;
    GstIterator *pads = gst_element_iterate_src_pads(element);
    while (gst_iterator_foreach(pads, queryPadLive, live) == GST_ITERATOR_RESYNC)
        gst_iterator_resync(pads);
    gst_iterator_free(pads);
}

}  // namespace

// Whether a source of the pipeline is live (an RTSP or UDP source, a capture device): the
// latency query at the source's own pads says so. (The same query on the pipeline answers
// whether its sinks follow the clock, which they do for files too.) Its clock runs on whatever
// the application does, so pausing it for buffering only makes it drop what arrives
// meanwhile: GStreamer's rule is never to pause a live pipeline for buffering. A source whose
// pads do not exist yet counts as not live.
bool apIsLive(GstElement *playbin) {
    gboolean live = FALSE;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(playbin));
    while (gst_iterator_foreach(elements, querySourceLive, &live) == GST_ITERATOR_RESYNC) {
        live = FALSE;
        gst_iterator_resync(elements);
    }
    gst_iterator_free(elements);
    return live != FALSE;
}

void apOnBuffering(GstMessage *msg, GstElement *playbin) {
    gint percent = 0;
    gst_message_parse_buffering(msg, &percent);
    apOut("Buffering (%3u%% percent done)\r", static_cast<guint>(percent));
    if (percent > 99) {
        apOut("\n");
        customData.buffering.store(0);
        // Resume unless the host paused this playback: apPlay itself asks to play.
        if (customData.hostPaused.load() == 0) gst_element_set_state(playbin, GST_STATE_PLAYING);
    } else if (!apIsLive(playbin)) {
        customData.buffering.store(1);
        gst_element_set_state(playbin, GST_STATE_PAUSED);
    }
}

