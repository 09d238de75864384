// The player's records and the helpers every module shares.
//
// Locking: one mutex, apStateLock(), guards the pointer fields of customData (playbin, videoSink,
// audioSink, mainLoop), the playback thread's handle and the count of host calls in the pipeline.
// It is held only for short reads and writes of those fields (a condition wait releases it),
// never across a sleep, a GStreamer call longer than a property store, or a call to the host.
// Functions named *_locked expect the caller to hold it.
// The flags ready, playing, hostPaused, buffering and seekPending are std::atomic<int>
// (sequentially consistent). The gate's flags (ready, apPrerolled, apPlaybackOver) change only
// through apSetGateFlag, which wakes the calls waiting in the gate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <gst/gst.h>

#include "apcore.h"

struct CustomData {
    GstElement *playbin;    // the pipeline of the next or current playback; owned (one ref)
    GstElement *videoSink;  // chosen video output; owned (one ref) until the teardown clears it
    GstElement *audioSink;  // chosen audio output; owned (one ref) until the teardown clears it
    std::atomic<int> playing;      // the host's last pause (0) or resume (1) request
    std::atomic<int> ready;        // the pipeline has prerolled and not lost it since
    std::atomic<int> seekPending;  // the start-position seek is still to be made
    // The host's last pause/resume request during this playback was a pause. apPlay clears it:
    // starting a playback asks it to play, whatever `playing` carries over from the last one.
    std::atomic<int> hostPaused;
    // The library holds the pipeline paused until its buffer is full again. apPlay clears it.
    std::atomic<int> buffering;
    GMainLoop *mainLoop;    // the playback thread's loop while it exists
};

struct PlayArgs {
    char *uri;              // the library's copy of the host's URI
    double startFraction;   // never negative
};

extern CustomData customData;
extern PlayArgs fpargs;
extern ApCallbacks apCallbacks;
extern std::atomic<int> mTimeOut;  // gate timeout in 100 ms steps

std::mutex &apStateLock();

// The unit of the timeout (mTimeOut counts these) and the step of the query retries.
constexpr gulong kPollStepMicros = 100000;

// Set with the first `ready` of a playback and kept until the next apPlay: the pipeline has
// prerolled at least once, even if its stream is already over.
extern std::atomic<int> apPrerolled;

// Set when the start of a playback is complete: its first preroll and, when a start-position
// seek was made, that seek's preroll too (so a host's first query after apPlay sees the start
// position). Cleared by apPlay; apPlay waits for it.
extern std::atomic<int> apStartSettled;

// Set once the current playback can no longer become ready (its teardown has begun, or it never
// started); cleared by apPlay and apInit. A gated call then fails at once instead of waiting out
// its timeout.
extern std::atomic<int> apPlaybackOver;

// Stores value into one of the gate's flags and wakes every call waiting in the gate.
void apSetGateFlag(std::atomic<int> &flag, int value);

// Waits until flag is set, for at most mTimeOut steps of 100 ms, sleeping on a condition that
// apSetGateFlag signals: 1 when flag was seen set (at once when it already is). Otherwise, on
// the timeout or as soon as apPlaybackOver is set, calls the host's onPlaybackEnd (if any) on
// the calling thread and returns 0. A timeout of 0 or less fails at once. Holds no lock while
// calling the host.
int apWaitForFlag(const std::atomic<int> &flag);

// The same wait, woken by wake (or the playback's end), passing when pass is set at its end.
int apWaitForFlags(const std::atomic<int> &wake, const std::atomic<int> &pass);

// The readiness gate: apWaitForFlag on `ready`.
int checkPlayBack();

// Calls the host's onPlaybackEnd, if one is stored. Never called with apStateLock() held.
void apNotifyPlaybackEnd();

// A reference to customData.playbin held for the duration of one host call, so the playback
// thread's teardown can never free or shut down the pipeline under it (see apRetirePipeline).
// get() is NULL when there is none. Hold it only across GStreamer calls, never across a sleep.
class PipelineRef {
public:
    PipelineRef();
    ~PipelineRef();
    PipelineRef(const PipelineRef &) = delete;
    PipelineRef &operator=(const PipelineRef &) = delete;
    GstElement *get() const { return element_; }
    explicit operator bool() const { return element_ != nullptr; }

private:
    GstElement *element_;
};

// Takes playbin out of the record (releasing the record's reference) if it is still the record's
// pipeline, so no host call can reach it any more, and waits until the calls that hold it have
// finished with it (the last one signals; a call's GStreamer work left on a worker, below,
// holds it too). Called by the playback thread, which holds a reference of its own, before it
// shuts the pipeline down: a late call (a resume that passed its gate) could otherwise bring the
// pipeline back up after the shutdown. The count is the pipeline's own: a call stuck in an
// abandoned pipeline never holds up the teardown of the next one.
void apRetirePipeline(GstElement *playbin);

// ---- Playbacks left behind -----------------------------------------------------------------
// Each playback thread runs under a generation number; apInit raises the current one when it
// abandons a playback thread whose teardown did not finish within its bound (core/lifecycle.cpp).
// From then on that thread touches nothing shared: every point where it would (the bus handler,
// the gate flags, the record, the events) first checks, under apStateLock(), that its
// generation is still the current one. Both guarded by apStateLock().
extern uint64_t apCurrentGeneration;
// The generation of the playback thread that runs on this thread; 0 on every other thread.
extern thread_local uint64_t apThreadGeneration;
// Whether the calling playback thread's playback is still the current one. Caller holds the lock.
inline bool apPlaybackIsCurrent_locked() { return apThreadGeneration == apCurrentGeneration; }
bool apPlaybackIsCurrent();

// ---- Bounded GStreamer calls ---------------------------------------------------------------
// A GStreamer call that may block inside a host call (a state change, a seek or a query in a
// source that does not answer) runs on a worker thread of the library while the host's thread
// waits for it until a deadline. Workers are reused (an idle one ends after a few seconds);
// a call that is stuck keeps its worker, and the next call gets another one.
using ApClock = std::chrono::steady_clock;

// The point `multiple` gate timeouts (mTimeOut steps of 100 ms) after start.
ApClock::time_point apGateDeadline(ApClock::time_point start, int multiple);

// Runs work on a worker and waits for it until deadline: true when it has finished by then (its
// effects are visible to the caller). False when it has not, or the deadline has passed
// already (then work never runs) or no worker could be started: then work finishes on the worker
// later, on its own, and releases what it captured there. So work owns everything it touches
// (captures by value, shared_ptr for results).
bool apRunBounded(std::function<void()> work, ApClock::time_point deadline);

// Runs fn() (returning Result) bounded as above: true with *out set when it answered in time.
template <typename Result, typename Fn>
bool apCallBounded(Fn fn, ApClock::time_point deadline, Result *out) {
    auto slot = std::make_shared<Result>();
    if (!apRunBounded([slot, fn]() mutable { *slot = fn(); }, deadline)) return false;
    *out = *slot;  // written before the worker signalled the end, read after (the pool's lock)
    return true;
}

// A host call's PipelineRef that its bounded work shares (and keeps while it runs, also after
// the host call has given up on it).
using SharedPipeline = std::shared_ptr<PipelineRef>;
inline SharedPipeline apSharePipeline() { return std::make_shared<PipelineRef>(); }

// Takes a new reference to *field (may be NULL) under the state lock.
GstElement *apRefField_locked(GstElement *field);

// Clears the record's references to the pipeline and the chosen outputs and releases them.
void apReleaseRecordReferences();

// Quits the playback thread's main loop, if it has one. Returns whether there was a loop.
bool apQuitMainLoop();

// Converts a count of nanoseconds held in a double to gint64, truncating toward zero; NaN gives
// 0 and values outside the gint64 range are clamped to its ends.
gint64 apNanosFromDouble(double nanos);
inline gint64 apSecondsToNanos(double seconds) { return apNanosFromDouble(seconds * 1e9); }
inline double apNanosToSeconds(gint64 nanos) { return static_cast<double>(nanos) / 1e9; }

// The bus handler (core/bus.cpp).
gboolean handle_message(GstBus *bus, GstMessage *msg, gpointer data);
