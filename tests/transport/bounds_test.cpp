// Bounds of the host calls when GStreamer does not answer: a state change or a seek held inside
// the test source (block=) until the test lets it go, and a teardown whose change to NULL never
// ends. Each held step is released only after the host call under test has returned, so a call
// that waited for GStreamer would hang the test instead of passing it.
#include <pthread.h>

#include <cstddef>
#include <cstdio>
#include <mutex>

#include "support/event_log.h"
#include "transport_support.h"

namespace {

struct HeldCall {
    const char *name;
    const char *uri;
    double (*call)();
    double result;      // what the call returns when GStreamer has not answered
    const char *line;   // its line on standard error then
    int callbacks;      // onPlaybackEnd calls then
};

double pauseCall() { return apPause(0); }
double seekCall() { return apSeek(1.0); }
double rateCall() { return apRate(2.0); }
double durationCall() { return apGetDuration(); }

const HeldCall kHeldCalls[] = {
    {"Pause", "aptest://?duration=20000&block=pause", pauseCall, -1, "Pause error.\n", 1},
    {"Seek", "aptest://?duration=20000&block=seek", seekCall, -1, "Seek error.\n", 1},
    {"Rate", "aptest://?duration=20000&block=seek", rateCall, -1, "Rate error.\n", 1},
    // The retries' timeout: 0.0, no line, no callback.
    {"Duration", "aptest://?duration=20000&block=duration", durationCall, 0.0, "", 0},
};

void PrintTo(const HeldCall &c, std::ostream *os) { *os << c.name; }

class transportBounds : public TransportTest, public ::testing::WithParamInterface<HeldCall> {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        ap_test_release_blocks();  // the start passes; the case arms the blocks after it
    }
    void TearDown() override {
        ap_test_release_blocks();  // whatever a failed case left held
        TransportTest::TearDown();
    }
};

// The call fails as its gate's timeout would (its line, -1, onPlaybackEnd once) while GStreamer
// still holds the step; once GStreamer lets it go, the playback can be ended as usual and a
// fresh one plays and pauses.
TEST_P(transportBounds, HeldCallFailsAsItsTimeoutAndThePlayerGoesOn) {
    const HeldCall &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startPlayback(c.uri));
    const int playing = apIsPlaying();
    ap_test_arm_blocks();

    StdCapture capture;
    const double result = c.call();
    capture.stop();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(capture.err(), c.line);
    EXPECT_EQ(endCalls.load(), c.callbacks);
    EXPECT_EQ(apIsPlaying(), playing);
    EXPECT_TRUE(waitUntil([] { return ap_test_blocks_waiting() == 1; }, 2.0))
        << "the step is no longer held: the call did not meet it";

    ap_test_release_blocks();
    EXPECT_TRUE(waitUntil([] { return ap_test_blocks_waiting() == 0; }, 2.0));
    finishPlayback(kTimeoutSeconds);
    releasePlayback();

    ASSERT_NO_FATAL_FAILURE(startPlayback("aptest://?duration=20000"));
    EXPECT_EQ(apPause(0), 0);
    EXPECT_EQ(apPause(1), 0);
    EXPECT_EQ(apSeek(1.0), 0);
    EXPECT_DOUBLE_EQ(apGetDuration(), 20.0);
}

INSTANTIATE_TEST_SUITE_P(, transportBounds, ::testing::ValuesIn(kHeldCalls), CaseName());

// A teardown whose change to NULL does not end: apInit leaves it behind after its bound, with
// one line and the playback's ABANDONED, ENDED and END on apInit's thread, and goes on with a
// fresh pipeline. When GStreamer lets the old thread go at last, it releases its own pipeline
// and touches the new playback in no way.
class transportAbandon : public TransportTest {
protected:
    void TearDown() override {
        ap_test_release_blocks();
        TransportTest::TearDown();
    }
};

TEST_F(transportAbandon, HungTeardownIsLeftBehind) {
    ap_test_arm_blocks();
    ASSERT_NO_FATAL_FAILURE(startPlayback("aptest://?duration=20000&block=null"));
    GWeakRef oldPipeline;
    g_weak_ref_init(&oldPipeline, pipeline_);
    releasePlayback();

    EventLog log;
    std::mutex countLock;
    uint64_t reportedCount = 0;
    log.onEvent = [&](const ApEvent &event) {
        const size_t end = offsetof(ApEvent, abandoned) + sizeof event.abandoned;
        if (event.kind != AP_EVENT_ABANDONED || event.size < end) return;
        std::lock_guard<std::mutex> guard(countLock);
        reportedCount = event.abandoned;
    };
    ASSERT_EQ(apStop(), 0);
    ASSERT_TRUE(waitUntil([] { return ap_test_blocks_waiting() == 1; }, 5.0));

    StdCapture capture;
    apInit(&kCountingCallbacks, kTimeoutSeconds);
    capture.stop();

    // The events from the ABANDONED on (the running playback's own may come before it).
    std::vector<RecordedEvent> events = log.events();
    while (!events.empty() && events.front().kind != AP_EVENT_ABANDONED)
        events.erase(events.begin());
    ASSERT_EQ(events.size(), 3u) << log.describe();
    EXPECT_EQ(events[0].kind, AP_EVENT_ABANDONED);
    EXPECT_EQ(events[1].kind, AP_EVENT_STATE);
    EXPECT_EQ(events[1].state, AP_STATE_ENDED);
    EXPECT_EQ(events[2].kind, AP_EVENT_END);
    EXPECT_EQ(events[2].endReason, AP_END_STOPPED);
    for (const RecordedEvent &e : events) {
        EXPECT_NE(pthread_equal(e.thread, pthread_self()), 0) << eventKindName(e.kind);
        EXPECT_EQ(e.playback, events[0].playback);
    }
    uint64_t count;
    {
        std::lock_guard<std::mutex> guard(countLock);
        count = reportedCount;
    }
    ASSERT_GE(count, 1u);
    char line[160];
    std::snprintf(line, sizeof line,
                  "The previous playback did not end within 3 s; it was left behind (%llu so "
                  "far).\n",
                  static_cast<unsigned long long>(count));
    EXPECT_EQ(capture.err(), line);
    EXPECT_EQ(capture.out().rfind("This program is linked against GStreamer ", 0), 0u)
        << capture.out();
    EXPECT_EQ(apGetState(), AP_STATE_IDLE);

    // A fresh playback, while the old thread is still held.
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apPlay("aptest://?duration=20000", 0.0), 1);
    const size_t before = log.events().size();
    EXPECT_GE(apGetPosition(), 0.0);
    EXPECT_EQ(apPause(0), 0);

    // The old thread goes on now: it ends with its pipeline and nothing else.
    StdCapture late;
    ap_test_release_blocks();
    EXPECT_TRUE(waitUntil(
        [&oldPipeline] {
            GObject *object = static_cast<GObject *>(g_weak_ref_get(&oldPipeline));
            if (object != nullptr) g_object_unref(object);
            return object == nullptr;
        },
        5.0))
        << "the abandoned playback thread kept its pipeline";
    g_weak_ref_clear(&oldPipeline);
    EXPECT_EQ(apPause(1), 0);
    EXPECT_GE(apGetPosition(), 0.0);
    late.stop();
    EXPECT_EQ(late.out(), "");
    EXPECT_EQ(late.err(), "");
    // The resume's state comes through the bus a moment after the call.
    EXPECT_TRUE(waitUntil([] { return apGetState() == AP_STATE_PLAYING; }, 2.0)) << log.describe();
    const std::vector<RecordedEvent> after = log.events();
    for (size_t i = before; i < after.size(); ++i) {
        EXPECT_NE(after[i].kind, AP_EVENT_END) << log.describe();
        EXPECT_NE(after[i].kind, AP_EVENT_ABANDONED) << log.describe();
    }
}

}  // namespace
