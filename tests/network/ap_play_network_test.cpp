// ap-play with network URIs: it plays http, rtsp and udp URIs, shows "Buffering" in its status
// line while a throttled stream waits for data, and exits 1 with one line of its own when the
// network fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ap_play_runner.h"
#include "servers.h"

namespace {

// One stream per scheme; each runs a short script and stops.
TEST(ApPlayNetwork, PlaysHttpRtspAndUdpUris) {
    Lighttpd http;
    ASSERT_TRUE(http.ok());
    UdpSender udp;
    ASSERT_TRUE(udp.ok());
    std::vector<std::string> uris = {http.url("n6.wav"), udp.uri()};
    std::unique_ptr<RtspServer> rtsp;
    if (!std::string(APCORE_RTSP_HELPER).empty()) {
        rtsp = std::make_unique<RtspServer>();
        ASSERT_TRUE(rtsp->ok());
        uris.push_back(rtsp->url("live"));
    }
    for (const std::string &uri : uris) {
        std::vector<std::string> args = fakeSinks(true);
        // An RTSP client plays after its 2 s jitter-buffer latency.
        args.insert(args.end(), {"--timeout", "2", "--commands",
                                 "wait 3; status; pause; resume; stop", uri});
        const PipeRun run = runApPlay(args, 20.0);
        ASSERT_TRUE(run.exit.exited) << uri << ": " << describe(run.exit);
        EXPECT_EQ(run.exit.code, 0) << uri << "\n" << run.out << run.err;
        EXPECT_TRUE(hasLine(run.out, "pause: ok")) << uri << "\n" << run.out;
        EXPECT_TRUE(hasLine(run.out, "stop: ok")) << uri << "\n" << run.out;
        EXPECT_EQ(countLine(run.out, "Free resources"), 1) << uri << "\n" << run.out;
        // The status line after three seconds: playing, the position moved.
        EXPECT_NE(run.out.find("status: playing 0:00:0"), std::string::npos) << uri << run.out;
        EXPECT_EQ(run.out.find("status: playing 0:00:00.0"), std::string::npos) << uri << run.out;
    }
}

// A throttled stream: the status line on a terminal says "Buffering" while the position stands
// still, and "Playing" again once it moves.
TEST(ApPlayNetwork, StatusLineShowsBuffering) {
    Lighttpd http(100);
    ASSERT_TRUE(http.ok());
    std::vector<std::string> args = fakeSinks(true);
    args.push_back(http.url("n3.wav"));
    PtyRun run(args, 24, 100);
    EXPECT_TRUE(run.waitFor(
        [](const VtScreen &s) { return s.bottomRow().find("Buffering  0:00:0") == 0; }, 8.0))
        << run.screen().dump();
    EXPECT_TRUE(run.waitFor(
        [](const VtScreen &s) { return s.bottomRow().find("Playing  0:00:0") == 0; }, 8.0))
        << run.screen().dump();
    run.send("q");
    const Exit exit = run.wait(10.0);
    EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
}

// Network failures: the library's lines, then ap-play's one line, exit 1.
TEST(ApPlayNetwork, NetworkFailureExitsWithOneLine) {
    Lighttpd http;
    ASSERT_TRUE(http.ok());
    const std::string refused = "http://127.0.0.1:" + std::to_string(freePort()) + "/n6.wav";
    for (const std::string &uri : {http.url("missing.wav"), refused,
                                   std::string("http://apcore-network-test.invalid/n6.wav")}) {
        std::vector<std::string> args = fakeSinks(false);
        args.insert(args.end(), {"--timeout", "2", uri});
        const PipeRun run = runApPlay(args, 20.0);
        ASSERT_TRUE(run.exit.exited) << uri << ": " << describe(run.exit);
        EXPECT_EQ(run.exit.code, 1) << uri;
        EXPECT_NE(run.err.find("Error received from element source: "), std::string::npos)
            << run.err;
        const std::string prefix = "ap-play: could not play " + uri;
        EXPECT_TRUE(hasLine(run.err, prefix + " (the playback failed)") ||
                    hasLine(run.err, prefix + " (no ready playback within 2 s)"))
            << run.err;
        int own = 0;
        for (const std::string &line : splitLines(run.err)) own += line.rfind("ap-play:", 0) == 0;
        EXPECT_EQ(own, 1) << run.err;
    }
}

}  // namespace
