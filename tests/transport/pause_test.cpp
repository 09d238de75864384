// apPause and apIsPlaying: the requests, the flag they leave, the pipeline's state, a frozen
// position while paused, and the flag carried over from one playback into the next.
#include <atomic>
#include <climits>
#include <thread>

#include "transport_support.h"

namespace {

using transportPause = TransportTest;

struct PauseStep {
    int request;     // the argument of apPause
    int flag;        // apIsPlaying afterwards
    GstState state;  // the pipeline's state afterwards
};

// One playback driven through a sequence of requests: pausing twice in a row, resuming with
// values other than 1, and resuming a playing pipeline.
TEST_F(transportPause, EachRequestSetsStateAndFlag) {
    EXPECT_EQ(apIsPlaying(), 0);
    startPlayback(mediaUri("t10.ogg"));
    // The flag is the host's last request, not the pipeline's state: no request yet.
    EXPECT_EQ(apIsPlaying(), 0);

    const PauseStep steps[] = {
        {0, 0, GST_STATE_PAUSED},  {0, 0, GST_STATE_PAUSED},        {1, 1, GST_STATE_PLAYING},
        {1, 1, GST_STATE_PLAYING}, {0, 0, GST_STATE_PAUSED},        {-5, 1, GST_STATE_PLAYING},
        {0, 0, GST_STATE_PAUSED},  {INT_MIN, 1, GST_STATE_PLAYING}, {INT_MAX, 1, GST_STATE_PLAYING},
    };
    int index = 0;
    for (const PauseStep &step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + ": apPause(" +
                     std::to_string(step.request) + ")");
        StdCapture capture;
        const int result = apPause(step.request);
        const int flag = apIsPlaying();
        const GstState state = settledState();
        capture.stop();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(flag, step.flag);
        EXPECT_EQ(state, step.state);
        EXPECT_EQ(capture.err(), "");
        EXPECT_EQ(capture.out(), "");
    }
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(transportPause, PositionFrozenWhilePaused) {
    startPlayback(mediaUri("t10.ogg"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(apPause(0), 0);
    ASSERT_EQ(settledState(), GST_STATE_PAUSED);

    GstElement *sink = ap_test_sink_last();
    ASSERT_NE(sink, nullptr);
    const guint64 rendered = ap_test_sink_buffers(sink);
    // Pausing keeps the gate open: the query answers at once.
    const Stopwatch clock;
    const double paused = apGetPosition();
    EXPECT_LT(clock.seconds(), 0.09);
    EXPECT_GT(paused, 0.1);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_NEAR(apGetPosition(), paused, 0.005);
    EXPECT_EQ(ap_test_sink_buffers(sink), rendered) << "the sink rendered while paused";

    ASSERT_EQ(apPause(1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_GT(apGetPosition(), paused + 0.3) << "the playback did not resume";
    EXPECT_GT(ap_test_sink_buffers(sink), rendered);
    gst_object_unref(sink);
}

// An element that, once told to, refuses every state change but the ones down to NULL, so the
// bin that holds it cannot change state.
std::atomic<bool> refuseStateChanges{false};
GstElementClass *refusingParentClass = nullptr;

GstStateChangeReturn refusingChangeState(GstElement *element, GstStateChange transition) {
    const bool downToNull = transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED ||
                            transition == GST_STATE_CHANGE_PAUSED_TO_READY ||
                            transition == GST_STATE_CHANGE_READY_TO_NULL;
    if (refuseStateChanges.load() && !(downToNull && element->target_state == GST_STATE_NULL))
        return GST_STATE_CHANGE_FAILURE;
    return refusingParentClass->change_state(element, transition);
}

void refusingClassInit(gpointer klass, gpointer) {
    refusingParentClass = static_cast<GstElementClass *>(g_type_class_peek_parent(klass));
    GstElementClass *elementClass = static_cast<GstElementClass *>(klass);
    elementClass->change_state = refusingChangeState;
    gst_element_class_set_static_metadata(elementClass, "Refusing element", "Testing",
                                          "Refuses state changes on request", "apcore tests");
}

GType refusingElementType() {
    static const GType type = g_type_register_static_simple(
        GST_TYPE_ELEMENT, "ApTransportRefusingElement", sizeof(GstElementClass), refusingClassInit,
        sizeof(GstElement), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// A resume, a pause and a resume made the moment apPlay returns, while the pipeline is still
// moving on from its first preroll to PLAYING by itself, all take effect. A request made in
// that window used to interrupt the move without taking it over (GStreamer 1.22), and the
// pipeline then stayed prerolled in PAUSED for good: about one start in six of a file with
// sound and pictures, on 2 cores, so a dozen starts show it.
TEST_F(transportPause, RequestsRightAfterTheStartTakeEffect) {
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_NO_FATAL_FAILURE(beginPlayback(mediaUri("t3.webm")));
        EXPECT_EQ(apPause(1), 0);
        EXPECT_EQ(apPause(0), 0);
        EXPECT_EQ(apPause(1), 0);
        EXPECT_EQ(settledState(), GST_STATE_PLAYING);
        EXPECT_EQ(apStop(), 0);
        finishPlayback();
        releasePlayback();
    }
    EXPECT_EQ(endCalls.load(), 0);
}

// A state change that GStreamer refuses is reported, and the flag keeps the last request that
// did succeed, whichever way the refused request went.
TEST_F(transportPause, RefusedStateChangeReportedAndFlagKept) {
    startPlayback(mediaUri("t10.ogg"));
    GstElement *refusing = static_cast<GstElement *>(g_object_new(refusingElementType(), nullptr));
    ASSERT_TRUE(gst_bin_add(GST_BIN(pipeline()), refusing));
    ASSERT_TRUE(gst_element_sync_state_with_parent(refusing));

    struct Step {
        int request;
        bool refuse;
        int result;
        int flag;
        const char *lines;
    };
    const Step steps[] = {
        {1, false, 0, 1, ""},
        {0, true, -1, 1, "Pause error.\n"},
        {0, false, 0, 0, ""},
        {1, true, -1, 0, "Pause error.\n"},
        {-5, true, -1, 0, "Pause error.\n"},
        {-5, false, 0, 1, ""},
    };
    int index = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        refuseStateChanges.store(step.refuse);
        StdCapture capture;
        const int result = apPause(step.request);
        capture.stop();
        EXPECT_EQ(result, step.result);
        EXPECT_EQ(apIsPlaying(), step.flag);
        EXPECT_EQ(capture.err(), step.lines);
        // A change still in progress would take the next request asynchronously, and then a
        // refusal could only show later: let each accepted change complete first.
        if (step.result == 0) {
            EXPECT_EQ(settledState(), step.flag != 0 ? GST_STATE_PLAYING : GST_STATE_PAUSED);
        }
    }
    refuseStateChanges.store(false);
    EXPECT_EQ(endCalls.load(), 0);
}

// The host's requests steer buffering: below 100 % the pipeline pauses whatever was asked, and
// at 100 % it resumes unless the host's last request in this playback was a pause.
TEST_F(transportPause, HostRequestDecidesTheResumeAfterBuffering) {
    startPlayback("aptest://?duration=10000");
    const auto buffering = [this](int percent) {
        GstElement *p = pipeline();
        ASSERT_TRUE(gst_element_post_message(p, gst_message_new_buffering(GST_OBJECT(p), percent)));
    };
    struct Step {
        int request;  // apPause argument first, or -100 for none
        int percent;  // the buffering message then posted
        GstState state;
    };
    const Step steps[] = {
        // No request yet (the flag is 0): apPlay asked to play, so a full buffer resumes.
        {-100, 50, GST_STATE_PAUSED},
        {-100, 100, GST_STATE_PLAYING},
        // Resumed while buffering; the next dip pauses, and 100 % resumes.
        {1, 50, GST_STATE_PAUSED},
        {-100, 100, GST_STATE_PLAYING},
        // Paused by the host: it stays paused after buffering.
        {0, 50, GST_STATE_PAUSED},
        {-100, 100, GST_STATE_PAUSED},
        {-5, 40, GST_STATE_PAUSED},
        {-100, 100, GST_STATE_PLAYING},
    };
    int index = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.request != -100) {
            ASSERT_EQ(apPause(step.request), 0);
            ASSERT_EQ(settledState(), step.request != 0 ? GST_STATE_PLAYING : GST_STATE_PAUSED);
        }
        // The handler runs on the playback thread and prints its progress line before it acts:
        // the same message again (the same action, a no-op by then) prints its line only once
        // the first one has acted.
        StdCapture capture;
        buffering(step.percent);
        buffering(step.percent);
        char line[64];
        g_snprintf(line, sizeof line, "Buffering (%3d%% percent done)", step.percent);
        const auto lines = [&] {
            const std::string out = capture.out();
            int count = 0;
            for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
                ++count;
            return count;
        };
        const bool handled = waitUntil([&] { return lines() >= 2; }, 2.0);
        capture.stop();
        EXPECT_TRUE(handled) << capture.out();
        EXPECT_EQ(settledState(), step.state);
    }
    EXPECT_EQ(endCalls.load(), 0);
}

// The flag is never reset: whatever the last successful request of one playback left is what
// the next playback reports before any request of its own, however the first one ended.
enum class Ending { Stop, EndOfStream, NextInit };

struct CarryCase {
    const char *name;
    int last;  // the last request of the first playback (1 resumes, 0 pauses)
    Ending ending;
};

void PrintTo(const CarryCase &c, std::ostream *os) { *os << c.name; }

class transportPauseCarry : public TransportTest,
                            public ::testing::WithParamInterface<CarryCase> {};

TEST_P(transportPauseCarry, FlagSurvivesIntoNextPlayback) {
    const CarryCase &c = GetParam();
    startPlayback("aptest://?duration=600");
    // Request the opposite first, so the last request is what decides.
    ASSERT_EQ(apPause(c.last != 0 ? 0 : 1), 0);
    ASSERT_EQ(apPause(c.last), 0);
    ASSERT_EQ(apIsPlaying(), c.last);

    switch (c.ending) {
    case Ending::Stop: ASSERT_EQ(apStop(), 0); break;
    case Ending::EndOfStream:
        ASSERT_TRUE(waitUntil([] { return endCalls.load() > 0; }, 5.0));
        break;
    case Ending::NextInit: break;
    }
    EXPECT_EQ(apIsPlaying(), c.last);
    finishPlayback();
    EXPECT_EQ(apIsPlaying(), c.last);

    releasePlayback();
    startPlayback("aptest://?duration=2000");
    EXPECT_EQ(apIsPlaying(), c.last);
    // The new playback plays even when the flag reads 0: it is a record, not a state.
    EXPECT_EQ(settledState(), GST_STATE_PLAYING);
}

INSTANTIATE_TEST_SUITE_P(
    cases, transportPauseCarry,
    ::testing::Values(CarryCase{"ResumedThenStopped", 1, Ending::Stop},
                      CarryCase{"PausedThenStopped", 0, Ending::Stop},
                      CarryCase{"ResumedThenEnded", 1, Ending::EndOfStream},
                      CarryCase{"ResumedThenReinitialised", 1, Ending::NextInit},
                      CarryCase{"PausedThenReinitialised", 0, Ending::NextInit}),
    CaseName());

}  // namespace
