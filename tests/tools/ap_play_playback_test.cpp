// ap-play playing real media through the library: to the end of the stream, through a
// --commands script, with the options applied once ready, and a playback that is lost
// (a failed gate) told apart from one that ended.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ap_play_runner.h"
#include "http_server.h"
#include "support/harness.h"
#include "support/media.h"

namespace {

const std::string kBanner = gstBanner();

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The seconds in a "H:MM:SS.t" time.
double secondsOf(const std::string &clock) {
    int hours = 0;
    int minutes = 0;
    double seconds = 0.0;
    if (std::sscanf(clock.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) return -1.0;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// The position in a "status: STATE H:MM:SS.t / ..." line.
double statusPosition(const std::string &line) {
    const size_t space = line.find(' ', 8);
    return space == std::string::npos ? -1.0 : secondsOf(line.substr(space + 1));
}

std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &line : splitLines(text)) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
}

// End of stream: the library's lines in order, each once, nothing on standard error, exit 0.
// Without clock sync the 3 s file ends within the gate's first poll: the end is reported on the
// playback thread meanwhile, and that too is an end, not a failure. A call that ap-play made
// while the stream was ending may then fail its gate with the library's own line.
TEST(ApPlayPlayback, EndOfStreamExitsZero) {
    for (const bool sync : {true, false}) {
        const PipeRun run =
            runApPlay(with(fakeSinks(sync), {"--timeout", "1", mediaPath("t3.ogg")}));
        ASSERT_TRUE(run.exit.exited) << describe(run.exit);
        EXPECT_EQ(run.exit.code, 0) << "sync " << sync << "\n" << run.out << run.err;
        if (sync) {
            EXPECT_EQ(run.err, "");
        } else {
            const std::vector<std::string> gateLines = {
                "Pause error.", "Seek error.",           "Rate error.",
                "Stop error.",  "Query position error.", "Query duration error."};
            for (const std::string &line : splitLines(run.err)) {
                EXPECT_NE(std::find(gateLines.begin(), gateLines.end(), line), gateLines.end())
                    << "sync 0: " << run.err;
            }
        }
        const std::vector<std::string> lines = splitLines(run.out);
        if (sync) {
            // apPlay returned at preroll: the first banner, the end, the teardown, and the
            // banner of the apInit that waited for that teardown.
            const std::vector<std::string> expected = {kBanner, "End-Of-Stream reached.",
                                                       "Free resources", kBanner};
            EXPECT_EQ(lines, expected);
            EXPECT_GT(run.seconds, 2.5);  // it played in real time
        } else {
            EXPECT_EQ(countLine(run.out, "End-Of-Stream reached."), 1) << run.out;
            EXPECT_EQ(countLine(run.out, "Free resources"), 1) << run.out;
        }
    }
}

// The script from the README, with status lines to see what each command did.
TEST(ApPlayPlayback, CommandsDriveTheTransport) {
    const PipeRun run = runApPlay(with(
        fakeSinks(true),
        {"--commands",
         "wait 0.5; pause; wait 0.3; status; resume; seek 2.0; status; rate 2; wait 0.2; status; "
         "rate -1; wait 0.3; status; stop",
         mediaPath("t3.webm")}));
    ASSERT_TRUE(run.exit.exited) << describe(run.exit);
    EXPECT_EQ(run.exit.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("End-Of-Stream"), std::string::npos);
    EXPECT_EQ(countLine(run.out, "Free resources"), 1);

    std::vector<std::string> results;
    for (const std::string &line : splitLines(run.out)) {
        if (line.find(": ") != std::string::npos && line.rfind("status: ", 0) != 0) {
            results.push_back(line);
        }
    }
    const std::vector<std::string> expected = {
        "wait 0.5: ok", "pause: ok",  "wait 0.3: ok",  "resume: ok", "seek 2.0: ok",
        "rate 2: ok",   "wait 0.2: ok", "rate -1: ok", "wait 0.3: ok", "stop: ok"};
    EXPECT_EQ(results, expected) << run.out;

    const std::vector<std::string> status = linesStartingWith(run.out, "status: ");
    ASSERT_EQ(status.size(), 4U) << run.out;
    // Paused after about 0.5 s: the position stands still there.
    EXPECT_EQ(status[0].rfind("status: paused ", 0), 0U) << status[0];
    EXPECT_NEAR(statusPosition(status[0]), 0.5, 0.3) << status[0];
    // After the seek to 2.0 (a key frame every second).
    EXPECT_EQ(status[1].rfind("status: playing ", 0), 0U) << status[1];
    EXPECT_NEAR(statusPosition(status[1]), 2.0, 0.3) << status[1];
    EXPECT_NE(status[1].find("/ 0:00:03.0, rate 1"), std::string::npos) << status[1];
    EXPECT_NE(status[2].find(", rate 2"), std::string::npos) << status[2];
    // In reverse the position goes down.
    EXPECT_NE(status[3].find(", rate -1"), std::string::npos) << status[3];
    EXPECT_LT(statusPosition(status[3]), statusPosition(status[2])) << run.out;
}

// A command the media refuses is reported and the script goes on; the playback is not lost.
TEST(ApPlayPlayback, RefusedCommandIsReportedAndPlaybackGoesOn) {
    const PipeRun run = runApPlay(
        with(fakeSinks(true), {"--commands", "rate -1; status; stop", mediaPath("t3.wav")}));
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.code, 0) << run.out << run.err;
    EXPECT_TRUE(hasLine(run.out, "rate -1: failed")) << run.out;
    const std::vector<std::string> status = linesStartingWith(run.out, "status: ");
    ASSERT_EQ(status.size(), 1U) << run.out;
    EXPECT_NE(status[0].find("status: playing "), std::string::npos);
    EXPECT_NE(status[0].find(", rate 1"), std::string::npos) << status[0];
    EXPECT_TRUE(hasLine(run.out, "stop: ok")) << run.out;
    EXPECT_TRUE(hasLine(run.err, "Rate error.")) << run.err;
}

// The stream ends in the middle of a wait: the script stops there, each command left says so,
// and ap-play exits 0 at once (the start fraction put the playback near the end).
TEST(ApPlayPlayback, EndOfStreamDuringTheScript) {
    const PipeRun run = runApPlay(with(
        fakeSinks(true), {"--start", "0.8", "--commands", "wait 5; pause", mediaPath("t3.ogg")}));
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.code, 0) << run.out << run.err;
    EXPECT_TRUE(hasLine(run.out, "End-Of-Stream reached."));
    EXPECT_TRUE(hasLine(run.out, "wait 5: interrupted (the playback has ended)")) << run.out;
    EXPECT_TRUE(hasLine(run.out, "pause: skipped (the playback has ended)")) << run.out;
    // 0.6 s of media left: the 5 s wait was cut short (the margin covers a start under TSan in
    // process mode, which starts a player process too)
    EXPECT_LT(run.seconds, 4.5);
}

// --seek and --rate are applied once the playback is ready, and reported like commands.
TEST(ApPlayPlayback, SeekAndRateOptionsApplyOnceReady) {
    const PipeRun run =
        runApPlay(with(fakeSinks(true), {"--seek", "2", "--rate", "0.5", "--commands",
                                         "status; stop", mediaPath("t3.webm")}));
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.code, 0) << run.out << run.err;
    EXPECT_TRUE(hasLine(run.out, "seek 2: ok")) << run.out;
    EXPECT_TRUE(hasLine(run.out, "rate 0.5: ok")) << run.out;
    const std::vector<std::string> status = linesStartingWith(run.out, "status: ");
    ASSERT_EQ(status.size(), 1U) << run.out;
    EXPECT_NEAR(statusPosition(status[0]), 2.0, 0.3) << status[0];
    EXPECT_NE(status[0].find(", rate 0.5"), std::string::npos) << status[0];
}

// A relative path with characters that a URI must escape plays from the working directory.
TEST(ApPlayPlayback, RelativePathsBecomeFileUris) {
    const char *tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/ap-play-test-XXXXXX";
    ASSERT_NE(mkdtemp(&dirTemplate[0]), nullptr);
    const std::string dir = dirTemplate;
    const std::string name = "a b%#?.ogg";
    {
        std::ifstream in(mediaPath("t3.ogg"), std::ios::binary);
        std::ofstream out(dir + "/" + name, std::ios::binary);
        out << in.rdbuf();
    }
    const PipeRun run = runApPlay(with(fakeSinks(false), {"--timeout", "1", name}), 20.0, "", 0, dir);
    EXPECT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.code, 0) << run.out << run.err;
    EXPECT_EQ(countLine(run.out, "End-Of-Stream reached."), 1) << run.out << run.err;
    std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// SIGTERM: the playback is stopped and its teardown awaited, then ap-play ends by SIGTERM.
TEST(ApPlayPlayback, SigtermStopsCleanlyThenEndsBySigterm) {
    const PipeRun run = runApPlay(with(fakeSinks(true), {"--commands", "wait 0.3; status",
                                                         mediaPath("t10.webm")}),
                                  20.0, "status: ", SIGTERM);
    EXPECT_TRUE(run.exit.signaled) << describe(run.exit);
    EXPECT_EQ(run.exit.signal, SIGTERM);
    EXPECT_TRUE(hasLine(run.err, "ap-play: stopping on SIGTERM")) << run.err;
    EXPECT_TRUE(hasLine(run.out, "stop: ok")) << run.out;
    EXPECT_EQ(countLine(run.out, "Free resources"), 1) << run.out;
    EXPECT_LT(run.seconds, 5.0);
}

// A gated call that times out during the playback calls onPlaybackEnd on ap-play's own thread.
// That is not the end of the stream: here a seek makes the HTTP source fail after the pipeline
// lost its preroll (the server answers 404), the next call meets the closed gate, and ap-play
// reports the playback as failed, with the library's error category (for a source that had
// data flowing, a lost connection), GStreamer's message and that category's status, instead of
// finished.
TEST(ApPlayPlayback, GateTimeoutIsNotTakenForTheEnd) {
    gst_init(nullptr, nullptr);
    GstElementFactory *http = gst_element_factory_find("souphttpsrc");
    if (http == nullptr) GTEST_SKIP() << "no souphttpsrc here";
    gst_object_unref(http);
    // 10 s of 44.1 kHz stereo S16 is 176400 bytes a second: refuse what lies past 2 s.
    HttpServer server(mediaPath("t10.wav"), "audio/x-wav", 44 + 2 * 176400);
    const std::string url = server.url("t10.wav");
    // 1 s natively; longer under the sanitizers and emulation, where the HTTP start can take
    // more than a second.
    const std::string gate = std::to_string(readyTimeout(1));
    const PipeRun run = runApPlay(
        {"--audio-sink", "fakesink", "--audio-prop", "sync=1", "--timeout", gate, "--commands",
         "wait 0.3; status; seek 5; status; stop", url});
    ASSERT_TRUE(run.exit.exited) << describe(run.exit);
    EXPECT_EQ(linesStartingWith(run.out, "status: playing ").size(), 1U) << run.out;
    EXPECT_TRUE(hasLine(run.out, "seek 5: ok")) << run.out;
    // The status after the seek meets the closed gate, or finds the failure already reported.
    EXPECT_TRUE(hasLine(run.out, "status: failed (no ready playback within " + gate + " s)") ||
                hasLine(run.out, "status: skipped (the playback has ended)"))
        << run.out;
    EXPECT_TRUE(hasLine(run.out, "stop: skipped (the playback is lost)") ||
                hasLine(run.out, "stop: skipped (the playback failed)"))
        << run.out;
    EXPECT_EQ(run.out.find("End-Of-Stream"), std::string::npos) << run.out;
    EXPECT_EQ(countLine(run.out, "Free resources"), 1) << run.out;
    const std::vector<std::string> own = linesStartingWith(run.err, "ap-play: ");
    ASSERT_EQ(own.size(), 1U) << run.err;
    const std::string head = "ap-play: the playback of " + url + " failed: ";
    ASSERT_EQ(own[0].rfind(head, 0), 0U) << run.err;
    const std::string rest = own[0].substr(head.size());
    EXPECT_TRUE(rest.rfind("network: connection reset: ", 0) == 0 || rest.rfind("not found: ", 0) == 0)
        << own[0];
    EXPECT_NE(rest.find("Not Found"), std::string::npos) << own[0];  // GStreamer's message
    EXPECT_EQ(run.exit.code, documentedStatus(rest)) << own[0];
}

}  // namespace
