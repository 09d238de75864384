// The readiness flag against seeks in flight together: whatever order GStreamer reports the
// preroll in, a pipeline that has prerolled again is ready, so gated calls pass and apStop stops.
#include <string>
#include <thread>

#include "core_support.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

using coreReady = CoreTest;

// The source holds every seek made once buffers flow, so a second seek is in flight with the
// first. GStreamer then completes the preroll with ASYNC_DONE and PLAYING but no "re-prerolled"
// state change (PAUSED, pending PLAYING) after the first seek's lost preroll.
void expectPlayingAndStoppable() {
    const double position = apGetPosition();
    EXPECT_GE(position, 0.0);
    EXPECT_EQ(apPause(1), 0);
    EXPECT_EQ(apStop(), 0);
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(coreReady, PlayReturnsOnceAHeldStartSeekHasTakenEffect) {
    // The start seek is held in the source: apPlay waits for its preroll, so the host's first
    // query sees the start position and its seek comes after the start seek.
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    const gint64 started = g_get_monotonic_time();
    ASSERT_EQ(apPlay(testUri("duration=30000&seek_hold=300").c_str(), 0.5), 1);
    EXPECT_GE(static_cast<double>(g_get_monotonic_time() - started) / 1e6, 0.295);
    EXPECT_NEAR(apGetPosition(), 15.0, 0.5);
    EXPECT_EQ(apSeek(2.0), 0);
    EXPECT_NEAR(apGetPosition(), 2.0, 0.5);
    expectPlayingAndStoppable();
}

TEST_F(coreReady, SeeksFromTwoHostThreadsInFlightTogether) {
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=30000").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    ASSERT_EQ(apStop(), 0);
    // A second playback whose seeks are held: both threads pass the gate while the pipeline is
    // ready, then both seeks are in flight.
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=30000&seek_hold=300").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    int first = -2;
    int second = -2;
    std::thread a([&] { first = apSeek(3.0); });
    std::thread b([&] { second = apRate(2.0); });
    a.join();
    b.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    expectPlayingAndStoppable();
}

TEST_F(coreReady, HostSeekRightAfterPlayWinsOverTheStartSeek) {
    // The library's start seek has taken effect when apPlay returns, so the host's seek comes
    // after it: the playback goes on from the host's position and ends a second later.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        initPlayer(&kMarkingCallbacks, 2);
        chooseTestSinks();
        const int before = endCalls.load();
        StdCapture capture;
        ASSERT_EQ(apPlay(testUri("duration=30000").c_str(), 0.0), 1);
        EXPECT_EQ(apSeek(29.0), 0);
        EXPECT_TRUE(waitUntil([&] { return endCalls.load() > before; }, 3.0))
            << "no end of stream: the start seek took the playback back to the start";
        ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    }
}

TEST_F(coreReady, AsyncDoneOfThePipelineMakesItReady) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=30000").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    GstElement *playbin = playbinOfSink();
    ASSERT_NE(playbin, nullptr);
    // A lost preroll, then the completed one reported by ASYNC_DONE alone.
    postLostPreroll(playbin);
    postOnBus(playbin, gst_message_new_async_done(GST_OBJECT(playbin), GST_CLOCK_TIME_NONE));
    StdCapture capture;
    EXPECT_TRUE(waitUntil([] { return apGetDuration() == 30.0; }, 3.0));
    capture.stop();
    EXPECT_EQ(apStop(), 0);
    gst_object_unref(playbin);
}

}  // namespace
