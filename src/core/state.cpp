// The player's records, the readiness gate and the helpers every module shares. Nothing here
// depends on the lifecycle (core/lifecycle.cpp) or the bus handler.
#include "core/state.h"

#include <chrono>
#include <cmath>
#include <cstdint>

CustomData customData;
PlayArgs fpargs;
ApCallbacks apCallbacks;
std::atomic<int> mTimeOut;
std::atomic<int> apPrerolled;
std::atomic<int> apPlaybackOver;
std::atomic<int> apStartSettled;

std::mutex &apStateLock() {
    static std::mutex lock;
    return lock;
}

namespace {

// The gate's lock and condition. A flag is stored under the lock, so a waiter that has just
// found it clear cannot miss the wake-up.
std::mutex &gateLock() {
    static std::mutex lock;
    return lock;
}

std::condition_variable &gateChanged() {
    static std::condition_variable changed;
    return changed;
}

// Signalled when the last host call leaves the pipeline (pipelineUsers drops to 0); waited on
// with apStateLock().
std::condition_variable &pipelineLeft() {
    static std::condition_variable left;
    return left;
}

// How often `ready` went from clear to set (apGateOpenings), written under gateLock().
unsigned long gateOpenings = 0;

// Host calls working in the pipeline right now (PipelineRef objects that hold it); guarded by
// apStateLock().
int pipelineUsers = 0;

}  // namespace

void apSetGateFlag(std::atomic<int> &flag, int value) {
    {
        std::lock_guard<std::mutex> guard(gateLock());
        if (&flag == &customData.ready && flag.load() == 0 && value != 0) ++gateOpenings;
        flag.store(value);
    }
    gateChanged().notify_all();
}

unsigned long apGateOpenings() {
    std::lock_guard<std::mutex> guard(gateLock());
    return gateOpenings;
}

void apWaitForGateOpening(unsigned long seen, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(gateLock());
    gateChanged().wait_until(lock, deadline, [seen] { return gateOpenings != seen; });
}

int apWaitForFlags(const std::atomic<int> &wake, const std::atomic<int> &pass) {
    const int steps = mTimeOut.load();
    bool passed = false;
    if (steps > 0) {
        // The reading of wake that ended the wait is the one that counts. Read once more, a
        // flag cleared right after it was seen set (the bus handler taking a flushing seek's
        // lost preroll, just after the seek call returned) would fail a gate already passed, at
        // once, with the playback going on.
        bool woken = wake.load() != 0;
        if (!woken) {
            const auto deadline = std::chrono::steady_clock::now() +
                                  std::chrono::microseconds(static_cast<long long>(steps) *
                                                            static_cast<long long>(kPollStepMicros));
            std::unique_lock<std::mutex> lock(gateLock());
            gateChanged().wait_until(lock, deadline, [&wake, &woken] {
                woken = wake.load() != 0;
                return woken || apPlaybackOver.load() != 0;
            });
        }
        passed = &wake == &pass ? woken : pass.load() != 0;
    }
    if (passed) return 1;
    apNotifyPlaybackEnd();
    return 0;
}

int apWaitForFlag(const std::atomic<int> &flag) { return apWaitForFlags(flag, flag); }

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

PipelineRef::PipelineRef() {
    std::lock_guard<std::mutex> guard(apStateLock());
    element_ = apRefField_locked(customData.playbin);
    if (element_ != nullptr) ++pipelineUsers;
}

PipelineRef::~PipelineRef() {
    if (element_ == nullptr) return;
    gst_object_unref(element_);
    bool last;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        last = --pipelineUsers == 0;
    }
    if (last) pipelineLeft().notify_all();
}

void apRetirePipeline() {
    std::unique_lock<std::mutex> lock(apStateLock());
    customData.playbin = nullptr;
    pipelineLeft().wait(lock, [] { return pipelineUsers == 0; });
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
