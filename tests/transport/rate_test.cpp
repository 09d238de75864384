// apRate: the forward and the reverse form with their exact arguments (observed at the sink),
// the speed and direction that follow, media that refuse a reverse rate, and the rates that are
// refused before anything reaches GStreamer.
#include <cmath>
#include <limits>
#include <thread>

#include "transport_support.h"

namespace {

using transportRate = TransportTest;

// The recorded start (forward) or stop (reverse) must be the position apRate read, which lies
// between the positions read just before and just after the call.
void expectNear(gint64 nanos, double before, double after) {
    EXPECT_GE(static_cast<double>(nanos), before * 1e9 - 1.0);
    EXPECT_LE(static_cast<double>(nanos), after * 1e9 + 1.0);
}

TEST_F(transportRate, ForwardDoubleSpeed) {
    startPlayback(mediaUri("t10.ogg"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = directPosition();
    StdCapture capture;
    const int result = apRate(2.0);
    capture.stop();
    const double after = directPosition() < 0 ? before + 0.2 : directPosition();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(capture.err(), "");

    const std::vector<ApTestSeek> seeks = recordedSeeks(1);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].rate, 2.0);
    EXPECT_EQ(seeks[0].format, GST_FORMAT_TIME);
    EXPECT_EQ(seeks[0].flags, kRateFlags);
    EXPECT_EQ(seeks[0].start_type, GST_SEEK_TYPE_SET);
    expectNear(seeks[0].start, before, after);
    EXPECT_EQ(seeks[0].stop_type, GST_SEEK_TYPE_SET);
    EXPECT_EQ(seeks[0].stop, -1);

    ASSERT_TRUE(waitForPosition());
    const double speed = measuredSpeed(1.0);
    EXPECT_GT(speed, 1.5);
    EXPECT_LT(speed, 2.6);
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(transportRate, ReverseOnOgg) {
    startPlayback(mediaUri("t10.ogg"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double before = directPosition();
    StdCapture capture;
    const int result = apRate(-1.0);
    capture.stop();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(capture.err(), "");

    const std::vector<ApTestSeek> seeks = recordedSeeks(1);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].rate, -1.0);
    EXPECT_EQ(seeks[0].format, GST_FORMAT_TIME);
    EXPECT_EQ(seeks[0].flags, kRateFlags);
    EXPECT_EQ(seeks[0].start_type, GST_SEEK_TYPE_SET);
    EXPECT_EQ(seeks[0].start, 0);
    EXPECT_EQ(seeks[0].stop_type, GST_SEEK_TYPE_SET);
    expectNear(seeks[0].stop, before, before + 0.3);

    ASSERT_TRUE(waitForPosition());
    const double speed = measuredSpeed(0.6);
    EXPECT_LT(speed, -0.5);
    EXPECT_GT(speed, -1.6);
    // Played backwards to the start, the stream ends as any other.
    EXPECT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 5.0));
}

// The rate seek starts from the position that apGetPosition reported, in its own truncation:
// a paused pipeline at 4099999999 ns reads 4.099999999 s, which comes back as 4099999998 ns.
TEST_F(transportRate, StartsFromThePositionRead) {
    startPlayback("aptest://?duration=20000");
    ASSERT_EQ(apPause(0), 0);
    ASSERT_EQ(apSeek(4.1), 0);
    ASSERT_TRUE(waitForPosition());
    ASSERT_EQ(settledState(), GST_STATE_PAUSED);
    ap_test_seek_reset();

    ASSERT_EQ(apRate(2.0), 0);
    expectRecordedSeeks({2.0, kRateFlags, GST_SEEK_TYPE_SET, 4099999998, GST_SEEK_TYPE_SET, -1});
}

// A pipeline that becomes ready only after the position query's gate gave up: the query gives
// -1.0, the gate of apRate then passes, and the seek starts from the start of the media, never
// from a negative position. The source prerolls 2.5 s after apPlay, which is inside the third
// second: apPlay's gate gives up at 1 s, apGetPosition's at 2 s, apRate's would at 3 s.
TEST_F(transportRate, ReadyOnlyAfterThePositionGateStartsFromZero) {
    apInit(&kCountingCallbacks, kTimeoutSeconds);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apPlay("aptest://?duration=5000&delay=2500", 0.0), 0);
    ASSERT_EQ(endCalls.load(), 1);

    StdCapture capture;
    const int result = apRate(2.0);
    capture.stop();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(capture.err(), "Query position error.\n");
    EXPECT_EQ(endCalls.load(), 2) << "only the position query's gate gives up";

    // The start-position seek of the playback is recorded as well; pick the rate seek.
    int rateSeeks = 0;
    for (const ApTestSeek &seek : recordedSeeks(1)) {
        if (seek.rate != 2.0) continue;
        ++rateSeeks;
        EXPECT_EQ(seek.flags, kRateFlags);
        EXPECT_EQ(seek.start_type, GST_SEEK_TYPE_SET);
        EXPECT_EQ(seek.start, 0);
        EXPECT_EQ(seek.stop_type, GST_SEEK_TYPE_SET);
        EXPECT_EQ(seek.stop, -1);
    }
    EXPECT_EQ(rateSeeks, 1);
}

// A reverse rate on media that cannot play backwards: GStreamer refuses the seek, the call
// reports it, and the playback goes on forward.
struct RefusingMedia {
    const char *name;
    const char *uri;  // a media file name, or an aptest URI
};

void PrintTo(const RefusingMedia &c, std::ostream *os) { *os << c.name; }

class transportRateRefusedByMedia : public TransportTest,
                                    public ::testing::WithParamInterface<RefusingMedia> {};

TEST_P(transportRateRefusedByMedia, ReverseReported) {
    const std::string uri = GetParam().uri;
    startPlayback(uri.rfind("aptest:", 0) == 0 ? uri : mediaUri(uri));
    StdCapture capture;
    const int result = apRate(-1.0);
    capture.stop();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(capture.err(), "Rate error.\n");
    EXPECT_FALSE(recordedSeeks(1).empty()) << "the refused seek never reached the sink";
    ASSERT_TRUE(waitForPosition());
    // Over a whole second, so that a position that lags under emulation evens out.
    const double speed = measuredSpeed(1.0);
    EXPECT_GT(speed, 0.5);
    EXPECT_LT(speed, 1.8);
    EXPECT_EQ(endCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(cases, transportRateRefusedByMedia,
                         ::testing::Values(RefusingMedia{"Wav", "t10.wav"},
                                           RefusingMedia{"TestSource", "aptest://?duration=10000"}),
                         CaseName());

// Rates with no meaning are refused before any seek: nothing reaches GStreamer (whose seek
// would raise a CRITICAL for rate 0, fatal in these test processes), the line is written after
// whatever the position query wrote (here nothing), and the playback goes on as it was.
struct BadRate {
    const char *name;
    double rate;
};

void PrintTo(const BadRate &c, std::ostream *os) { *os << c.name; }

class transportRateRefused : public TransportTest, public ::testing::WithParamInterface<BadRate> {};

TEST_P(transportRateRefused, BeforeAnySeek) {
    startPlayback(mediaUri("t10.ogg"));
    StdCapture capture;
    const Stopwatch clock;
    const int result = apRate(GetParam().rate);
    const double took = clock.seconds();
    capture.stop();
    EXPECT_EQ(result, -1);
    EXPECT_LT(took, 0.5);
    EXPECT_EQ(capture.err(), "Rate error.\n");
    EXPECT_EQ(ap_test_seek_count(), 0);
    EXPECT_EQ(endCalls.load(), 0);
    // Over a whole second, so that a position that lags under emulation evens out.
    const double speed = measuredSpeed(1.0);
    EXPECT_GT(speed, 0.5);
    EXPECT_LT(speed, 1.8);
}

INSTANTIATE_TEST_SUITE_P(
    cases, transportRateRefused,
    ::testing::Values(BadRate{"Zero", 0.0}, BadRate{"NegativeZero", -0.0},
                      BadRate{"NotANumber", std::numeric_limits<double>::quiet_NaN()},
                      BadRate{"PlusInfinity", std::numeric_limits<double>::infinity()},
                      BadRate{"MinusInfinity", -std::numeric_limits<double>::infinity()}),
    CaseName());

}  // namespace
