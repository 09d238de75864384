// ap-play with network URIs: it plays http, rtsp and udp URIs, shows "Buffering NN%" in its
// status line while a throttled stream fills its buffer and a radio station's title as it
// changes, and exits with the error category's status and one line of its own when the network
// fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ap_play_runner.h"
#include "config_servers.h"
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

// A throttled stream: the status line on a terminal says "Buffering NN%" with the percentage of
// the library's buffering events, and "Playing" again once the buffer is full. How many
// different percentages it shows depends on when GStreamer reports them against the line's four
// redraws a second: one at least. The percentage is shown once, there: the library's own
// progress lines ("Buffering ( NN% percent done)") are left out once the status line is shown,
// on a terminal of known size and of none (where the status line is drawn below the cursor),
// and the library's other lines stay whole rows. Through a pipe (a script's run) the library prints
// its progress itself, as before.
TEST(ApPlayNetwork, StatusLineShowsBuffering) {
    // Every status line ap-play drew, from its raw output: a reader starved by a loaded machine
    // can render several redraws at once and see only the last of them on the screen.
    const std::regex drawn(R"((Buffering (\d+)%|Playing)  0:00:0)");
    for (const int size : {24, 0}) {
        SCOPED_TRACE(size == 0 ? "a terminal of unknown size" : "a 24 x 100 terminal");
        Lighttpd http(100);
        ASSERT_TRUE(http.ok());
        std::vector<std::string> args = fakeSinks(true);
        args.push_back(http.url("n3.wav"));
        PtyRun run(args, size, size == 0 ? 0 : 100);
        std::vector<int> shown;
        bool playingAfterBuffering = false;
        const auto scan = [&] {
            shown.clear();
            playingAfterBuffering = false;
            const std::string &raw = run.raw();
            for (auto it = std::sregex_iterator(raw.begin(), raw.end(), drawn);
                 it != std::sregex_iterator(); ++it) {
                const std::smatch &match = *it;
                if (match[2].matched) {
                    const int percent = std::stoi(match[2].str());
                    if (shown.empty() || shown.back() != percent) shown.push_back(percent);
                } else if (!shown.empty()) {
                    playingAfterBuffering = true;
                }
            }
        };
        EXPECT_TRUE(run.waitFor(
            [&](const VtScreen &) {
                scan();
                return !shown.empty() && playingAfterBuffering;
            },
            12.0))
            << "buffering percentages drawn: " << shown.size() << ", playing after them: "
            << playingAfterBuffering << "\n" << run.screen().dump();
        const Exit exit = run.wait(15.0);
        EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
        ASSERT_FALSE(shown.empty());
        for (const int percent : shown) EXPECT_LT(percent, 100);
        // Once the status line is drawn, none of the library's progress: before it (while apPlay
        // starts the playback) the library's progress is all that shows the percentage.
        std::smatch first;
        ASSERT_TRUE(std::regex_search(run.raw(), first, drawn));
        const size_t statusFrom = static_cast<size_t>(first.position(0));
        EXPECT_EQ(run.raw().find("percent done)", statusFrom), std::string::npos)
            << "the library's progress was written beside the status line:\n" << run.raw();
        bool endOfStream = false;
        const std::regex progress(R"(Buffering \( *\d+% percent done\))");
        for (const std::string &line : run.screen().lines()) {
            endOfStream = endOfStream || line == "End-Of-Stream reached.";
            EXPECT_TRUE(line.empty() || std::regex_match(line, progress) ||
                        line == "End-Of-Stream reached." || line == "Free resources" ||
                        line == "Press k for the keys, q to stop." ||
                        line.rfind("This program is linked against GStreamer", 0) == 0)
                << "row '" << line << "' in\n" << run.screen().dump();
        }
        EXPECT_TRUE(endOfStream) << run.screen().dump();
    }
    // A script's run through a pipe: the library's lines as it prints them, progress included.
    Lighttpd http(100);
    ASSERT_TRUE(http.ok());
    std::vector<std::string> args = fakeSinks(true);
    args.push_back(http.url("n3.wav"));
    const PipeRun run = runApPlay(args, 20.0);
    ASSERT_TRUE(run.exit.exited) << describe(run.exit);
    EXPECT_EQ(run.exit.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Buffering (100% percent done)\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("End-Of-Stream reached.\n"), std::string::npos) << run.out;
}

// A throttled stream, scripted: status says "buffering NN%" while the library holds the stream
// for its buffer (it said "playing" before: the host's request), and "playing" while it plays.
// 100 kB/s cannot keep up with the WAV's 176 kB/s, so the playback stalls again and again; its
// state is read every half second for eight seconds.
TEST(ApPlayNetwork, ScriptedStatusTellsTheBufferingHold) {
    Lighttpd http(100);
    ASSERT_TRUE(http.ok());
    std::string commands;
    for (int i = 0; i < 16; ++i) commands += "wait 0.5; status; ";
    std::vector<std::string> args = fakeSinks(true);
    args.insert(args.end(), {"--timeout", "2", "--commands", commands + "stop", http.url("n6.wav")});
    const PipeRun run = runApPlay(args, 30.0);
    ASSERT_TRUE(run.exit.exited) << describe(run.exit);
    EXPECT_EQ(run.exit.code, 0) << run.out << run.err;
    int buffering = 0;
    int playing = 0;
    for (const std::string &line : splitLines(run.out)) {
        if (line.rfind("status: ", 0) != 0) continue;
        int percent = -1;
        if (std::sscanf(line.c_str(), "status: buffering %d%% ", &percent) == 1) {
            ++buffering;
            EXPECT_GE(percent, 0) << line;
            EXPECT_LT(percent, 100) << line;
        } else {
            EXPECT_EQ(line.rfind("status: playing ", 0), 0U) << line;
            ++playing;
        }
    }
    EXPECT_GT(buffering, 0) << run.out;
    EXPECT_EQ(buffering + playing, 16) << run.out;
}

// Internet radio: the status line shows the stream's title, and a new one within seconds of the
// station changing it.
TEST(ApPlayNetwork, StatusLineShowsTheStreamTitle) {
    IcecastServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(server.setStreamTitle("First Song"));
    std::vector<std::string> args = fakeSinks(true);
    args.push_back(server.url());
    PtyRun run(args, 24, 100);
    EXPECT_TRUE(run.waitFor(
        [](const VtScreen &s) {
            return s.bottomRow().rfind("Playing", 0) == 0 &&
                   s.bottomRow().find("  First Song") != std::string::npos;
        },
        10.0))
        << run.screen().dump();
    ASSERT_TRUE(server.setStreamTitle("Second Song"));
    EXPECT_TRUE(run.waitFor(
        [](const VtScreen &s) { return s.bottomRow().find("  Second Song") != std::string::npos; },
        8.0))
        << run.screen().dump();
    run.send("q");
    const Exit exit = run.wait(10.0);
    EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
}

// Network failures: the library's lines, then ap-play's one line with the error's category and
// GStreamer's message, and the category's exit status. Before the playback is ready ("could not
// play"), and once it plays (the server killed mid-stream: "the playback ... failed").
TEST(ApPlayNetwork, NetworkFailureExitsWithOneLine) {
    Lighttpd http;
    ASSERT_TRUE(http.ok());
    Lighttpd https(0, "", true);
    ASSERT_TRUE(https.ok());
    StatusServer status;
    ASSERT_TRUE(status.ok());
    const std::string refused = "http://127.0.0.1:" + std::to_string(freePort()) + "/n6.wav";
    const struct {
        std::string uri;
        std::string category;
        int code;
    } cases[] = {
        {http.url("missing.wav"), "not found: ", 3},
        {refused, "network: connection refused: ", 4},
        {"http://apcore-network-test.invalid/n6.wav", "network: host name not resolvable: ", 5},
        {https.url("n6.wav"), "security: certificate refused: ", 8},
        {status.url("403/n6.wav"), "not permitted: ", 12},
        {status.url("503/n6.wav"), "server error: ", 13},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = fakeSinks(false);
        args.insert(args.end(), {"--timeout", "2", c.uri});
        const PipeRun run = runApPlay(args, 20.0);
        ASSERT_TRUE(run.exit.exited) << c.uri << ": " << describe(run.exit);
        EXPECT_EQ(run.exit.code, c.code) << c.uri << "\n" << run.err;
        EXPECT_NE(run.err.find("Error received from element source: "), std::string::npos)
            << run.err;
        std::vector<std::string> own;
        for (const std::string &line : splitLines(run.err)) {
            if (line.rfind("ap-play:", 0) == 0) own.push_back(line);
        }
        ASSERT_EQ(own.size(), 1U) << run.err;
        const std::string head = "ap-play: could not play " + c.uri + ": " + c.category;
        EXPECT_EQ(own[0].rfind(head, 0), 0U) << own[0];
        EXPECT_GT(own[0].size(), head.size()) << own[0];  // GStreamer's message follows
    }

    // Killed while it plays: the connection is lost (a reset), and ap-play ends at once.
    auto throttled = std::make_unique<Lighttpd>(150);
    ASSERT_TRUE(throttled->ok());
    const std::string uri = throttled->url("n6.wav");
    std::vector<std::string> args = fakeSinks(true);
    args.insert(args.end(), {"--commands", "wait 0.5; status; wait 20", uri});
    PipeRun run;
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        throttled->process().kill();
    });
    run = runApPlay(args, 30.0);
    killer.join();
    ASSERT_TRUE(run.exit.exited) << describe(run.exit);
    EXPECT_EQ(run.exit.code, 6) << run.out << run.err;
    EXPECT_EQ(run.out.find("End-Of-Stream"), std::string::npos) << run.out;
    // It plays after half a second here; a machine slow enough to be still starting it after
    // 1.5 s says "could not play" instead.
    const std::string playing = "ap-play: the playback of " + uri + " failed: network: connection reset";
    const std::string starting = "ap-play: could not play " + uri + ": network: connection reset";
    int found = 0;
    for (const std::string &line : splitLines(run.err)) {
        found += line.rfind(playing, 0) == 0 || line.rfind(starting, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(found, 1) << run.err;
    if (hasLine(run.out, "wait 0.5: ok")) {
        EXPECT_TRUE(hasLine(run.out, "wait 20: interrupted (the playback failed)")) << run.out;
    }
    EXPECT_LT(run.seconds, 15.0);  // not the 20 s wait
}

}  // namespace
