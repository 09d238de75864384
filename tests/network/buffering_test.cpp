// Real buffering: lighttpd throttled per connection below the media's bitrate, so the playback
// outruns the network. What the pipeline's own messages show: the percentages the library
// prints, the pauses below 100 % and the resumes at 100 %, and the position standing still in
// between.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"
#include "support/harness.h"

namespace {

bool isStateChange(const BusEvent &event, GstState from, GstState to) {
    return event.type == GST_MESSAGE_STATE_CHANGED && event.oldState == from &&
           event.newState == to;
}

// The pauses for buffering: each PLAYING -> PAUSED of the pipeline that follows a BUFFERING
// below 100 %, with the index of the PAUSED -> PLAYING that ended it (or -1).
struct Stall {
    size_t paused;
    long resumed;
};

std::vector<Stall> stalls(const std::vector<BusEvent> &events) {
    std::vector<Stall> found;
    int lastPercent = 100;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].type == GST_MESSAGE_BUFFERING) lastPercent = events[i].percent;
        if (!isStateChange(events[i], GST_STATE_PLAYING, GST_STATE_PAUSED) ||
            events[i].pending != GST_STATE_VOID_PENDING || lastPercent >= 100)
            continue;
        Stall stall{i, -1};
        for (size_t j = i + 1; j < events.size() && stall.resumed < 0; ++j) {
            if (isStateChange(events[j], GST_STATE_PAUSED, GST_STATE_PLAYING))
                stall.resumed = static_cast<long>(j);
        }
        found.push_back(stall);
    }
    return found;
}

// The recorder watches the running playback's pipeline from the moment apPlay returned.
class Buffering : public NetworkTest {
protected:
    void startThrottled(int kbytesPerSecond, const char *file) {
        server_ = std::make_unique<Lighttpd>(kbytesPerSecond);
        ASSERT_TRUE(server_->ok());
        ASSERT_EQ(apPlay(server_->url(file).c_str(), 0.0), 1);
        GstElement *pipeline = runningPipeline();
        ASSERT_NE(pipeline, nullptr);
        recorder_ = std::make_unique<BusRecorder>(pipeline);
        pipeline_ = pipeline;
    }
    void TearDown() override {
        NetworkTest::TearDown();
        recorder_.reset();
        if (pipeline_ != nullptr) gst_object_unref(pipeline_);
        server_.reset();
    }
    bool waitForStall(double seconds) {
        return waitUntil([&] { return !stalls(recorder_->events()).empty(); }, seconds);
    }
    GstState pipelineState() {
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline_, &state, nullptr, 0);
        return state;
    }
    std::unique_ptr<Lighttpd> server_;
    std::unique_ptr<BusRecorder> recorder_;
    GstElement *pipeline_ = nullptr;
};

double elapsedSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// 100 kB/s against the WAV's 176 kB/s: after the first full buffer (about 4 s) the queue runs
// dry about every second and a half. The host never pauses: each full buffer resumes the
// playback, and the stream plays to its end.
TEST_F(Buffering, HostThatNeverPausesHearsAThrottledStreamToItsEnd) {
    startThrottled(100, "n6.wav");
    ASSERT_TRUE(waitForStall(12.0)) << describe(recorder_->events());

    // Gated calls during the buffering pause pass at once: the pipeline stays prerolled.
    const auto before = std::chrono::steady_clock::now();
    const double position = apGetPosition();
    const double duration = apGetDuration();
    const double callSeconds = elapsedSince(before);
    EXPECT_GT(position, 0.3);
    EXPECT_NEAR(duration, 6.0, 0.01);
    EXPECT_LT(callSeconds, 0.5) << "gated calls waited during buffering";

    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 15.0));
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(endCalls.load(), 1);

    const std::vector<BusEvent> events = recorder_->events();
    const std::vector<Stall> found = stalls(events);
    ASSERT_FALSE(found.empty()) << describe(events);
    for (const Stall &stall : found) {
        ASSERT_GE(stall.resumed, 0) << "a buffering pause never ended\n" << describe(events);
        const BusEvent &paused = events[stall.paused];
        const BusEvent &resumed = events[static_cast<size_t>(stall.resumed)];
        // The pause lasts until the buffer is full, and the position stands still meanwhile.
        bool fullBeforeResume = false;
        for (size_t i = stall.paused; i < static_cast<size_t>(stall.resumed); ++i)
            fullBeforeResume |= events[i].type == GST_MESSAGE_BUFFERING && events[i].percent == 100;
        // (How long a stall lasts is the server's: the last one may end within milliseconds,
        // when the rest of the file arrives in one burst and the buffer reports full at once.)
        EXPECT_TRUE(fullBeforeResume) << describe(events);
        EXPECT_LT(resumed.position - paused.position, 20 * GST_MSECOND) << describe(events);
    }
    // The library's own lines: a percentage below 100 after the first full buffer, and 100 last.
    const std::vector<int> percents = bufferingLines(capture_->out());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_NE(capture_->out().find("Buffering (100% percent done)\r\n"), std::string::npos);
    EXPECT_NE(capture_->out().find("Buffering (  0% percent done)\r"), std::string::npos);
    std::printf("stalls %zu; gated calls during buffering %.3f s\n%s", found.size(), callSeconds,
                describe(events).c_str());
}

// A host that pauses while the stream buffers keeps its pause through the full buffer; its
// resume plays on to the end.
TEST_F(Buffering, HostPauseHoldsThroughAFullBuffer) {
    startThrottled(100, "n6.wav");
    ASSERT_TRUE(waitForStall(12.0)) << describe(recorder_->events());
    ASSERT_EQ(apPause(0), 0);
    const size_t pausedAt = recorder_->events().size();
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<BusEvent> events = recorder_->events();
            for (size_t i = pausedAt; i < events.size(); ++i)
                if (events[i].type == GST_MESSAGE_BUFFERING && events[i].percent == 100)
                    return true;
            return false;
        },
        6.0))
        << describe(recorder_->events());
    const double heldAt = apGetPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(pipelineState(), GST_STATE_PAUSED) << describe(recorder_->events());
    EXPECT_NEAR(apGetPosition(), heldAt, 0.02);
    EXPECT_EQ(apIsPlaying(), 0);

    ASSERT_EQ(apPause(1), 0);
    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 15.0)) << describe(recorder_->events());
    EXPECT_EQ(endCalls.load(), 1);
}

// A stream whose buffer is full before it starts (an unthrottled server) plays without a stall.
TEST_F(Buffering, FullBufferPlaysWithoutAStall) {
    startThrottled(0, "n3.wav");
    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 8.0));
    // The start may buffer; nothing does once the position has moved.
    const std::vector<BusEvent> events = recorder_->events();
    for (const BusEvent &event : events) {
        const bool moved = event.position > 100 * static_cast<gint64>(GST_MSECOND);
        EXPECT_FALSE(moved && event.type == GST_MESSAGE_BUFFERING && event.percent < 100)
            << describe(events);
        EXPECT_FALSE(moved && isStateChange(event, GST_STATE_PLAYING, GST_STATE_PAUSED) &&
                     event.pending == GST_STATE_VOID_PENDING)
            << describe(events);
    }
}

}  // namespace
