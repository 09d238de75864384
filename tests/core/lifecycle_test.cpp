// Playbacks one after another: apInit ending and waiting for the previous one, what a playback
// leaves behind, and a host that runs GLib's default main context itself.
#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "core_support.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

using coreLifecycle = CoreTest;

int openDescriptors() {
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Watches an object's finalisation.
class Gone {
public:
    explicit Gone(gpointer object) { g_weak_ref_init(&ref_, object); }
    ~Gone() { g_weak_ref_clear(&ref_); }
    Gone(const Gone &) = delete;
    Gone &operator=(const Gone &) = delete;
    bool now() {
        GObject *still = static_cast<GObject *>(g_weak_ref_get(&ref_));
        if (still != nullptr) g_object_unref(still);
        return still == nullptr;
    }
    bool within(double seconds) { return waitUntil([this] { return now(); }, seconds); }

private:
    GWeakRef ref_;
};

struct PlaybackObjects {
    Gone *playbin;
    Gone *bus;
};

PlaybackObjects watchCurrentPlayback() {
    GstElement *playbin = playbinOfSink();
    EXPECT_NE(playbin, nullptr);
    if (playbin == nullptr) return {nullptr, nullptr};
    GstBus *bus = gst_element_get_bus(playbin);
    PlaybackObjects objects{new Gone(playbin), new Gone(bus)};
    gst_object_unref(bus);
    gst_object_unref(playbin);
    return objects;
}

TEST_F(coreLifecycle, HostOwningTheDefaultContextStillGetsAWorkingPlayback) {
    // Like a GLib or GTK host: this thread owns GLib's default context and iterates it.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    EXPECT_EQ(apPlay(testUri("duration=500").c_str(), 0.0), 1);
    EXPECT_TRUE(waitUntil(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return capture.out().find("Free resources\n") != std::string::npos;
        },
        5.0));
    capture.stop();
    g_main_context_release(nullptr);
    EXPECT_EQ(capture.out(), std::string("End-Of-Stream reached.\n") + kCallbackMark +
                                 "Free resources\n");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_FALSE(lastCallbackOnThread(pthread_self()));
}

TEST_F(coreLifecycle, NoDescriptorOrBusOutlivesItsPlayback) {
    StdCapture capture;  // quiet, and its descriptors stay open throughout
    std::vector<int> descriptors;
    int endsOfStream = 0;
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        initPlayer(&kCountingCallbacks, 1);  // waits for the previous playback's teardown
        descriptors.push_back(openDescriptors());
        chooseTestSinks();
        if (cycle % 2 == 0) {
            ASSERT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
            PlaybackObjects objects = watchCurrentPlayback();
            ASSERT_EQ(apStop(), 0);
            initPlayer(&kCountingCallbacks, 1);
            EXPECT_TRUE(objects.playbin->within(2.0));
            EXPECT_TRUE(objects.bus->within(2.0));
            delete objects.playbin;
            delete objects.bus;
        } else {
            ASSERT_EQ(apPlay(testUri("duration=200").c_str(), 0.0), 1);
            PlaybackObjects objects = watchCurrentPlayback();
            ++endsOfStream;
            ASSERT_TRUE(waitUntil(
                [&] { return countLines(capture.out(), "End-Of-Stream reached.") == endsOfStream; },
                5.0));
            // The end of stream releases everything by itself, without a further apInit.
            EXPECT_TRUE(objects.playbin->within(3.0));
            EXPECT_TRUE(objects.bus->within(3.0));
            delete objects.playbin;
            delete objects.bus;
        }
    }
    finishPlayback();
    descriptors.push_back(openDescriptors());
    capture.stop();
    // The first playbacks may open descriptors GStreamer keeps for the process (clock, pools).
    for (size_t i = 3; i < descriptors.size(); ++i) {
        EXPECT_EQ(descriptors[i], descriptors[2]) << "after " << i << " inits";
    }
    EXPECT_EQ(countLines(capture.out(), "Free resources"), 12);
}

TEST_F(coreLifecycle, ChosenSinkGoesWithItsPlaybackAndDoesNotReachTheNext) {
    initPlayer(&kCountingCallbacks, 1);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    GstElement *firstSink = ap_test_sink_last();
    ASSERT_NE(firstSink, nullptr);
    Gone sinkGone(firstSink);
    gst_object_unref(firstSink);
    PlaybackObjects objects = watchCurrentPlayback();
    ASSERT_EQ(apStop(), 0);
    // The teardown drops the library's references without waiting for the next apInit (it
    // clears the record before it lets the pipeline and the sink go).
    EXPECT_TRUE(objects.playbin->within(3.0));
    EXPECT_TRUE(sinkGone.within(3.0));
    delete objects.playbin;
    delete objects.bus;

    StdCapture capture;
    EXPECT_EQ(apSetASPropertyBoolean("sync", 1), -1);
    EXPECT_EQ(apSetPBFlags(0x2), -1);
    capture.stop();
    EXPECT_EQ(capture.err(), "Please set up audio\\video-sink.\nPlaybin2 could not be created.\n");

    // The next playback chooses no audio output: the pipeline picks its own, and the element
    // chosen for the first playback is nowhere (no aptestsink exists any more).
    initPlayer(&kCountingCallbacks, 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    EXPECT_EQ(apPlay(testUri("duration=2000&delay=30000").c_str(), 0.0), 0);
    GstElement *playbin = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (playbin = playbinOfSource()) != nullptr; }, 5.0));
    GstElement *audioSink = nullptr;
    GstElement *videoSink = nullptr;
    g_object_get(playbin, "audio-sink", &audioSink, "video-sink", &videoSink, nullptr);
    EXPECT_EQ(ap_test_sink_last(), nullptr);
    if (audioSink != nullptr) {
        GstElementFactory *factory = gst_element_get_factory(audioSink);
        EXPECT_STRNE(factory != nullptr ? GST_OBJECT_NAME(factory) : "", "aptestsink");
        gst_object_unref(audioSink);
    }
    ASSERT_NE(videoSink, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(videoSink), "fakesink");
    gst_object_unref(videoSink);
    gst_object_unref(playbin);
}

// apInit while a playback thread lives ends that playback and waits for its teardown.
struct InitCase {
    const char *name;
    std::string uri;
    int playResult;
    bool stopFirst;
};

void PrintTo(const InitCase &c, std::ostream *os) { *os << c.name; }

class coreInitEndsPlayback : public CoreTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(coreInitEndsPlayback, InitWaitsForTheTeardown) {
    const InitCase &c = GetParam();
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    ASSERT_EQ(apPlay(c.uri.c_str(), 0.0), c.playResult);
    GstElement *source = ap_test_src_last();
    ASSERT_NE(source, nullptr);
    GstElement *playbin = ap_test_top_of(source);
    gst_object_unref(source);
    ASSERT_NE(playbin, nullptr);
    Gone playbinGone(playbin);
    gst_object_unref(playbin);
    endCalls.store(0);

    StdCapture capture;
    if (c.stopFirst) {
        ASSERT_EQ(apStop(), 0);
    }
    initPlayer(&kMarkingCallbacks, 1);
    // On return the old playback is over: its teardown line is out and its pipeline released.
    EXPECT_EQ(capture.out(), "Free resources\n" + expectedBanner());
    EXPECT_TRUE(playbinGone.within(1.0));
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(endCalls.load(), 0);

    // And the new pipeline plays.
    chooseTestSinks();
    EXPECT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    EXPECT_EQ(apStop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, coreInitEndsPlayback,
    ::testing::Values(InitCase{"RightAfterStop", testUri("duration=20000"), 1, true},
                      InitCase{"WhilePlaying", testUri("duration=20000"), 1, false},
                      InitCase{"WhilePrerollIsSlow", testUri("duration=20000&delay=30000"), 0,
                               false}),
    [](const ::testing::TestParamInfo<InitCase> &param) { return param.param.name; });

// onPlaybackEnd may not call apInit; when it does, the call is refused and changes nothing.
std::atomic<int> refusedInits{0};
void initFromCallback(void) {
    refusedInits.fetch_add(1);
    apInit(nullptr, 0);
}
const ApCallbacks kInitFromCallback = {initFromCallback};

TEST_F(coreLifecycle, InitFromTheEndOfStreamCallbackIsRefusedAndChangesNothing) {
    initPlayer(&kInitFromCallback, 1);
    chooseTestSinks();
    StdCapture capture;
    EXPECT_EQ(apPlay(testUri("duration=300").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    capture.stop();
    EXPECT_EQ(refusedInits.load(), 1);
    EXPECT_EQ(capture.out(), "End-Of-Stream reached.\nFree resources\n");
    EXPECT_EQ(capture.err(), "apInit may not be called on the playback thread.\n");
}

}  // namespace
