// The lifecycle of a playback: apInit, apPlay, the playback thread and apStop.
//
// apInit ends the previous playback thread (if any) and makes the pipeline of the next one;
// apPlay starts a playback thread on it and waits for the first preroll; the thread runs the bus
// handler's main loop until the stream ends, an error arrives or apStop quits it, then tears the
// playback down and releases everything but the record's pipeline, which it retires first.
//
// A teardown that GStreamer does not let finish (its change to NULL hanging for good) is left
// behind: apInit waits for it at most kTeardownBound, then abandons that playback thread (its
// generation is no longer the current one, so it touches nothing shared again), counts it,
// reports it and goes on with a fresh pipeline. The abandoned thread keeps its own references;
// if GStreamer ever lets it go, it releases those and ends.
#include <pthread.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include "compat/gst1.h"
#include "controls/controls.h"
#include "controls/window.h"
#include "core/log.h"
#include "core/state.h"
#include "events/events.h"

namespace {

// The playback thread's handle and whether an end was asked of it, guarded by apStateLock().
// The handle is valid from apPlay until the thread is joined or abandoned.
pthread_t playbackThread;
bool playbackThreadStarted = false;
bool playbackEndRequested = false;
std::atomic<int> playbackThreadAlive{0};
// Set by the current playback thread once its pipeline is down (or it had none): from then on
// it only releases the record and tells its end, and apInit joins it rather than abandon it.
// Guarded by apStateLock(), signalled by teardownFinished().
bool teardownDone = false;
// Playback threads abandoned in this process; guarded by apStateLock().
uint64_t abandonedPlaybacks = 0;

std::condition_variable &teardownFinished() {
    static std::condition_variable finished;
    return finished;
}

// How long apInit waits for the teardown of the previous playback before it abandons it. A
// teardown normally takes milliseconds (a few hundred under the sanitizers); the hung ones
// never end.
constexpr auto kTeardownBound = std::chrono::seconds(3);
constexpr int kTeardownBoundSeconds = 3;

constexpr guint64 kConnectionSpeedKbps = 56;

bool onPlaybackThread() {
    std::lock_guard<std::mutex> guard(apStateLock());
    return playbackThreadStarted && pthread_equal(playbackThread, pthread_self()) != 0;
}

// Sets the chosen output element, if any, as the pipeline's property. The reference is taken
// under the lock: a sink call on another thread may replace the field at any moment.
void handOverSink(GstElement *playbin, const char *property, GstElement *CustomData::*field) {
    GstElement *sink;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        sink = apRefField_locked(customData.*field);
    }
    if (sink == nullptr) return;
    g_object_set(playbin, property, sink, nullptr);
    gst_object_unref(sink);
}

// Publishes the playback thread's loop, unless an end was already asked for (apInit's quit may
// come before the loop runs, and a quit before g_main_loop_run would be lost) or the playback
// was abandoned meanwhile (its start hung). Returns whether the loop is to run.
bool publishMainLoop(GMainLoop *loop) {
    std::lock_guard<std::mutex> guard(apStateLock());
    if (playbackEndRequested || !apPlaybackIsCurrent_locked()) return false;
    customData.mainLoop = loop;
    return true;
}

// Runs one playback of playbin to its end: configuration, the bus watch on a private context,
// the request for PLAYING, the main loop, and the release of everything but the pipeline.
void runPlayback(GstElement *playbin) {
    g_object_set(playbin, "uri", fpargs.uri, nullptr);
    gst1::setConnectionSpeed(playbin, kConnectionSpeedKbps);
    handOverSink(playbin, "audio-sink", &CustomData::audioSink);
    handOverSink(playbin, "video-sink", &CustomData::videoSink);
    apControlsBeforePlay(playbin);

    // A private context: the bus handler runs here even when the host runs GLib's default one.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GstBus *bus = gst_element_get_bus(playbin);
    gst_bus_add_watch(bus, handle_message, nullptr);
    apWindowWatchBus(bus);  // the video sink's request for the host's window
    apEventsPipelineStarting(playbin);

    if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (apPlaybackIsCurrent()) {
            apErr("Unable to set the pipeline to the playing state.\n");
            apEventsStartRefused(bus);
            apSetGateFlag(apPlaybackOver, 1);  // nothing can make this playback ready any more
        }
    } else {
        GMainLoop *loop = g_main_loop_new(context, FALSE);
        if (publishMainLoop(loop)) g_main_loop_run(loop);

        // Teardown. From here on no gated call may pass into this playback, and a call waiting
        // in the gate fails now rather than at its timeout. (Under the lock: a playback
        // abandoned meanwhile must not close the gate of the next one.)
        bool current;
        {
            std::lock_guard<std::mutex> guard(apStateLock());
            current = apPlaybackIsCurrent_locked();
            if (current) apSetGateFlag(customData.ready, 0);
        }
        if (current) apOut("Free resources\n");  // no lock held: the line may go to the host
        {
            std::lock_guard<std::mutex> guard(apStateLock());
            if (apPlaybackIsCurrent_locked()) {
                apSetGateFlag(apPlaybackOver, 1);
                customData.mainLoop = nullptr;
            }
        }
        g_main_loop_unref(loop);
    }
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    apRetirePipeline(playbin);
    gst_element_set_state(playbin, GST_STATE_NULL);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

// Marks the teardown of the calling playback thread finished, if its playback is still the
// current one (apInit then joins it): whether it is.
bool claimTeardownDone() {
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        if (!apPlaybackIsCurrent_locked()) return false;
        teardownDone = true;
    }
    teardownFinished().notify_all();
    return true;
}

void *apPlayThread(void *generation) {
    apThreadGeneration = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(generation));
    apEventsPlaybackBegins();
    GstElement *playbin;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        playbin = apRefField_locked(customData.playbin);  // the thread's own; the record keeps its
    }
    if (playbin != nullptr) {
        runPlayback(playbin);  // takes the pipeline out of the record before shutting it down
    } else {
        apErr("Unable to set the pipeline to the playing state.\n");
        apEventsStartRefused(nullptr);
        apSetGateFlag(apPlaybackOver, 1);  // no pipeline: nothing can become ready
    }
    // The thread's own reference last (it may finalise the pipeline), within apInit's bound.
    if (playbin != nullptr) gst_object_unref(playbin);
    // Abandoned: apInit has told this playback's end and the next playback owns the records.
    if (!claimTeardownDone()) return nullptr;
    apReleaseRecordReferences();  // the chosen outputs: no later call meets them
    apEventsPlaybackEnds();
    playbackThreadAlive.store(0);
    return nullptr;
}

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop *>(loop));
    return G_SOURCE_REMOVE;
}

// Quits loop from another thread, even if it has been published but not started running yet
// (a plain g_main_loop_quit before g_main_loop_run is lost): an idle source on its context
// quits it at its first iteration. The source holds no reference: it can only be dispatched
// while the loop runs, and the loop is published (customData.mainLoop, read under the lock)
// for as long as it exists; the context's end destroys a source that never ran.
void quitLoopFromOutside_locked(GMainLoop *loop) {
    g_main_loop_quit(loop);
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, quitLoop, loop, nullptr);
    g_source_attach(source, g_main_loop_get_context(loop));
    g_source_unref(source);
}

// Ends a playback thread that is still alive (asks its loop to quit, joins it) and reaps a
// finished one. A teardown that has not finished kTeardownBound after the request is abandoned
// (see the top of this file): then returns true with *abandoned set to the count of abandoned
// playbacks so far; otherwise *abandoned is 0. Returns false when called on the playback thread
// itself, which cannot wait for itself; then nothing is done.
bool finishPlaybackThread(uint64_t *abandoned) {
    *abandoned = 0;
    pthread_t thread;
    {
        std::unique_lock<std::mutex> lock(apStateLock());
        if (!playbackThreadStarted) return true;
        if (pthread_equal(playbackThread, pthread_self()) != 0) return false;
        thread = playbackThread;
        playbackEndRequested = true;
        if (customData.mainLoop != nullptr) quitLoopFromOutside_locked(customData.mainLoop);
        const auto deadline = std::chrono::steady_clock::now() + kTeardownBound;
        if (!teardownFinished().wait_until(lock, deadline, [] { return teardownDone; })) {
            // Left behind: it keeps its references, and never touches the records again.
            ++apCurrentGeneration;
            *abandoned = ++abandonedPlaybacks;
            playbackThreadStarted = false;
            customData.mainLoop = nullptr;  // its loop is its own from now on
        }
    }
    if (*abandoned != 0) {
        pthread_detach(thread);
        playbackThreadAlive.store(0);
        return true;
    }
    pthread_join(thread, nullptr);
    std::lock_guard<std::mutex> guard(apStateLock());
    playbackThreadStarted = false;
    return true;
}

// Reports a playback left behind: one line, then its ABANDONED event and its end (on this
// thread, since its own will never tell them).
void reportAbandoned(uint64_t count) {
    apErr("The previous playback did not end within %d s; it was left behind (%llu so far).\n",
          kTeardownBoundSeconds, static_cast<unsigned long long>(count));
    apEventsPlaybackAbandoned(count);
}

}  // namespace

extern "C" APCORE_API void apInit(const ApCallbacks *callbacks, int timeoutSeconds) {
    // The playback thread (onPlaybackEnd at end of stream) cannot wait for itself. The refused
    // call changes nothing.
    if (onPlaybackThread()) {
        apErr("apInit may not be called on the playback thread.\n");
        return;
    }
    // The previous playback, if any, must be over before its records are reused; its own stop at
    // end of stream still runs with the timeout it started with. One that does not end in time
    // is left behind.
    uint64_t abandoned = 0;
    finishPlaybackThread(&abandoned);
    if (abandoned != 0) reportAbandoned(abandoned);
    apEventsOnInit();
    const long long steps = static_cast<long long>(timeoutSeconds) * 10;
    mTimeOut.store(steps > INT_MAX ? INT_MAX : steps < INT_MIN ? INT_MIN : static_cast<int>(steps));
    apSetGateFlag(apPlaybackOver, 0);  // a playback may start again

    gst_init(nullptr, nullptr);

    guint major = 0;
    guint minor = 0;
    guint micro = 0;
    guint nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    const char *suffix = nano == 1 ? "(CVS)" : nano == 2 ? "(Prerelease)" : "";
    apOut("This program is linked against GStreamer %u.%u.%u %s\n", major, minor, micro, suffix);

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
        apErr("Playbin2 could not be created.\n");
        return;
    }
    apCallbacks.onPlaybackEnd = callbacks != nullptr ? callbacks->onPlaybackEnd : nullptr;
}

extern "C" APCORE_API int apPlay(const char *uri, double startFraction) {
    if (uri == nullptr) {
        apErr("The file name is NULL.\n");
        return -1;
    }
    if (playbackThreadAlive.load() != 0) {
        apErr("A playback is already running.\n");
        return -1;
    }
    // Reap the thread of an earlier playback, which has finished its teardown (it cleared
    // playbackThreadAlive after its teardown, so this wait ends at once).
    uint64_t abandoned = 0;
    finishPlaybackThread(&abandoned);

    customData.seekPending.store(1);
    customData.hostPaused.store(0);
    customData.buffering.store(0);
    apSetGateFlag(apPrerolled, 0);
    apSetGateFlag(apStartSettled, 0);
    apSetGateFlag(apPlaybackOver, 0);
    g_free(fpargs.uri);
    fpargs.uri = g_strdup(uri);
    gst1::preferLibsoup2(uri);  // before the playback thread hands the URI to the pipeline
    fpargs.startFraction = startFraction < 0.0 ? 0.0 : startFraction;

    playbackThreadAlive.store(1);
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        playbackEndRequested = false;
        teardownDone = false;
        pthread_t thread;
        void *generation = reinterpret_cast<void *>(static_cast<uintptr_t>(apCurrentGeneration));
        if (pthread_create(&thread, nullptr, apPlayThread, generation) == 0) {
            playbackThread = thread;
            playbackThreadStarted = true;
        } else {
            playbackThreadAlive.store(0);
            apErr("Unable to start the playback thread.\n");
            apSetGateFlag(apPlaybackOver, 1);
        }
    }
    // Waits for the start to settle (the start seek's preroll included); a pipeline that
    // prerolled once counts as started even if its stream ended, or failed, before that.
    return apWaitForFlags(apStartSettled, apPrerolled);
}

extern "C" APCORE_API int apStop(void) {
    if (checkPlayBack() == 0 || !apQuitMainLoop()) {
        apErr("Stop error.\n");
        return -1;
    }
    apSetGateFlag(customData.ready, 0);
    apControlsOnStop();
    return 0;
}
