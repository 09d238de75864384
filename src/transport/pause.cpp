// Pause and resume, and the play flag that records the host's last request.
#include "core/log.h"
#include "core/state.h"

namespace {

// Once a preroll is complete (after the start, or after a flushing seek), a pipeline on its way
// to PLAYING carries on from a GStreamer thread of its own. GStreamer 1.22 loses a state change
// requested in that window: the request interrupts the pending move without taking it over, so
// the pipeline stays prerolled in PAUSED for good, and every later request is taken for part of
// a change still under way. Let a change in progress finish first, for at most the timeout. Not
// while the pipeline is held for buffering: its pause may then wait for data that is long in
// coming, and the library itself resumes it when the buffer is full (see apOnBuffering).
void finishStateChangeInProgress(GstElement *pipeline) {
    const int steps = mTimeOut.load();
    if (steps <= 0 || customData.buffering.load() != 0) return;
    const GstClockTime limit = static_cast<GstClockTime>(steps) * kPollStepMicros * GST_USECOND;
    gst_element_get_state(pipeline, nullptr, nullptr, limit);
}

}  // namespace

extern "C" APCORE_API int apPause(int play) {
    if (checkPlayBack() == 0) {
        apErr("Pause error.\n");
        return -1;
    }
    // The state change runs on a worker, for at most the timeout: a pipeline whose state lock is
    // held elsewhere (a live source that does not answer) fails the call as the gate's timeout
    // would, and the change goes on there; its result is then ignored.
    SharedPipeline pipeline = apSharePipeline();
    const GstState target = play != 0 ? GST_STATE_PLAYING : GST_STATE_PAUSED;
    GstStateChangeReturn changed = GST_STATE_CHANGE_FAILURE;
    if (*pipeline &&
        !apCallBounded(
            [pipeline, target] {
                finishStateChangeInProgress(pipeline->get());
                return gst_element_set_state(pipeline->get(), target);
            },
            apGateDeadline(ApClock::now(), 1), &changed)) {
        apErr("Pause error.\n");
        apNotifyPlaybackEnd();
        return -1;
    }
    if (!*pipeline || changed == GST_STATE_CHANGE_FAILURE) {
        apErr("Pause error.\n");
        return -1;
    }
    customData.playing.store(play != 0 ? 1 : 0);
    customData.hostPaused.store(play != 0 ? 0 : 1);
    return 0;
}

extern "C" APCORE_API int apIsPlaying(void) { return customData.playing.load(); }
