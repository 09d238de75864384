// The readiness gate, through the calls that pass it, and the banner of apInit.
#include <pthread.h>

#include <climits>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "core_support.h"
#include "support/harness.h"
#include "support/media.h"

namespace {

using coreInit = CoreTest;
using coreGate = CoreTest;

TEST_F(coreInit, BannerNamesTheRunningGStreamerOnEveryInit) {
    StdCapture capture;
    initPlayer(nullptr, 1);
    initPlayer(&kCountingCallbacks, 1);
    capture.stop();
    EXPECT_EQ(capture.out(), expectedBanner() + expectedBanner());
    EXPECT_EQ(capture.err(), "");
}

TEST_F(coreInit, BannerEndsInABlankWhenTheVersionHasNoSuffix) {
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    if (nano == 1 || nano == 2) GTEST_SKIP() << "this GStreamer carries a version suffix";
    StdCapture capture;
    initPlayer(nullptr, 1);
    capture.stop();
    EXPECT_EQ(capture.out(), "This program is linked against GStreamer " + std::to_string(major) +
                                 "." + std::to_string(minor) + "." + std::to_string(micro) +
                                 " \n");
}

TEST_F(coreGate, ReadyPlaybackPassesWithoutSleeping) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    // Past the start seek's re-preroll: the pipeline is ready and stays so.
    ASSERT_TRUE(waitForRendered(20));

    StdCapture capture;
    startGateClock();
    EXPECT_EQ(apPause(1), 0);
    EXPECT_DOUBLE_EQ(apGetDuration(), 20.0);
    EXPECT_EQ(apStop(), 0);
    EXPECT_GATE_AT_ONCE();
    EXPECT_EQ(endCalls.load(), 0);
    EXPECT_EQ(capture.err(), "");
}

TEST_F(coreGate, NeverReadyPlayTimesOutAfterTheFullTimeoutWithOneCallback) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    startGateClock();
    EXPECT_EQ(apPlay(testUri("duration=2000&delay=30000").c_str(), 0.0), 0);
    EXPECT_GATE_WAITED(1.0);
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_TRUE(lastCallbackOnThread(pthread_self()));
    EXPECT_EQ(capture.out(), kCallbackMark);
    EXPECT_EQ(capture.err(), "");
}

TEST_F(coreGate, ExtremeTimeoutsAreClamped) {
    initPlayer(&kMarkingCallbacks, INT_MIN);
    startGateClock();
    StdCapture capture;
    EXPECT_EQ(apStop(), -1);
    EXPECT_GATE_AT_ONCE();
    EXPECT_EQ(endCalls.load(), 1);
    initPlayer(&kMarkingCallbacks, INT_MAX);
    chooseTestSinks();
    EXPECT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    EXPECT_EQ(apStop(), 0);
    EXPECT_EQ(endCalls.load(), 1);
    capture.stop();
    EXPECT_EQ(capture.err(), "Stop error.\n");
}

// The gate wakes when the pipeline becomes ready: no call waits longer than GStreamer takes.
TEST_F(coreGate, PlayReturnsWhenASlowPrerollCompletes) {
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    startGateClock();
    EXPECT_EQ(apPlay(testUri("duration=20000&delay=300").c_str(), 0.0), 1);
    EXPECT_GATE_WAITED(0.3);
    EXPECT_LT(gateSeconds(), 0.3 + kAtOnce);
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(coreGate, GatedCallAfterASeekWakesAtTheRePreroll) {
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=20000&seek_hold=300").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    // The seek returns while the source holds it; the next gated call waits for the re-preroll.
    startGateClock();
    ASSERT_EQ(apSeek(5.0), 0);
    const double position = apGetPosition();
    EXPECT_GATE_WAITED(0.3);
    EXPECT_LT(gateSeconds(), 0.3 + kAtOnce);
    EXPECT_GE(position, 5.0);
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(coreGate, WaiterWakesWhenReadyDropsAndReturns) {
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    GstElement *playbin = playbinOfSink();
    ASSERT_NE(playbin, nullptr);
    // A lost preroll closes the gate: a query now waits ...
    {
        // A full buffer posted after it (a no-op on a playing pipeline) prints its line once the
        // handler has dealt with both.
        StdCapture fence;
        postLostPreroll(playbin);
        postOnBus(playbin, gst_message_new_buffering(GST_OBJECT(playbin), 100));
        ASSERT_TRUE(waitForOut(fence, "Buffering (100% percent done)"));
    }
    std::atomic<double> answer{-2.0};
    std::atomic<gint64> answeredAt{0};
    std::thread waiter([&] {
        StdCapture quiet;
        answer = apGetDuration();
        answeredAt = g_get_monotonic_time();
    });
    g_usleep(300000);
    EXPECT_EQ(answer.load(), -2.0) << "the query did not wait for the closed gate";
    // ... until the re-preroll opens it again.
    const gint64 reopened = g_get_monotonic_time();
    postPrerollDone(playbin);
    waiter.join();
    EXPECT_DOUBLE_EQ(answer.load(), 20.0);
    EXPECT_LT(static_cast<double>(answeredAt.load() - reopened) / 1e6, kAtOnce);
    EXPECT_EQ(endCalls.load(), 0);
    gst_object_unref(playbin);
}

// The gate passes a call that saw the pipeline ready, even if the bus handler closes it an
// instant later (a flushing seek's lost preroll taken just after the seek call returned): read
// again, such a call failed at once ("Query duration error.", onPlaybackEnd) while the playback
// went on. Here the gate closes and reopens all the time under two host threads' queries.
TEST_F(coreGate, CallThatSawTheGateOpenPassesThoughItClosesRightAfter) {
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    GstElement *playbin = playbinOfSink();
    ASSERT_NE(playbin, nullptr);
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        while (!done.load()) {
            postLostPreroll(playbin);
            postPrerollDone(playbin);
            g_usleep(20);
        }
    });
    StdCapture capture;
    std::atomic<int> calls{0};
    std::atomic<int> failed{0};
    const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC;
    const auto query = [&] {
        while (g_get_monotonic_time() < until) {
            ++calls;
            if (apGetDuration() < 0.0) ++failed;
        }
    };
    std::thread second(query);  // two host threads: twice the chances to meet the close
    query();
    second.join();
    done.store(true);
    toggler.join();
    capture.stop();
    EXPECT_EQ(failed.load(), 0) << "of " << calls.load() << " queries";
    EXPECT_EQ(endCalls.load(), 0);
    EXPECT_EQ(capture.err(), "");
    gst_object_unref(playbin);
}

TEST_F(coreGate, PlayOfSomethingThatIsNotMediaFailsWhenGStreamerSaysSo) {
    // The error ends the playback long before the timeout: apPlay fails then, as its timeout
    // would have, with one callback on the calling thread.
    initPlayer(&kMarkingCallbacks, 5);
    chooseTestSinks();
    StdCapture capture;
    startGateClock();
    EXPECT_EQ(apPlay(mediaUri("random.bin").c_str(), 0.0), 0);
    EXPECT_LT(gateSeconds(), 2.5);
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_TRUE(lastCallbackOnThread(pthread_self()));
    capture.stop();
    EXPECT_EQ(capture.out(), std::string("Free resources\n") + kCallbackMark);
    EXPECT_EQ(capture.err().rfind("Error received from element typefind: ", 0), 0u)
        << capture.err();
}

// Every gated call fails the same way; apRate passes two gates (position first, then its own).
struct GateProbe {
    const char *name;
    std::function<bool()> callFails;  // true when the call returned its failure value
    const char *error;                // the call's exact standard error
    int gates;                        // gates the call passes
};

const GateProbe kProbes[] = {
    {"apStop", [] { return apStop() == -1; }, "Stop error.\n", 1},
    {"apPause", [] { return apPause(1) == -1; }, "Pause error.\n", 1},
    {"apGetDuration", [] { return apGetDuration() == -1.0; }, "Query duration error.\n", 1},
    {"apGetPosition", [] { return apGetPosition() == -1.0; }, "Query position error.\n", 1},
    {"apSeek", [] { return apSeek(1.0) == -1; }, "Seek error.\n", 1},
    {"apRate", [] { return apRate(2.0) == -1; }, "Query position error.\nRate error.\n", 2},
};

enum class GateMode { NeverReady, ZeroTimeout, NegativeTimeout, BeforeInit };

const char *modeName(GateMode mode) {
    switch (mode) {
    case GateMode::NeverReady: return "NeverReady";
    case GateMode::ZeroTimeout: return "ZeroTimeout";
    case GateMode::NegativeTimeout: return "NegativeTimeout";
    case GateMode::BeforeInit: return "BeforeInit";
    }
    return "?";
}

void PrintTo(const GateProbe &probe, std::ostream *os) { *os << probe.name; }
void PrintTo(GateMode mode, std::ostream *os) { *os << modeName(mode); }

class coreGateProbe : public CoreTest,
                      public ::testing::WithParamInterface<std::tuple<GateMode, GateProbe>> {};

TEST_P(coreGateProbe, FailsAsTheTimeoutSays) {
    const GateMode mode = std::get<0>(GetParam());
    const GateProbe &probe = std::get<1>(GetParam());
    double expectedWait = 0.0;
    int expectedCalls = probe.gates;
    switch (mode) {
    case GateMode::NeverReady:
        // A source that never prerolls: every gate waits out its timeout of 1 s.
        initPlayer(&kMarkingCallbacks, 1);
        chooseTestSinks();
        ASSERT_EQ(apPlay(testUri("duration=2000&delay=30000").c_str(), 0.0), 0);
        expectedWait = 1.0 * probe.gates;
        break;
    case GateMode::ZeroTimeout:
    case GateMode::NegativeTimeout:
        // The gate fails at once even while a ready playback runs.
        initPlayer(&kMarkingCallbacks, mode == GateMode::ZeroTimeout ? 0 : -3);
        chooseTestSinks();
        ASSERT_EQ(apPlay(testUri("duration=30000").c_str(), 0.0), 0);
        ASSERT_TRUE(waitForRendered(10));
        break;
    case GateMode::BeforeInit:
        if (playerInitialisedInProcess()) GTEST_SKIP() << "needs a process without apInit";
        expectedCalls = 0;
        break;
    }

    endCalls.store(0);
    startGateClock();
    StdCapture capture;
    EXPECT_TRUE(probe.callFails());
    capture.stop();
    if (expectedWait > 0.0) {
        EXPECT_GATE_WAITED(expectedWait);
    } else {
        EXPECT_GATE_AT_ONCE();
    }
    EXPECT_EQ(endCalls.load(), expectedCalls);
    if (expectedCalls > 0) {
        EXPECT_TRUE(lastCallbackOnThread(pthread_self()));
    }
    std::string marks;
    for (int i = 0; i < expectedCalls; ++i) marks += kCallbackMark;
    EXPECT_EQ(capture.out(), marks);
    EXPECT_EQ(capture.err(), probe.error);
    EXPECT_EQ(apIsPlaying(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    All, coreGateProbe,
    ::testing::Combine(::testing::Values(GateMode::NeverReady, GateMode::ZeroTimeout,
                                         GateMode::NegativeTimeout, GateMode::BeforeInit),
                       ::testing::ValuesIn(kProbes)),
    [](const ::testing::TestParamInfo<coreGateProbe::ParamType> &param) {
        return std::string(modeName(std::get<0>(param.param))) + "_" +
               std::get<1>(param.param).name;
    });

}  // namespace
