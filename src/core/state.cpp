// The player's records, the readiness gate and the helpers every module shares. Nothing here
// depends on the lifecycle (core/lifecycle.cpp) or the bus handler.
#include "core/state.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

CustomData customData;
PlayArgs fpargs;
ApCallbacks apCallbacks;
std::atomic<int> mTimeOut;
std::atomic<int> apPrerolled;
std::atomic<int> apPlaybackOver;
std::atomic<int> apStartSettled;
uint64_t apCurrentGeneration = 1;
thread_local uint64_t apThreadGeneration = 0;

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

// Host calls working in each pipeline right now (PipelineRef objects that hold it), by
// pipeline; a pipeline without users has no entry. Guarded by apStateLock().
std::map<GstElement *, int> &pipelineUsers() {
    static std::map<GstElement *, int> *users = new std::map<GstElement *, int>;
    return *users;
}

}  // namespace

void apSetGateFlag(std::atomic<int> &flag, int value) {
    {
        std::lock_guard<std::mutex> guard(gateLock());
        flag.store(value);
    }
    gateChanged().notify_all();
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
    if (element_ != nullptr) ++pipelineUsers()[element_];
}

PipelineRef::~PipelineRef() {
    if (element_ == nullptr) return;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        auto found = pipelineUsers().find(element_);
        if (found != pipelineUsers().end() && --found->second == 0) {
            pipelineUsers().erase(found);
            last = true;
        }
    }
    // Released after the count: the key is the element's address, which stays the element's
    // while this reference keeps it alive.
    gst_object_unref(element_);
    if (last) pipelineLeft().notify_all();
}

void apRetirePipeline(GstElement *playbin) {
    GstElement *recordRef = nullptr;
    {
        std::unique_lock<std::mutex> lock(apStateLock());
        if (customData.playbin == playbin) {
            recordRef = customData.playbin;
            customData.playbin = nullptr;
        }
        pipelineLeft().wait(lock, [playbin] { return pipelineUsers().count(playbin) == 0; });
    }
    if (recordRef != nullptr) gst_object_unref(recordRef);  // the caller holds one more
}

bool apPlaybackIsCurrent() {
    std::lock_guard<std::mutex> guard(apStateLock());
    return apPlaybackIsCurrent_locked();
}

// ---- Workers for bounded calls -------------------------------------------------------------

namespace {

struct BoundedJob {
    std::function<void()> work;
    bool done = false;  // guarded by the pool's lock
};

struct Worker {
    std::condition_variable wake;
    std::shared_ptr<BoundedJob> job;  // the job handed to it; guarded by the pool's lock
};

// Never destroyed: a worker stuck in GStreamer may outlive the process's static destructors.
struct WorkerPool {
    std::mutex lock;
    std::condition_variable jobDone;
    std::vector<Worker *> idle;  // workers waiting for a job
};

WorkerPool &pool() {
    static WorkerPool *instance = new WorkerPool;
    return *instance;
}

// How long an idle worker waits for its next job before it ends.
constexpr auto kWorkerIdleLife = std::chrono::seconds(5);

void workerMain(Worker *self) {
    WorkerPool &p = pool();
    std::unique_lock<std::mutex> lock(p.lock);
    for (;;) {
        std::shared_ptr<BoundedJob> job = std::move(self->job);
        lock.unlock();
        job->work();
        job->work = nullptr;  // what it captured is released here, on the worker
        lock.lock();
        job->done = true;
        job.reset();
        p.jobDone.notify_all();
        p.idle.push_back(self);
        if (!self->wake.wait_for(lock, kWorkerIdleLife, [self] { return self->job != nullptr; })) {
            for (auto it = p.idle.begin(); it != p.idle.end(); ++it) {
                if (*it == self) {
                    p.idle.erase(it);
                    break;
                }
            }
            lock.unlock();
            delete self;
            return;
        }
    }
}

}  // namespace

ApClock::time_point apGateDeadline(ApClock::time_point start, int multiple) {
    const long long steps = mTimeOut.load() > 0 ? mTimeOut.load() : 0;
    return start + std::chrono::microseconds(steps * static_cast<long long>(multiple) *
                                             static_cast<long long>(kPollStepMicros));
}

bool apRunBounded(std::function<void()> work, ApClock::time_point deadline) {
    if (ApClock::now() >= deadline) return false;
    auto job = std::make_shared<BoundedJob>();
    job->work = std::move(work);
    WorkerPool &p = pool();
    std::unique_lock<std::mutex> lock(p.lock);
    if (!p.idle.empty()) {
        Worker *worker = p.idle.back();
        p.idle.pop_back();
        worker->job = job;
        worker->wake.notify_one();
    } else {
        Worker *worker = new Worker;
        worker->job = job;
        try {
            std::thread(workerMain, worker).detach();
        } catch (const std::system_error &) {
            delete worker;
            return false;
        }
    }
    return p.jobDone.wait_until(lock, deadline, [&job] { return job->done; });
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
