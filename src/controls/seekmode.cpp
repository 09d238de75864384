// How apSeek seeks: to a key unit or exactly.
//
// The mode is a setting of the process, not of a pipeline: it holds from the call that sets it,
// for the running playback and every later one, across apInit and apStop.
#include "controls/seekmode.h"

#include <atomic>

#include "apcore.h"
#include "compat/tsdemux_seek.h"

namespace {

std::atomic<int> seekMode{AP_SEEK_KEY_UNIT};

constexpr GstSeekFlags kKeyUnitFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SKIP);
constexpr GstSeekFlags kExactFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);

}  // namespace

GstSeekFlags apSeekFlagsFor(GstElement *pipeline) {
    if (seekMode.load() == AP_SEEK_EXACT || gst1::keyUnitSeekLandsEarly(pipeline)) {
        return kExactFlags;
    }
    return kKeyUnitFlags;
}

GstSeekFlags apStartSeekExtraFlags(GstElement *pipeline) {
    return gst1::keyUnitSeekLandsEarly(pipeline) ? GST_SEEK_FLAG_ACCURATE : GST_SEEK_FLAG_NONE;
}

extern "C" APCORE_API int apSetSeekMode(int mode) {
    if (mode != AP_SEEK_KEY_UNIT && mode != AP_SEEK_EXACT) return -1;
    seekMode.store(mode);
    return 0;
}

extern "C" APCORE_API int apGetSeekMode(void) { return seekMode.load(); }
