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

// How often the gate has opened so far (`ready` went from clear to set: a preroll, also the new
// one after a flushing seek): read it before asking the pipeline something, and
// apWaitForGateOpening(count, ...) sleeps only if the gate has not opened since.
unsigned long apGateOpenings();

// Sleeps until the gate opens after the reading seen (apGateOpenings) or the deadline passes,
// whichever comes first. A query that the pipeline could not answer (it was flushing for a
// seek) is retried from here: the new preroll (the bus handler's ASYNC_DONE) wakes it, instead
// of a whole step of kPollStepMicros. Without a new preroll the steps are as they were.
void apWaitForGateOpening(unsigned long seen, std::chrono::steady_clock::time_point deadline);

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

// Takes the pipeline out of the record, so no host call can reach it any more, and waits until
// the host calls that hold it have finished with it (the last one signals). The caller owns the
// record's reference from then on. Called by the playback thread before it shuts the pipeline
// down: a late call (a resume that passed its gate) could otherwise bring the pipeline back up
// after the shutdown.
void apRetirePipeline();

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
