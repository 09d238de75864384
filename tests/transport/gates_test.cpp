// Every gated transport call outside a playback: before apInit it fails at once and calls no
// callback; with a timeout of 0 it fails at once and calls the callback once per gate; after
// apInit alone, apStop or the end of a stream it waits the timeout at each gate it passes, calls
// the callback once per gate and writes its lines in order.
#include <functional>
#include <string>
#include <vector>

#include "transport_support.h"

namespace {

struct GatedCall {
    const char *name;
    std::function<double()> call;  // the call, its result widened to double
    double failure;                // its result when the gate fails
    const char *lines;             // everything it writes on standard error
    int gates;                     // readiness gates it waits at
};

const GatedCall kCalls[] = {
    {"PauseOff", [] { return apPause(0); }, -1.0, "Pause error.\n", 1},
    {"PauseOn", [] { return apPause(1); }, -1.0, "Pause error.\n", 1},
    {"Duration", [] { return apGetDuration(); }, -1.0, "Query duration error.\n", 1},
    {"Position", [] { return apGetPosition(); }, -1.0, "Query position error.\n", 1},
    {"Seek", [] { return apSeek(1.0); }, -1.0, "Seek error.\n", 1},
    {"SeekNegative", [] { return apSeek(-3.0); }, -1.0, "Seek error.\n", 1},
    {"RateForward", [] { return apRate(2.0); }, -1.0, "Query position error.\nRate error.\n", 2},
    {"RateReverse", [] { return apRate(-1.0); }, -1.0, "Query position error.\nRate error.\n", 2},
    // A rate that would be refused still reads the position first; the gates fail before the
    // rate is looked at.
    {"RateZero", [] { return apRate(0.0); }, -1.0, "Query position error.\nRate error.\n", 2},
};

enum class Situation { BeforeInit, ZeroTimeout, InitNoPlay, AfterStop, AfterEndOfStream };

const char *situationName(Situation s) {
    switch (s) {
    case Situation::BeforeInit: return "BeforeInit";
    case Situation::ZeroTimeout: return "ZeroTimeout";
    case Situation::AfterStop: return "AfterStop";
    case Situation::AfterEndOfStream: return "AfterEndOfStream";
    case Situation::InitNoPlay: return "InitNoPlay";
    }
    return "?";
}

struct GateCase {
    Situation situation;
    int call;  // index into kCalls
    std::string name;
};

void PrintTo(const GateCase &c, std::ostream *os) { *os << c.name; }

std::vector<GateCase> allGateCases() {
    std::vector<GateCase> cases;
    for (Situation s : {Situation::BeforeInit, Situation::ZeroTimeout, Situation::InitNoPlay,
                        Situation::AfterStop, Situation::AfterEndOfStream}) {
        for (int call = 0; call < static_cast<int>(sizeof kCalls / sizeof kCalls[0]); ++call)
            cases.push_back({s, call, std::string(situationName(s)) + "_" + kCalls[call].name});
    }
    return cases;
}

class transportGates : public TransportTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(transportGates, FailsWithItsLines) {
    const Situation situation = GetParam().situation;
    const GatedCall &gated = kCalls[GetParam().call];
    switch (situation) {
    case Situation::BeforeInit:
        break;  // each test runs in a process of its own: the library is as loaded
    case Situation::AfterStop:
        startPlayback("aptest://?duration=5000");
        ASSERT_EQ(apPause(1), 0);
        ASSERT_EQ(apStop(), 0);
        break;
    case Situation::AfterEndOfStream:
        startPlayback("aptest://?duration=300");
        ASSERT_EQ(apPause(1), 0);
        ASSERT_TRUE(waitUntil([] { return endCalls.load() > 0; }, 5.0));
        // The callback comes before the library stops: wait for the teardown.
        ASSERT_TRUE(waitUntil([this] { return GST_STATE(pipeline()) == GST_STATE_NULL; }, 5.0));
        endCalls.store(0);
        break;
    case Situation::ZeroTimeout: apInit(&kCountingCallbacks, 0); break;
    case Situation::InitNoPlay: apInit(&kCountingCallbacks, kTimeoutSeconds); break;
    }
    const int flagBefore = apIsPlaying();

    StdCapture capture;
    const Stopwatch clock;
    const double result = gated.call();
    const double took = clock.seconds();
    capture.stop();

    EXPECT_EQ(result, gated.failure);
    EXPECT_EQ(capture.err(), gated.lines);
    EXPECT_EQ(apIsPlaying(), flagBefore);
    if (situation == Situation::BeforeInit) {
        EXPECT_EQ(endCalls.load(), 0) << "no callback is registered before apInit";
        EXPECT_LT(took, 0.5) << "a gate before apInit must fail at once";
    } else if (situation == Situation::ZeroTimeout) {
        EXPECT_EQ(endCalls.load(), gated.gates);
        EXPECT_LT(took, 0.5) << "a gate with no timeout must fail at once";
    } else if (situation == Situation::AfterStop || situation == Situation::AfterEndOfStream) {
        // The playback is over and nothing can make it ready: each gate fails at once, with the
        // callback its timeout would give.
        EXPECT_EQ(endCalls.load(), gated.gates);
        EXPECT_LT(took, 0.5) << "a gate of a finished playback must fail at once";
    } else {
        EXPECT_EQ(endCalls.load(), gated.gates);
        // No playback yet (another thread may still start one): each gate waits its timeout.
        EXPECT_GT(took, 1.0 * gated.gates - 0.005);
        EXPECT_LT(took, 1.0 * gated.gates + 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(cases, transportGates, ::testing::ValuesIn(allGateCases()), CaseName());

// The queries that never gate: apIsPlaying and apGetAVDiff answer at once, print nothing and
// never call back, before apInit, during a playback and after it.
using transportUngated = TransportTest;

TEST_F(transportUngated, AnswerAtOnceEverywhere) {
    const auto check = [](const char *when) {
        SCOPED_TRACE(when);
        StdCapture capture;
        const Stopwatch clock;
        const int64_t diff = apGetAVDiff();
        const int flag = apIsPlaying();
        const double took = clock.seconds();
        capture.stop();
        EXPECT_EQ(diff, 0);
        EXPECT_EQ(flag, 0);
        EXPECT_LT(took, 0.5);
        EXPECT_EQ(capture.out(), "");
        EXPECT_EQ(capture.err(), "");
    };
    check("before apInit");
    startPlayback("aptest://?duration=5000");
    check("during playback");
    {
        // The playback thread prints its teardown line on its own time: let it come before the
        // capture of the next check starts.
        StdCapture teardown;
        ASSERT_EQ(apStop(), 0);
        ASSERT_TRUE(waitUntil([&] { return teardown.out().find("Free resources") !=
                                           std::string::npos; }, 2.0));
    }
    check("after apStop");
    finishPlayback();
    check("after the teardown");
    EXPECT_EQ(endCalls.load(), 0);
}

}  // namespace
