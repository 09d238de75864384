// Duration and position queries, retried every 100 ms while the pipeline cannot answer.
#include <utility>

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
    int failures = 0;
    // Each attempt runs on a worker, for what is left of the timeout: a query that GStreamer
    // does not answer by then gives the timeout's result.
    const auto deadline = apGateDeadline(ApClock::now(), 1);
    while (failures < mTimeOut.load()) {
        {
            // Held for the attempt only (and by its work), never across the sleep.
            SharedPipeline pipeline = apSharePipeline();
            std::pair<gboolean, gint64> reply(FALSE, 0);
            if (*pipeline && !apCallBounded(
                                 [pipeline, query] {
                                     gint64 nanos = 0;
                                     const gboolean ok = query(pipeline->get(), &nanos);
                                     return std::make_pair(ok, nanos);
                                 },
                                 deadline, &reply)) {
                return 0.0;
            }
            answer = reply.second;
            if (reply.first) return apNanosToSeconds(answer);
        }
        g_usleep(kPollStepMicros);
        ++failures;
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
