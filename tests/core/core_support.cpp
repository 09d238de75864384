/*
 * Drives the player for the core tests and observes it from outside. Playback is set up through
 * the player's own calls, and the helpers then reach the running pipeline through the newest test
 * sink or source, to post messages on its bus or poll its progress. The end callback leaves its
 * trace in the output, a counter and a record of its thread. The gate clock is kept per thread, so
 * it must be started on the thread that reads it.
 */
#include "core_support.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "support/harness.h"
#include "support/testelements.h"

namespace {

thread_local gint64 gateClockStart = 0;
std::atomic<bool> initialised{false};

// Guards the two fields below, which the playback thread may write while a test reads them.
std::mutex callbackLock;
pthread_t callbackThread;
bool callbackSeen = false;

void markEnd(void) {
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        callbackThread = pthread_self();
        callbackSeen = true;
    }
    // Written and flushed before the call is counted, so a test that sees the count can also find
    // the mark.
    fputs(kCallbackMark, stdout);
    fflush(stdout);
    countEnd();
}

}  // namespace

void startGateClock() { gateClockStart = g_get_monotonic_time(); }
double gateSeconds() { return static_cast<double>(g_get_monotonic_time() - gateClockStart) / 1e6; }

const char *const kCallbackMark = "[onPlaybackEnd]\n";
const ApCallbacks kMarkingCallbacks = {markEnd};

// False until a first callback. The record is not cleared between tests, so check endCalls along
// with it.
bool lastCallbackOnThread(pthread_t thread) {
    std::lock_guard<std::mutex> guard(callbackLock);
    return callbackSeen && pthread_equal(callbackThread, thread) != 0;
}

std::string expectedBanner() {
    guint major = 0;
    guint minor = 0;
    guint micro = 0;
    guint nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    // Other values of nano give an empty suffix, which leaves a blank before the newline.
    const char *suffix = nano == 1 ? "(CVS)" : nano == 2 ? "(Prerelease)" : "";
    gchar *text = g_strdup_printf("This program is linked against GStreamer %u.%u.%u %s\n", major,
                                  minor, micro, suffix);
    std::string banner(text);
    g_free(text);
    return banner;
}

void initPlayer(const ApCallbacks *callbacks, int timeoutSeconds) {
    initialised.store(true);
    apInit(callbacks, timeoutSeconds);
}

bool playerInitialisedInProcess() { return initialised.load(); }

void chooseTestSinks(bool sync) {
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", sync ? 1 : 0), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", sync ? 1 : 0), 0);
}

std::string testUri(const std::string &query) { return "aptest://?" + query; }

namespace {
// Takes over the caller's reference to element and returns a new one to its top, so the caller has
// one to drop.
GstElement *topOf(GstElement *element) {
    if (element == nullptr) return nullptr;
    GstElement *top = ap_test_top_of(element);
    gst_object_unref(element);
    return top;
}
}  // namespace

GstElement *playbinOfSink() { return topOf(ap_test_sink_last()); }
GstElement *playbinOfSource() { return topOf(ap_test_src_last()); }

void postOnBus(GstElement *playbin, GstMessage *msg) {
    GstBus *bus = gst_element_get_bus(playbin);
    ASSERT_NE(bus, nullptr);
    // The post takes the message; the bus reference remains ours to drop.
    EXPECT_TRUE(gst_bus_post(bus, msg));
    gst_object_unref(bus);
}

void postLostPreroll(GstElement *playbin) {
    postOnBus(playbin, gst_message_new_state_changed(GST_OBJECT(playbin), GST_STATE_PAUSED,
                                                     GST_STATE_PAUSED, GST_STATE_PAUSED));
}

void postPrerollDone(GstElement *playbin) {
    postOnBus(playbin, gst_message_new_state_changed(GST_OBJECT(playbin), GST_STATE_PAUSED,
                                                     GST_STATE_PAUSED, GST_STATE_PLAYING));
}

// Searches everything captured so far, so text that was already written matches at once.
bool waitForOut(const StdCapture &capture, const std::string &text, double seconds) {
    return waitUntil([&] { return capture.out().find(text) != std::string::npos; }, seconds);
}

// The count is the sink's total, not an increase. No sink yet counts as 0 buffers.
bool waitForRendered(guint64 count, double seconds) {
    return waitUntil(
        [&] {
            GstElement *sink = ap_test_sink_last();
            const guint64 rendered = sink != nullptr ? ap_test_sink_buffers(sink) : 0;
            if (sink != nullptr) gst_object_unref(sink);
            return rendered >= count;
        },
        seconds);
}

void CoreTest::SetUp() {
    testElementsInit();
    endCalls.store(0);
    ap_test_seek_reset();
    startGateClock();
}

void CoreTest::TearDown() {
    // From here on the process counts as initialised, even if the test itself did not call
    // initPlayer.
    initialised.store(true);
    finishPlayback();
}
