// Duration and position queries, retried every 100 ms while the pipeline cannot answer, and at
// once when the gate opens again (a flushing seek's new preroll is when the sinks can answer
// again: the query right after apSeek no longer waits out a whole step).
#include <chrono>

#include "compat/gst1.h"
#include "core/log.h"
#include "core/state.h"

namespace {

using QueryFn = gboolean (*)(GstElement *, gint64 *);

double queryWithRetries(QueryFn query, const char *gateError) {
    if (checkPlayBack() == 0) {
        apErr("%s", gateError);
        return -1.0;
    }
    gint64 answer = 0;
    const auto step = std::chrono::microseconds(kPollStepMicros);
    const int steps = mTimeOut.load();
    // The steps keep their times from the first attempt on: a wake-up between them retries
    // early and does not move the next step, so the whole wait stays the timeout.
    auto nextStep = std::chrono::steady_clock::now() + step;
    for (int failures = 0; failures < steps;) {
        const unsigned long seen = apGateOpenings();
        {
            PipelineRef pipeline;  // held for the attempt only, never across the sleep
            if (pipeline && query(pipeline.get(), &answer)) return apNanosToSeconds(answer);
        }
        apWaitForGateOpening(seen, nextStep);
        if (std::chrono::steady_clock::now() >= nextStep) {
            ++failures;
            nextStep += step;
        }
    }
    return 0.0;
}

}  // namespace

extern "C" APCORE_API double apGetDuration(void) {
    return queryWithRetries(gst1::queryDuration, "Query duration error.\n");
}

extern "C" APCORE_API double apGetPosition(void) {
    return queryWithRetries(gst1::queryPosition, "Query position error.\n");
}

extern "C" APCORE_API int64_t apGetAVDiff(void) { return 0; }
