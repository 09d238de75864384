// apGetDuration and apGetPosition on a ready pipeline: an answer at once, an answer only after
// some refused attempts, and no answer at all, each checked by the attempts that reached the
// source, the result and the silence of the call.
#include <thread>

#include "transport_support.h"

namespace {

struct DurationCase {
    const char *name;
    const char *uri;
    double expected;  // the result
    // Attempts that must reach the source during the call, given the ones made before it
    // (by the start-position logic); null when their number is not fixed (the pipeline keeps a
    // duration it was once told, and dur_after decides by time).
    int (*attempts)(int before);
    bool sleeps;     // the call waits at least one step of 100 ms
};

// aptestsrc answers from its K-th duration query on. The playback has made `before` queries
// when the test asks, so the call needs K - before attempts, at most the ten it may make.
template <int K>
int fromKth(int before) {
    return K - before < kTimeoutSteps ? K - before : kTimeoutSteps;
}
int allSteps(int) { return kTimeoutSteps; }

const DurationCase kDurationCases[] = {
    {"AnsweredAtOnce", "aptest://?duration=2000", 2.0, nullptr, false},
    {"AnsweredAtThirdAttempt", "aptest://?duration=2000&dur_from=4", 2.0, fromKth<4>, true},
    {"AnsweredAtSeventhAttempt", "aptest://?duration=2500&dur_from=8", 2.5, fromKth<8>, true},
    {"AnsweredAtLastAttempt", "aptest://?duration=2000&dur_from=11", 2.0, fromKth<11>, true},
    {"AnsweredAfterHalfASecond", "aptest://?duration=3000&dur_after=500", 3.0, nullptr, true},
    {"NeverAnswered", "aptest://?duration=2000&nodur=1", 0.0, allSteps, true},
    {"AnsweredOnePastTheLastAttempt", "aptest://?duration=2000&dur_from=12", 0.0, allSteps, true},
    {"AnsweredUnknown", "aptest://?duration=2000&unknown_dur=1", -0.000000001, nullptr, false},
};

void PrintTo(const DurationCase &c, std::ostream *os) { *os << c.name; }

class transportDuration : public TransportTest,
                          public ::testing::WithParamInterface<DurationCase> {};

TEST_P(transportDuration, RetriesUntilAnswered) {
    const DurationCase &c = GetParam();
    // Without a known duration the playback makes no start-position seek.
    startPlayback(c.uri);
    ASSERT_NE(source_, nullptr);
    const int before = ap_test_src_duration_queries(source_);

    StdCapture capture;
    const Stopwatch clock;
    const double duration = apGetDuration();
    const double took = clock.seconds();
    capture.stop();

    EXPECT_DOUBLE_EQ(duration, c.expected);
    const int made = ap_test_src_duration_queries(source_) - before;
    if (c.attempts != nullptr) {
        EXPECT_EQ(made, c.attempts(before)) << before << " queries before the call";
        // A sleep after every refused attempt: (attempts - 1) when answered, all when never.
        const int sleeps = duration != 0.0 ? made - 1 : made;
        EXPECT_GT(took, 0.09 * sleeps);
        EXPECT_LT(took, 0.1 * sleeps + 2.0);
    } else if (c.sleeps) {
        EXPECT_GE(made, 2);
        EXPECT_GT(took, 0.09);
        EXPECT_LT(took, 2.5);
    } else {
        EXPECT_LE(made, 1);
        EXPECT_LT(took, 0.09) << "an answer at the first attempt needs no sleep";
    }
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(endCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(cases, transportDuration, ::testing::ValuesIn(kDurationCases), CaseName());

using transportPosition = TransportTest;

// The position comes at once and follows the playback.
TEST_F(transportPosition, AnsweredAtOnceAndAdvancing) {
    startPlayback("aptest://?duration=5000");
    StdCapture capture;
    const Stopwatch clock;
    const double first = apGetPosition();
    const double took = clock.seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double second = apGetPosition();
    capture.stop();
    EXPECT_LT(took, 0.09);
    EXPECT_GE(first, 0.0);
    EXPECT_GT(second, first + 0.2);
    EXPECT_LT(second, 5.0);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(endCalls.load(), 0);
}

// A ready pipeline that cannot answer (taken down to READY behind the library's back, so the
// gate stays open): ten attempts, ten sleeps, 0.0, and nothing printed or called.
TEST_F(transportPosition, NeverAnsweredGivesZero) {
    startPlayback("aptest://?duration=5000");
    // The bus handler has seen the re-preroll after the start seek once a gated call passes.
    ASSERT_GT(apGetDuration(), 0.0);
    ASSERT_EQ(gst_element_set_state(pipeline(), GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    StdCapture capture;
    const Stopwatch clock;
    const double position = apGetPosition();
    const double took = clock.seconds();
    capture.stop();
    EXPECT_EQ(position, 0.0);
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(endCalls.load(), 0);
}

}  // namespace
