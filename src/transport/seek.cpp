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

}  // namespace

extern "C" APCORE_API int apSeek(double seconds) {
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
    PipelineRef pipeline;
    if (pipeline) apEventsHostSeekRequested();
    if (!pipeline || !gst1::seek(pipeline.get(), 1.0, apSeekFlagsFor(pipeline.get()),
                                 apSecondsToNanos(position),
                                 true, gst1::kNoPosition)) {
        apErr("Seek error.\n");
        return -1;
    }
    return 0;
}

extern "C" APCORE_API int apRate(double rate) {
    const double seconds = apGetPosition();
    if (checkPlayBack() == 0 || rate == 0.0 || !std::isfinite(rate)) {
        apErr("Rate error.\n");
        return -1;
    }
    // An unknown position (a negative answer) plays on from the start, and never seeks below it.
    const gint64 position = seconds > 0.0 ? apSecondsToNanos(seconds) : 0;
    PipelineRef pipeline;
    if (pipeline) apEventsHostSeekRequested();
    const gboolean accepted =
        pipeline && (rate > 0.0 ? gst1::seek(pipeline.get(), rate, kRateFlags, position, true,
                                             gst1::kNoPosition)
                                : gst1::seek(pipeline.get(), rate, kRateFlags, 0, true, position));
    if (!accepted) {
        apErr("Rate error.\n");
        return -1;
    }
    return 0;
}
