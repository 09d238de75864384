// Live sources: RTSP from the test helper (GStreamer's RTSP server library) and MPEG-TS over UDP
// from ffmpeg. A live pipeline does not preroll; the library must still start, report the
// position, pause and resume, and stop it, and never pause it for buffering.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"
#include "support/harness.h"

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

enum class Source { RtspLive, Udp };

struct LiveCase {
    const char *name;
    Source source;
};

void PrintTo(const LiveCase &c, std::ostream *os) { *os << c.name; }

const LiveCase kLiveCases[] = {{"RtspLive", Source::RtspLive}, {"UdpMpegTs", Source::Udp}};

// The sender of one case, started by the fixture; an RTSP client plays after rtspsrc's 2 s
// jitter-buffer latency, the UDP stream at once.
class Live : public NetworkTest, public testing::WithParamInterface<LiveCase> {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        if (GetParam().source == Source::RtspLive) {
            if (std::string(APCORE_RTSP_HELPER).empty()) GTEST_SKIP() << "no RTSP server library";
            rtsp_ = std::make_unique<RtspServer>();
            ASSERT_TRUE(rtsp_->ok());
            uri_ = rtsp_->url("live");
        } else {
            udp_ = std::make_unique<UdpSender>();
            ASSERT_TRUE(udp_->ok());
            uri_ = udp_->uri();
        }
    }
    void TearDown() override {
        NetworkTest::TearDown();
        rtsp_.reset();
        udp_.reset();
    }
    // Plays the live stream and waits until its position moves.
    void startPlaying() {
        ASSERT_EQ(apPlay(uri_.c_str(), 0.5), 1);
        ASSERT_TRUE(waitUntil([] { return apGetPosition() > 0.2; }, 6.0)) << "no live data played";
        pipeline_ = runningPipeline();
        ASSERT_NE(pipeline_, nullptr);
    }
    bool advances(double seconds) {
        const double before = apGetPosition();
        sleepMs(static_cast<int>(seconds * 1000));
        return apGetPosition() > before + seconds / 2;
    }
    GstState pipelineState() {
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline_, &state, nullptr, 0);
        return state;
    }
    void releasePipeline() {
        if (pipeline_ != nullptr) gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }
    std::unique_ptr<RtspServer> rtsp_;
    std::unique_ptr<UdpSender> udp_;
    std::string uri_;
    GstElement *pipeline_ = nullptr;
};

// A live pipeline does not preroll: apPlay passes at once, the duration is unknown (the start
// fraction is ignored), and the position, pause, resume and stop work.
TEST_P(Live, PlaysPausesResumesAndStops) {
    const auto start = std::chrono::steady_clock::now();
    startPlaying();
    std::printf("first sound %.2f s after apPlay\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_DOUBLE_EQ(apGetDuration(), -0.000000001);
    EXPECT_TRUE(advances(0.4));
    ASSERT_EQ(apPause(0), 0);
    const double held = apGetPosition();
    sleepMs(400);
    EXPECT_NEAR(apGetPosition(), held, 0.02);
    EXPECT_EQ(pipelineState(), GST_STATE_PAUSED);
    ASSERT_EQ(apPause(1), 0);
    EXPECT_TRUE(waitUntil([&] { return apGetPosition() > held + 0.2; }, 4.0));
    releasePipeline();
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(capture_->err(), "");
    EXPECT_EQ(endCalls.load(), 0);
}

// GStreamer's rule: an application does not pause a live pipeline for buffering (its clock
// runs on and the data would be dropped). A BUFFERING report on the live pipeline (posted here
// on its bus, as a live source in buffering mode posts it) is printed, and the stream plays on.
TEST_P(Live, IsNeverPausedForBuffering) {
    startPlaying();
    gst_element_post_message(pipeline_, gst_message_new_buffering(GST_OBJECT(pipeline_), 0));
    EXPECT_TRUE(waitForOut("Buffering (  0% percent done)\r", 2.0));
    EXPECT_TRUE(advances(0.6)) << "the live stream stalled after a buffering report";
    EXPECT_EQ(pipelineState(), GST_STATE_PLAYING);
    gst_element_post_message(pipeline_, gst_message_new_buffering(GST_OBJECT(pipeline_), 100));
    EXPECT_TRUE(waitForOut("Buffering (100% percent done)\r\n", 2.0));
    EXPECT_TRUE(advances(0.4));
    // A host pause holds over a full buffer on a live pipeline too.
    ASSERT_EQ(apPause(0), 0);
    gst_element_post_message(pipeline_, gst_message_new_buffering(GST_OBJECT(pipeline_), 100));
    sleepMs(300);
    EXPECT_EQ(pipelineState(), GST_STATE_PAUSED);
    releasePipeline();
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
}

// A flushing seek on a paused live pipeline (RTSP on demand: rtspsrc is a live source) makes
// the sinks lose their preroll, which a live source cannot give back before PLAYING: the
// pipeline stays PAUSED with PAUSED pending. The gate must not wait for that preroll, or every
// gated call fails after its timeout, apPause(1) and apStop included (the soak found it: the
// host could neither resume nor stop such a playback; only the next apInit ended it). Whether
// the stream then plays on is rtspsrc's affair (in GStreamer 1.22 a bare playbin's does not
// either), so only the calls are checked.
struct PausedSeekCase {
    const char *name;
    bool rate;  // apRate(2.0), else apSeek(1.0)
};

void PrintTo(const PausedSeekCase &c, std::ostream *os) { *os << c.name; }

class LivePausedSeek : public NetworkTest, public testing::WithParamInterface<PausedSeekCase> {};

TEST_P(LivePausedSeek, LeavesTheGateOpen) {
    if (std::string(APCORE_RTSP_HELPER).empty()) GTEST_SKIP() << "no RTSP server library";
    RtspServer rtsp;
    ASSERT_TRUE(rtsp.ok());
    ASSERT_EQ(apPlay(rtsp.url("vod").c_str(), 0.0), 1);
    ASSERT_TRUE(waitUntil([] { return apGetPosition() > 0.2; }, 6.0)) << "no data played";
    ASSERT_EQ(apPause(0), 0);
    sleepMs(200);
    EXPECT_EQ(GetParam().rate ? apRate(2.0) : apSeek(1.0), 0);
    EXPECT_EQ(apPause(1), 0);
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(capture_->err(), "");
    EXPECT_EQ(endCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(RtspVod, LivePausedSeek,
                         testing::Values(PausedSeekCase{"Rate", true},
                                         PausedSeekCase{"Seek", false}),
                         [](const testing::TestParamInfo<PausedSeekCase> &param) {
                             return std::string(param.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Sources, Live, testing::ValuesIn(kLiveCases),
                         [](const testing::TestParamInfo<LiveCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
