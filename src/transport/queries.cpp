// Duration and position queries, retried every 100 ms while the pipeline cannot answer.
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
    while (failures < mTimeOut.load()) {
        {
            PipelineRef pipeline;  // held for the attempt only, never across the sleep
            if (pipeline && query(pipeline.get(), &answer)) return apNanosToSeconds(answer);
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
