// Playback start, the playback thread and stop.
#include <pthread.h>

#include <cstdio>

#include "compat/gst1.h"
#include "core/state.h"

namespace {

// The playback thread's handle, guarded by apStateLock(); alive until its teardown is over.
pthread_t playbackThread;
bool playbackThreadStarted = false;
std::atomic<int> playbackThreadAlive{0};

constexpr guint64 kConnectionSpeedKbps = 56;
constexpr gulong kFinishPollMicros = 1000;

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

// Runs one playback of playbin to its end: configuration, the bus watch on a private context,
// the request for PLAYING, the main loop, and the release of everything but the pipeline.
void runPlayback(GstElement *playbin) {
    g_object_set(playbin, "uri", fpargs.uri, nullptr);
    gst1::setConnectionSpeed(playbin, kConnectionSpeedKbps);
    handOverSink(playbin, "audio-sink", &CustomData::audioSink);
    handOverSink(playbin, "video-sink", &CustomData::videoSink);

    // A private context: the bus handler runs here even when the host runs GLib's default one.
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GstBus *bus = gst_element_get_bus(playbin);
    gst_bus_add_watch(bus, handle_message, nullptr);

    if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        g_printerr("Unable to set the pipeline to the playing state.\n");
    } else {
        GMainLoop *loop = g_main_loop_new(context, FALSE);
        {
            std::lock_guard<std::mutex> guard(apStateLock());
            customData.mainLoop = loop;
        }
        g_main_loop_run(loop);

        // Teardown. From here on no gated call may pass into this playback.
        customData.ready.store(0);
        puts("Free resources");
        fflush(stdout);
        {
            std::lock_guard<std::mutex> guard(apStateLock());
            customData.mainLoop = nullptr;
        }
        g_main_loop_unref(loop);
    }
    gst_bus_remove_watch(bus);
    gst_object_unref(bus);
    apRetirePipeline();
    gst_element_set_state(playbin, GST_STATE_NULL);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void *apPlayThread(void *) {
    GstElement *playbin;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        playbin = customData.playbin;
    }
    if (playbin != nullptr) {
        runPlayback(playbin);  // takes the pipeline out of the record before shutting it down
        gst_object_unref(playbin);
    } else {
        g_printerr("Unable to set the pipeline to the playing state.\n");
    }
    customData.ready.store(0);
    apReleaseRecordReferences();  // the chosen outputs: no later call meets them
    playbackThreadAlive.store(0);
    return nullptr;
}

}  // namespace

bool apOnPlaybackThread() {
    std::lock_guard<std::mutex> guard(apStateLock());
    return playbackThreadStarted && pthread_equal(playbackThread, pthread_self()) != 0;
}

bool apPlaybackThreadAlive() { return playbackThreadAlive.load() != 0; }

bool apFinishPlaybackThread() {
    pthread_t thread;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        if (!playbackThreadStarted) return true;
        if (pthread_equal(playbackThread, pthread_self()) != 0) return false;
        thread = playbackThread;
    }
    // The loop may not be running yet when the first quit arrives; quit until the thread is gone.
    while (playbackThreadAlive.load() != 0) {
        apQuitMainLoop();
        g_usleep(kFinishPollMicros);
    }
    pthread_join(thread, nullptr);
    std::lock_guard<std::mutex> guard(apStateLock());
    playbackThreadStarted = false;
    return true;
}

extern "C" APCORE_API int apPlay(const char *uri, double startFraction) {
    if (uri == nullptr) {
        g_printerr("The file name is NULL.\n");
        return -1;
    }
    if (apPlaybackThreadAlive()) {
        g_printerr("A playback is already running.\n");
        return -1;
    }
    // Reap the thread of an earlier playback, which has finished its teardown.
    apFinishPlaybackThread();

    customData.seekPending.store(1);
    customData.hostPaused.store(0);
    apPrerolled.store(0);
    g_free(fpargs.uri);
    fpargs.uri = g_strdup(uri);
    fpargs.startFraction = startFraction < 0.0 ? 0.0 : startFraction;

    playbackThreadAlive.store(1);
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        pthread_t thread;
        if (pthread_create(&thread, nullptr, apPlayThread, nullptr) == 0) {
            playbackThread = thread;
            playbackThreadStarted = true;
        } else {
            playbackThreadAlive.store(0);
            g_printerr("Unable to start the playback thread.\n");
        }
    }
    // A short stream may preroll and end between two polls: it did become ready.
    return apWaitForFlag(apPrerolled);
}

extern "C" APCORE_API int apStop(void) {
    if (checkPlayBack() == 0 || !apQuitMainLoop()) {
        g_printerr("Stop error.\n");
        return -1;
    }
    customData.ready.store(0);
    return 0;
}
