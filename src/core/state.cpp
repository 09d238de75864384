// The player's records, the readiness gate and initialisation.
#include "core/state.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "compat/gst1.h"

CustomData customData;
PlayArgs fpargs;
ApCallbacks apCallbacks;
std::atomic<int> mTimeOut;
std::atomic<int> apPrerolled;

std::mutex &apStateLock() {
    static std::mutex lock;
    return lock;
}

int apWaitForFlag(const std::atomic<int> &flag) {
    int step = 0;
    while (step < mTimeOut.load()) {
        if (flag.load() != 0) break;
        g_usleep(kPollStepMicros);
        ++step;
    }
    if (step < mTimeOut.load()) return 1;
    apNotifyPlaybackEnd();
    return 0;
}

int checkPlayBack() { return apWaitForFlag(customData.ready); }

void apNotifyPlaybackEnd() {
    // A callback that makes a gated call which fails again is not called back from inside
    // itself: that would recurse without end.
    thread_local bool inCallback = false;
    void (*callback)(void) = apCallbacks.onPlaybackEnd;
    if (callback == nullptr || inCallback) return;
    inCallback = true;
    callback();
    inCallback = false;
}

GstElement *apRefField_locked(GstElement *field) {
    return field != nullptr ? static_cast<GstElement *>(gst_object_ref(field)) : nullptr;
}

// Host calls working in the pipeline right now (PipelineRef objects that hold it).
static std::atomic<int> pipelineUsers{0};

PipelineRef::PipelineRef() {
    std::lock_guard<std::mutex> guard(apStateLock());
    element_ = apRefField_locked(customData.playbin);
    if (element_ != nullptr) pipelineUsers.fetch_add(1);
}

PipelineRef::~PipelineRef() {
    if (element_ == nullptr) return;
    gst_object_unref(element_);
    pipelineUsers.fetch_sub(1);
}

void apRetirePipeline() {
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        customData.playbin = nullptr;
    }
    while (pipelineUsers.load() != 0) g_usleep(kRetirePollMicros);
}

bool apQuitMainLoop() {
    std::lock_guard<std::mutex> guard(apStateLock());
    if (customData.mainLoop == nullptr) return false;
    g_main_loop_quit(customData.mainLoop);
    return true;
}

gint64 apNanosFromDouble(double nanos) {
    if (std::isnan(nanos)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (nanos >= kLimit) return INT64_MAX;
    if (nanos <= -kLimit) return INT64_MIN;
    return static_cast<gint64>(nanos);
}

// Clears the record's references to the pipeline and the chosen outputs and releases them
// (outside the lock, since releasing the pipeline finalises its elements).
void apReleaseRecordReferences() {
    GstElement *held[3];
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        held[0] = customData.audioSink;
        held[1] = customData.videoSink;
        held[2] = customData.playbin;
        customData.audioSink = nullptr;
        customData.videoSink = nullptr;
        customData.playbin = nullptr;
    }
    for (GstElement *element : held) {
        if (element != nullptr) gst_object_unref(element);
    }
}

extern "C" APCORE_API void apInit(const ApCallbacks *callbacks, int timeoutSeconds) {
    // The playback thread (onPlaybackEnd at end of stream) cannot wait for itself. The refused
    // call changes nothing.
    if (apOnPlaybackThread()) {
        g_printerr("apInit may not be called on the playback thread.\n");
        return;
    }
    // The previous playback, if any, must be over before its records are reused; its own stop at
    // end of stream still runs with the timeout it started with.
    apFinishPlaybackThread();
    const long long steps = static_cast<long long>(timeoutSeconds) * 10;
    mTimeOut.store(steps > INT_MAX ? INT_MAX : steps < INT_MIN ? INT_MIN : static_cast<int>(steps));

    gst_init(nullptr, nullptr);

    guint major = 0;
    guint minor = 0;
    guint micro = 0;
    guint nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    const char *suffix = nano == 1 ? "(CVS)" : nano == 2 ? "(Prerelease)" : "";
    g_print("This program is linked against GStreamer %u.%u.%u %s\n", major, minor, micro, suffix);

    apReleaseRecordReferences();  // a pipeline and outputs that no playback used
    GstElement *playbin = gst1::makePlaybin();
    if (playbin != nullptr) {
        gst_object_ref_sink(playbin);
        gst1::dropSoftVolume(playbin);
    }
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        customData.playbin = playbin;
    }
    if (playbin == nullptr) {
        g_printerr("Playbin2 could not be created.\n");
        return;
    }
    apCallbacks.onPlaybackEnd = callbacks != nullptr ? callbacks->onPlaybackEnd : nullptr;
}
