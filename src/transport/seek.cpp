// Seek to a position, and rate changes forward and in reverse from the current position.
#include <cmath>

#include "compat/gst1.h"
#include "controls/seekmode.h"
#include "core/log.h"
#include "core/state.h"
#include "events/events.h"

namespace {

constexpr GstSeekFlags kRateFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);

// Makes the host's seek on a worker, until deadline: 1 accepted, 0 refused, -1 GStreamer did not
// answer in time (a source that does not answer; the seek goes on there, its result ignored).
int boundedSeek(const SharedPipeline &pipeline, double rate, GstSeekFlags flags, gint64 start,
                gint64 stop, ApClock::time_point deadline) {
    gboolean accepted = FALSE;
    const bool answered = apCallBounded(
        [pipeline, rate, flags, start, stop] {
            return gst1::seek(pipeline->get(), rate, flags, start, true, stop);
        },
        deadline, &accepted);
    return answered ? (accepted ? 1 : 0) : -1;
}

// A seek that had no answer fails as the gate's timeout does: its line, then onPlaybackEnd.
int failSeek(const char *line, int outcome) {
    apErr("%s", line);
    if (outcome < 0) apNotifyPlaybackEnd();
    return -1;
}

}  // namespace

extern "C" APCORE_API int apSeek(double seconds) {
    // The header's bound: three timeouts for the whole call, the seek getting what the gate and
    // the duration query left.
    const auto deadline = apGateDeadline(ApClock::now(), 3);
    if (checkPlayBack() == 0) {
        apErr("Seek error.\n");
        return -1;
    }
    double position = seconds;
    if (position < 0.0) {
        position = 0.0;
    } else if (apGetDuration() < position) {
        position = 0.0;
    }
    // The stop is set to "none" rather than left alone: after a reverse rate the segment's stop
    // is where reverse play began, and the stream would end there.
    SharedPipeline pipeline = apSharePipeline();
    if (!*pipeline) return failSeek("Seek error.\n", 0);
    apEventsHostSeekRequested();
    const int outcome = boundedSeek(pipeline, 1.0, apSeekFlagsFor(pipeline->get()),
                                    apSecondsToNanos(position), gst1::kNoPosition, deadline);
    return outcome > 0 ? 0 : failSeek("Seek error.\n", outcome);
}

extern "C" APCORE_API int apRate(double rate) {
    const auto deadline = apGateDeadline(ApClock::now(), 3);  // as apSeek's
    const double seconds = apGetPosition();
    if (checkPlayBack() == 0 || rate == 0.0 || !std::isfinite(rate)) {
        apErr("Rate error.\n");
        return -1;
    }
    // An unknown position (a negative answer) plays on from the start, and never seeks below it.
    const gint64 position = seconds > 0.0 ? apSecondsToNanos(seconds) : 0;
    SharedPipeline pipeline = apSharePipeline();
    if (!*pipeline) return failSeek("Rate error.\n", 0);
    apEventsHostSeekRequested();
    const int outcome =
        rate > 0.0 ? boundedSeek(pipeline, rate, kRateFlags, position, gst1::kNoPosition, deadline)
                   : boundedSeek(pipeline, rate, kRateFlags, 0, position, deadline);
    return outcome > 0 ? 0 : failSeek("Rate error.\n", outcome);
}
