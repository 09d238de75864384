// Adaptive streaming over HTTP: HLS (a VOD playlist and a live sliding window that ffmpeg
// writes while the test plays) and DASH (VOD), segments made by ffmpeg and served by lighttpd.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"
#include "support/event_log.h"
#include "support/harness.h"

namespace {

int requests(const Lighttpd &server, const std::string &path) {
    int count = 0;
    for (const std::string &line : server.requests())
        if (line.find("GET /" + path + " ") != std::string::npos) ++count;
    return count;
}
bool requested(const Lighttpd &server, const std::string &path) {
    return requests(server, path) > 0;
}

struct VodCase {
    const char *name;
    const char *manifest;
    const char *segmentAtThree;  // the segment that holds 3.0 s
};

void PrintTo(const VodCase &c, std::ostream *os) { *os << c.name; }

const VodCase kVod[] = {{"Hls", "hls/vod.m3u8", "hls/seg03.ts"},
                        {"Dash", "dash/vod.mpd", "dash/chunk-stream1-00004.m4s"}};

class AdaptiveVod : public NetworkTest, public testing::WithParamInterface<VodCase> {};

// A VOD presentation: its duration, a seek that fetches the segment of the target (again: the
// demuxer reads ahead of the playback), and the end.
TEST_P(AdaptiveVod, PlaysSeeksAndEnds) {
    const VodCase &c = GetParam();
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url(c.manifest).c_str(), 0.0), 1);
    const double duration = apGetDuration();
    EXPECT_GE(duration, 5.9);
    EXPECT_LE(duration, 6.1);
    ASSERT_TRUE(waitUntil([] { return apGetPosition() > 0.2; }, 3.0));
    const int before = requests(server, c.segmentAtThree);
    ASSERT_EQ(apSeek(3.0), 0);
    EXPECT_TRUE(waitUntil([] { return apGetPosition() >= 2.9; }, 3.0)) << apGetPosition();
    EXPECT_GT(requests(server, c.segmentAtThree), before);
    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 6.0));
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_EQ(capture_->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Vod, AdaptiveVod, testing::ValuesIn(kVod),
                         [](const testing::TestParamInfo<VodCase> &param) {
                             return std::string(param.param.name);
                         });

// A live HLS playlist: ffmpeg encodes in real time into a sliding window of three one-second
// segments (older ones deleted) while lighttpd serves the folder. The duration is unknown, the
// start fraction is ignored, and the playback goes on past the window it started with.
TEST(AdaptiveLive, HlsPlaysOnWhileSegmentsAppear) {
    testElementsInit();
    const std::string dir = makePrivateDir("hlslive");
    ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start(
        {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
         "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100", "-c:v", "libx264", "-preset", "ultrafast", "-g",
         "25", "-keyint_min", "25", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac",
         "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_list_size", "3", "-hls_flags",
         "delete_segments", dir + "/live.m3u8"},
        dir + "/ffmpeg.log"));
    {
        Lighttpd server(0, dir);
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(waitUntil(
            [&] { return readFile(dir + "/live.m3u8").find("live2.ts") != std::string::npos; },
            8.0))
            << "ffmpeg listed no third segment within 8 s: it is " << ffmpeg.ended()
            << logTail(dir + "/ffmpeg.log");
        StdCapture capture;
        apInit(&kCountingCallbacks, networkGate());
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
        ASSERT_EQ(apPlay(server.url("live.m3u8").c_str(), 0.5), 1);
        EXPECT_DOUBLE_EQ(apGetDuration(), -0.000000001);
        EXPECT_LT(apGetPosition(), 1.0) << "the start fraction moved a live playlist";
        // Beyond the three seconds listed when the playback began.
        EXPECT_TRUE(waitUntil([] { return apGetPosition() > 4.0; }, 8.0)) << apGetPosition();
        EXPECT_TRUE(requested(server, "live6.ts"));
        EXPECT_EQ(apStop(), 0);
        EXPECT_TRUE(waitUntil([&] { return capture.out().find("Free resources") != std::string::npos; },
                              3.0));
        finishPlayback(networkGate());
        capture.stop();
        EXPECT_EQ(capture.err(), "");
    }
    ffmpeg.stop();
    removePrivateDir(dir);
}

// Two variants of one presentation that differ only in the bandwidth the master playlist
// declares. The demuxer starts on the first listed, the lower one, measures the loopback server
// and moves up: "variant-bitrate" tells the lower one from the first preroll on (unless the
// switch came before it) and then the higher one, once the demuxer asks for its playlist, and a
// TAGS event names it. A media playlist alone has no variants.
TEST_F(AdaptiveVod, VariantBitrateIsTheVariantThatPlays) {
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    EventLog log;
    ASSERT_EQ(apPlay(server.url("hls/master.m3u8").c_str(), 0.0), 1);
    const auto value = [](const char *name) {
        char text[32];
        return apGetMediaInfo(name, text, sizeof text) > 0 ? std::string(text) : std::string();
    };
    const std::string first = value("variant-bitrate");
    EXPECT_TRUE(first == "150000" || first == "4000000") << first << "\n" << log.describe();
    EXPECT_TRUE(requested(server, "hls/vod.m3u8"));
    EXPECT_TRUE(waitUntil([&] { return value("variant-bitrate") == "4000000"; }, 2.0 * networkGate()))
        << value("variant-bitrate") << "\n" << log.describe();
    EXPECT_TRUE(requested(server, "hls/vod-high.m3u8"));
    EXPECT_TRUE(log.waitFor(
        [](const RecordedEvent &e) {
            for (const std::string &name : e.changed)
                if (name == "variant-bitrate") return true;
            return false;
        },
        1.0))
        << log.describe();
    char seekable[8];
    EXPECT_EQ(apGetMediaInfo("seekable", seekable, sizeof seekable), 1) << log.describe();
    EXPECT_EQ(value("live"), "0");
    EXPECT_EQ(value("width"), "160");
    // decodebin's queues behind the demuxers hold some of the presentation ahead (less than a
    // segment right after the switch to the other variant).
    EXPECT_TRUE(waitUntil([&] { return std::atof(value("buffered-seconds").c_str()) > 0.1; }, 1.0))
        << value("buffered-seconds");
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
    finishPlayback(networkGate());

    apInit(&kCountingCallbacks, networkGate());
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apPlay(server.url("hls/vod.m3u8").c_str(), 0.0), 1);
    ASSERT_TRUE(waitUntil([&] { return !value("video-codec").empty(); }, 1.0));
    char text[32];
    EXPECT_EQ(apGetMediaInfo("variant-bitrate", text, sizeof text), -2) << text;
}

// A garbled segment (random bytes in place of the third one): the MPEG-TS demuxer skips what it
// cannot read and the presentation plays on to its end, with no error.
TEST_F(AdaptiveVod, GarbledSegmentIsSkipped) {
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url("hlsbad/vod.m3u8").c_str(), 0.0), 1);
    EXPECT_TRUE(waitUntil([] { return apGetPosition() > 3.0; }, 6.0)) << apGetPosition();
    EXPECT_TRUE(requested(server, "hlsbad/seg02.ts"));
    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 8.0));
    EXPECT_EQ(capture_->err(), "");
}

}  // namespace
