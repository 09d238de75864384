// The playback thread's bus handler: end of stream, errors, buffering and the pipeline's own
// state changes, which drive the readiness flag and the one-time start-position seek.
#include "compat/gst1.h"
#include "core/log.h"
#include "core/state.h"
#include "core/stream.h"
#include "events/events.h"

namespace {

// Whether this playback's start-position seek was made and its preroll not yet seen complete.
// Playback thread only.
bool startSeekInFlight = false;

// Marks the start as settled once the pipeline has prerolled after the start seek: the state
// it reports then is no longer an asynchronous change in progress.
void settleStart(GstElement *playbin) {
    if (apStartSettled.load() != 0 || apPrerolled.load() == 0) return;
    if (customData.seekPending.load() != 0) return;  // the start seek waits for PLAYING
    if (startSeekInFlight &&
        gst_element_get_state(playbin, nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC) {
        return;
    }
    startSeekInFlight = false;
    apSetGateFlag(apStartSettled, 1);
}

void onEndOfStream() {
    apOut("End-Of-Stream reached.\n");
    apNotifyPlaybackEnd();
    // A host that took longer than apInit's bound over the callback may have had this playback
    // left behind meanwhile: the stop would then meet the next one.
    if (!apPlaybackIsCurrent()) return;
    // When the stop fails its gate (a zero timeout, or another thread's apStop cleared `ready`),
    // the stream is still over: end the loop here, as nothing else would.
    if (apStop() != 0) apQuitMainLoop();
}

void onError(GstMessage *msg) {
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(msg, &error, &debug);
    // A message may come without a source object: that reads "(NULL)".
    apErr("Error received from element %s: %s\n", GST_MESSAGE_SRC_NAME(msg), error->message);
    apErr("Debugging information: %s\n", debug != nullptr ? debug : "none");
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
        if (customData.seekPending.load() != 0 && apPrerolled.load() != 0) {
            startSeekInFlight = apSeekToStartPosition(playbin, true);
        }
        settleStart(playbin);
        return;
    }
    if (newState != GST_STATE_PAUSED) return;
    if (pending == GST_STATE_PLAYING || pending == GST_STATE_VOID_PENDING) {
        apSetGateFlag(customData.ready, 1);
        // apPlay lets the host go once the start seek's preroll is complete too: the host's
        // first query then sees the start position, and its first seek comes after the start
        // seek (and wins).
        if (customData.seekPending.load() != 0) startSeekInFlight = apSeekToStartPosition(playbin);
        apSetGateFlag(apPrerolled, 1);
        settleStart(playbin);
    } else if (pending == GST_STATE_PAUSED && !apIsLive(playbin)) {
        // A flushing seek in PAUSED: the gate waits for the new preroll. A live pipeline gives
        // none before it plays, so its gate stays open: a resume or a stop must still pass.
        apSetGateFlag(customData.ready, 0);
    }
}

}  // namespace

gboolean handle_message(GstBus *, GstMessage *msg, gpointer) {
    // A playback that apInit has left behind touches the records no more (core/lifecycle.cpp).
    if (!apPlaybackIsCurrent()) return TRUE;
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
        if (GST_MESSAGE_SRC(msg) == GST_OBJECT(playbin)) {
            apSetGateFlag(customData.ready, 1);
            settleStart(playbin);
        }
        break;
    default:
        break;
    }
    if (!apPlaybackIsCurrent()) return TRUE;  // left behind during a call to the host
    apEventsOnMessage(msg, playbin);
    return TRUE;
}
