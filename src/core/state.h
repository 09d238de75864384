// The player's records and the helpers every module shares.
//
// Locking: one mutex, apStateLock(), guards the pointer fields of customData (playbin, videoSink,
// audioSink, mainLoop) and the playback thread's handle. It is held only for short reads and
// writes of those fields, never while sleeping in the gate, calling GStreamer for longer than a
// property store, or calling the host. Functions named *_locked expect the caller to hold it.
// The flags ready, playing and seekPending are std::atomic<int> (sequentially consistent).
#pragma once

#include <atomic>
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

// Polling quantum of every wait in the library.
constexpr gulong kPollStepMicros = 100000;

// Set with the first `ready` of a playback and kept until the next apPlay: the pipeline has
// prerolled at least once, even if its stream is already over.
extern std::atomic<int> apPrerolled;

// Polls flag every 100 ms, mTimeOut times: 1 when it was seen set, else calls the host's
// onPlaybackEnd (if any) on the calling thread and returns 0. Takes no lock.
int apWaitForFlag(const std::atomic<int> &flag);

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
// the host calls that hold it have finished with it. The caller owns the record's reference from
// then on. Called by the playback thread before it shuts the pipeline down: a late call (a resume
// that passed its gate) could otherwise bring the pipeline back up after the shutdown.
void apRetirePipeline();
constexpr gulong kRetirePollMicros = 1000;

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

// Playback thread bookkeeping (core/playback.cpp).
// Ends a playback thread that is still alive (quits its loop, waits for its teardown) and reaps a
// finished one. Returns false when called on the playback thread itself, which cannot wait for
// itself; then nothing is done.
bool apFinishPlaybackThread();
// True while a playback thread exists and has not finished its teardown.
bool apPlaybackThreadAlive();
// True when the caller runs on the current playback thread.
bool apOnPlaybackThread();

// The bus handler (core/bus.cpp).
gboolean handle_message(GstBus *bus, GstMessage *msg, gpointer data);
