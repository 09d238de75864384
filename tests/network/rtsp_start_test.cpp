// RTSP video on demand (the test helper's /vod mount: a 6 s WAV as Opus over RTP, with a range)
// starts at the fraction apPlay is given. rtspsrc answers the range as the duration only once
// its session is set up, after the pipeline's first PAUSED report; the library then makes its
// start seek when the pipeline reaches PLAYING, and apPlay returns once that seek has taken
// effect. Checked by what the server sends: the position after apPlay, the stream time of the
// sound that reaches the output, and the end of the stream coming after the rest of the media
// only.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

constexpr double kVodSeconds = 6.0;
constexpr int kGate = 6;  // rtspsrc's 2 s jitter-buffer latency comes twice: start and seek

struct StartCase {
    const char *name;
    double fraction;
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

// The rest after the start is longer than rtspsrc's 2 s latency: with less (a start at 4.2 s of
// 6 s), GStreamer 1.22 never ends the stream and hangs in its teardown, a bare playbin too.
const StartCase kStarts[] = {{"Start", 0.0}, {"Quarter", 0.25}, {"Half", 0.5}};

class RtspStart : public NetworkTest, public testing::WithParamInterface<StartCase> {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        if (std::string(APCORE_RTSP_HELPER).empty()) GTEST_SKIP() << "no RTSP server library";
        rtsp_ = std::make_unique<RtspServer>();
        ASSERT_TRUE(rtsp_->ok());
        apInit(&kCountingCallbacks, kGate);
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    }
    void TearDown() override {
        NetworkTest::TearDown();
        rtsp_.reset();
    }
    std::unique_ptr<RtspServer> rtsp_;
};

TEST_P(RtspStart, StartsAtTheFraction) {
    const double fraction = GetParam().fraction;
    const double start = fraction * kVodSeconds;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(apPlay(rtsp_->url("vod").c_str(), fraction), 1);
    const double playSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double position = apGetPosition();
    EXPECT_NEAR(apGetDuration(), kVodSeconds, 0.05);
    // apPlay returns once the start seek has prerolled; a live pipeline plays on at once, so the
    // position may have moved a little beyond the start.
    EXPECT_GE(position, start - 0.05);
    EXPECT_LT(position, start + 0.5);
    RecordProperty("apPlay_seconds", std::to_string(playSeconds));
    RecordProperty("position_after_apPlay", std::to_string(position));

    // The sound at the output comes from the start position on.
    GstElement *sink = ap_test_sink_last();
    ASSERT_NE(sink, nullptr);
    ASSERT_TRUE(waitUntil([&] { return ap_test_sink_buffers(sink) > 0; }, 4.0));
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    GstEvent *sticky = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    ASSERT_NE(sticky, nullptr);
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(sticky, &segment);
    const guint64 streamTime =
        gst_segment_to_stream_time(segment, GST_FORMAT_TIME, ap_test_sink_last_pts(sink));
    gst_event_unref(sticky);
    gst_object_unref(pad);
    gst_object_unref(sink);
    EXPECT_GE(static_cast<double>(streamTime) / GST_SECOND, start - 0.05);

    // Only the rest of the media plays: the end comes after kVodSeconds - start of playing.
    const auto playing = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitForOut("End-Of-Stream reached.\n", kVodSeconds - start + 3.0));
    const double rest =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - playing).count();
    RecordProperty("end_after_apPlay_seconds", std::to_string(rest));
    EXPECT_LT(rest, kVodSeconds - start + 1.0);
    EXPECT_GT(rest, kVodSeconds - start - 1.0);
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(capture_->err(), "");
    std::printf("fraction %.2f: apPlay %.2f s, position %.3f, end %.2f s later\n", fraction,
                playSeconds, position, rest);
}

INSTANTIATE_TEST_SUITE_P(Vod, RtspStart, testing::ValuesIn(kStarts),
                         [](const testing::TestParamInfo<StartCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
