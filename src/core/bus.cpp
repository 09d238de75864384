// The playback thread's bus handler: end of stream, errors, buffering and the pipeline's own
// state changes, which drive the readiness flag and the one-time start-position seek.
#include "compat/gst1.h"
#include "core/state.h"
#include "core/stream.h"

namespace {

void onEndOfStream() {
    g_print("End-Of-Stream reached.\n");
    apNotifyPlaybackEnd();
    // When the stop fails its gate (a zero timeout, or another thread's apStop cleared `ready`),
    // the stream is still over: end the loop here, as nothing else would.
    if (apStop() != 0) apQuitMainLoop();
}

void onError(GstMessage *msg) {
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(msg, &error, &debug);
    // A message may come without a source object: that reads "(NULL)".
    g_printerr("Error received from element %s: %s\n", GST_MESSAGE_SRC_NAME(msg), error->message);
    g_printerr("Debugging information: %s\n", debug != nullptr ? debug : "none");
    g_clear_error(&error);
    g_free(debug);
    apQuitMainLoop();
    apSetGateFlag(customData.ready, 0);
}

void onStateChanged(GstMessage *msg, GstElement *playbin) {
    GstState oldState = GST_STATE_VOID_PENDING;
    GstState newState = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_message_parse_state_changed(msg, &oldState, &newState, &pending);
    if (GST_MESSAGE_SRC(msg) != GST_OBJECT(playbin)) return;
    // A pipeline that reaches PLAYING has prerolled. With two flushing seeks in flight, the
    // second landing while the first one's preroll is still being committed, GStreamer reports
    // the preroll with ASYNC_DONE and PLAYING only, never with the PAUSED message below.
    if (newState == GST_STATE_PLAYING) {
        apSetGateFlag(customData.ready, 1);
        return;
    }
    if (newState != GST_STATE_PAUSED) return;
    if (pending == GST_STATE_PLAYING || pending == GST_STATE_VOID_PENDING) {
        apSetGateFlag(customData.ready, 1);
        // The start seek is made before apPlay is let go: a seek the host makes as soon as
        // apPlay returns then reaches GStreamer after it, and wins.
        if (customData.seekPending.load() != 0) apSeekToStartPosition(playbin);
        apSetGateFlag(apPrerolled, 1);
    } else if (pending == GST_STATE_PAUSED) {
        apSetGateFlag(customData.ready, 0);
    }
}

}  // namespace

gboolean handle_message(GstBus *, GstMessage *msg, gpointer) {
    // The pipeline is the playback thread's own until its teardown, which runs after the loop.
    GstElement *playbin = customData.playbin;
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
        onEndOfStream();
        break;
    case GST_MESSAGE_ERROR:
        onError(msg);
        break;
    case GST_MESSAGE_BUFFERING:
        apOnBuffering(msg, playbin);
        break;
    case GST_MESSAGE_STATE_CHANGED:
        onStateChanged(msg, playbin);
        break;
    case GST_MESSAGE_ASYNC_DONE:
        // The pipeline's own: a preroll is complete, whatever state changes were reported.
        if (GST_MESSAGE_SRC(msg) == GST_OBJECT(playbin)) apSetGateFlag(customData.ready, 1);
        break;
    default:
        break;
    }
    return TRUE;
}
