// apSeek: the position it asks for, tested against the duration and turned into nanoseconds, and
// the exact arguments of the seek, observed where it lands (the test sink and the test source).
#include <unistd.h>
#include <cmath>
#include <limits>
#include <thread>

#include <cstdio>

#include "transport_support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct SeekCase {
    const char *name;
    const char *uri;
    double seconds;  // the argument of apSeek
    gint64 start;    // where the seek must go, in nanoseconds
    int queries;     // duration queries that must reach the source during the call; -1: any
    bool waits;      // the call waits out the duration query's ten steps
};

constexpr const char *k20s = "aptest://?duration=20000";

const SeekCase kSeekCases[] = {
    {"Inside", k20s, 12.5, 12500000000, -1, false},
    // 4.1 * 1e9 is 4099999999.9999995 as a double: truncation drops the fraction.
    {"DecimalTruncated", k20s, 4.1, 4099999999, -1, false},
    {"Start", k20s, 0.0, 0, -1, false},
    {"NegativeZero", k20s, -0.0, 0, -1, false},
    {"Negative", k20s, -3.0, 0, -1, false},
    {"ExactlyTheDuration", k20s, 20.0, 20000000000, -1, false},
    {"JustBeyondTheDuration", k20s, 20.001, 0, -1, false},
    {"FarBeyond", k20s, 1e300, 0, -1, false},
    {"FarNegative", k20s, -1e300, 0, -1, false},
    {"PlusInfinity", k20s, kInf, 0, -1, false},
    {"MinusInfinity", k20s, -kInf, 0, -1, false},
    {"NotANumber", k20s, kNaN, 0, -1, false},
    // The duration answered only at the call's third attempt (the playback's start made the
    // first): the position is used once it is known.
    {"DurationAfterRetries", "aptest://?duration=20000&dur_from=4", 1.5, 1500000000, 3, false},
    // No duration within the ten attempts: every position becomes the start.
    {"NoDuration", "aptest://?duration=20000&nodur=1", 3.0, 0, kTimeoutSteps, true},
    {"NoDurationNaN", "aptest://?duration=20000&nodur=1", kNaN, 0, kTimeoutSteps, true},
    // A negative position needs no duration: no query, no wait.
    {"NoDurationNegative", "aptest://?duration=20000&nodur=1", -3.0, 0, 0, false},
    // "Unknown" reads -0.000000001 s, below every position but the negative ones.
    {"UnknownDuration", "aptest://?duration=20000&unknown_dur=1", 3.0, 0, -1, false},
    {"UnknownDurationStart", "aptest://?duration=20000&unknown_dur=1", 0.0, 0, -1, false},
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

class transportSeek : public TransportTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(transportSeek, LandsWithExactArguments) {
    const SeekCase &c = GetParam();
    startPlayback(c.uri);
    ASSERT_NE(source_, nullptr);
    const int before = ap_test_src_duration_queries(source_);

    StdCapture capture;
    const Stopwatch clock;
    const int result = apSeek(c.seconds);
    const double took = clock.seconds();
    capture.stop();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(capture.err(), "");
    expectRecordedSeeks({1.0, kSeekFlags, GST_SEEK_TYPE_SET, c.start, GST_SEEK_TYPE_SET, -1});
    if (c.queries >= 0) {
        EXPECT_EQ(ap_test_src_duration_queries(source_) - before, c.queries);
    }
    if (c.waits) {
        EXPECT_GT(took, 0.9);
        EXPECT_LT(took, 3.0);
    } else {
        EXPECT_LT(took, 0.5);
    }
    // Seeking to the very end ends the stream; anywhere else the playback goes on from there.
    if (c.start < 20000000000) {
        ASSERT_TRUE(waitForPosition());
        EXPECT_NEAR(directPosition(), static_cast<double>(c.start) / 1e9, 0.5);
        EXPECT_EQ(endCalls.load(), 0);
    } else {
        EXPECT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 3.0));
    }
}

INSTANTIATE_TEST_SUITE_P(cases, transportSeek, ::testing::ValuesIn(kSeekCases), CaseName());

using transportSeekMore = TransportTest;

// A source that cannot seek (a pipe): GStreamer refuses, and the call says so.
TEST_F(transportSeekMore, RefusedSeekReported) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The whole file fits in the pipe's buffer, so no writer thread is needed.
    FILE *file = fopen(mediaPath("t3.ogg").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[60000];
    const size_t size = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    ASSERT_GT(size, 0u);
    ASSERT_LT(size, sizeof buffer);
    ASSERT_EQ(write(fds[1], buffer, size), static_cast<ssize_t>(size));
    close(fds[1]);

    // Piped input buffers, and the full buffer resumes the playback (the host has not paused
    // it): a seek is refused all the same.
    startPlayback("fd://" + std::to_string(fds[0]), GST_STATE_PLAYING);
    StdCapture capture;
    const int result = apSeek(1.0);
    capture.stop();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(capture.err(), "Seek error.\n");
    // The duration of piped input is unknown, so the seek went for the start.
    expectRecordedSeeks({1.0, kSeekFlags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, -1});
    EXPECT_EQ(endCalls.load(), 0);
    finishPlayback();
    close(fds[0]);
}

// A rate set by apRate lasts until the next apSeek, which plays on at 1.0.
TEST_F(transportSeekMore, SeekAfterRateRestoresNormalSpeed) {
    startPlayback(mediaUri("t10.ogg"));
    ASSERT_EQ(apRate(2.0), 0);
    ASSERT_TRUE(waitForPosition());
    EXPECT_GT(measuredSpeed(0.8), 1.5) << "the rate never changed";

    ap_test_seek_reset();
    ASSERT_EQ(apSeek(2.0), 0);
    expectRecordedSeeks({1.0, kSeekFlags, GST_SEEK_TYPE_SET, 2000000000, GST_SEEK_TYPE_SET, -1});
    ASSERT_TRUE(waitForPosition());
    const double speed = measuredSpeed(1.0);
    EXPECT_GT(speed, 0.6);
    EXPECT_LT(speed, 1.4);
}

// Seeking a paused playback leaves it paused at the position asked for, which the position
// query then reports exactly: 4.1 s lands at 4.1e9 - 1 ns.
TEST_F(transportSeekMore, PausedSeekReportsTruncatedPosition) {
    startPlayback("aptest://?duration=20000");
    ASSERT_EQ(apPause(0), 0);
    ASSERT_EQ(settledState(), GST_STATE_PAUSED);
    ASSERT_EQ(apSeek(4.1), 0);
    ASSERT_TRUE(waitForPosition());
    EXPECT_EQ(settledState(), GST_STATE_PAUSED);
    gint64 nanos = 0;
    ASSERT_TRUE(gst_element_query_position(pipeline(), GST_FORMAT_TIME, &nanos));
    EXPECT_EQ(nanos, 4099999999);
    EXPECT_EQ(apGetPosition(), 4099999999 / 1e9);
}

// The seconds-to-nanoseconds conversion clamps what does not fit a signed 64-bit count. apSeek
// never gets such a value that far (its range tests replace it by 0 first, see the table); the
// start-position seek does, with a start fraction far beyond 1.
struct ClampCase {
    const char *name;
    double fraction;
};

void PrintTo(const ClampCase &c, std::ostream *os) { *os << c.name; }

class transportSeekClamp : public TransportTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(transportSeekClamp, StartBeyondRangeClamps) {
    apInit(&kCountingCallbacks, kTimeoutSeconds);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    // The seek goes past the end, so the playback may end before apPlay sees it ready.
    apPlay("aptest://?duration=2000", GetParam().fraction);
    ASSERT_TRUE(waitUntil([] { return !recordedSeeks(1).empty(); }, 2.0));
    const ApTestSeek seek = recordedSeeks(1).front();
    EXPECT_EQ(seek.start_type, GST_SEEK_TYPE_SET);
    EXPECT_EQ(seek.start, G_MAXINT64);
}

INSTANTIATE_TEST_SUITE_P(cases, transportSeekClamp,
                         ::testing::Values(ClampCase{"Huge", 1e300}, ClampCase{"JustTooBig", 5e9},
                                           ClampCase{"Infinite", kInf}),
                         CaseName());

}  // namespace
