// ap-play on a terminal: keys in raw mode, the status line at the bottom of the screen, the
// library's own lines kept whole, and the terminal given back on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "ap_play_runner.h"
#include "support/harness.h"
#include "support/media.h"

namespace {

constexpr int kRows = 24;
constexpr int kCols = 100;

std::vector<std::string> playArgs(const std::string &media, const std::vector<std::string> &more = {}) {
    std::vector<std::string> args = fakeSinks(true);
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(media);
    return args;
}

bool statusShown(const VtScreen &screen, const std::string &state) {
    return screen.bottomRow().rfind(state, 0) == 0;
}

bool hasRow(const VtScreen &screen, const std::string &text) {
    for (const std::string &line : screen.lines()) {
        if (line == text) return true;
    }
    return false;
}

// The position shown in the status line, in seconds (-1 when there is none).
double shownPosition(const VtScreen &screen) {
    int hours = 0;
    int minutes = 0;
    double seconds = 0.0;
    const std::string row = screen.bottomRow();
    if (row.size() < 9 || std::sscanf(row.c_str() + 9, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
        return -1.0;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// State, times, bar, rate, then the volume, the tracks and the title.
const std::regex kStatusLine(
    R"((Playing|Paused |Buffering|Buffering \d+%) +\d:\d\d:\d\d\.\d / \d:\d\d:\d\d\.\d +\[#*-*\] +-?[0-9.]+x( .*)?)");

// Every row on the screen (and scrolled off it) is one whole line of someone's: the library's,
// ap-play's own, or the status line on the bottom row. A line written into another shows up as
// a row that matches none of them.
void expectNoGarbledRows(const VtScreen &screen, const std::vector<std::regex> &allowed) {
    const std::vector<std::string> lines = screen.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.empty()) continue;
        bool known = std::regex_match(line, kStatusLine) &&
                     static_cast<int>(i) == static_cast<int>(lines.size()) - 1;
        for (const std::regex &pattern : allowed) known = known || std::regex_match(line, pattern);
        EXPECT_TRUE(known) << "row '" << line << "' in\n" << screen.dump();
    }
}

// The banner of the GStreamer this test runs on, as a pattern (its dots escaped, the screen row
// without the banner's trailing space).
std::regex bannerPattern() {
    std::string banner = gstBanner();
    while (!banner.empty() && banner.back() == ' ') banner.pop_back();
    std::string pattern;
    for (char c : banner) {
        if (c == '.' || c == '(' || c == ')') pattern += '\\';
        pattern += c;
    }
    return std::regex(pattern);
}

const std::vector<std::regex> kLibraryLines = {
    bannerPattern(),
    std::regex("End-Of-Stream reached\\."), std::regex("Free resources"),
    std::regex("Press k for the keys, q to stop\\.")};

std::vector<std::regex> plus(std::vector<std::regex> patterns, const std::vector<std::string> &more) {
    for (const std::string &pattern : more) patterns.emplace_back(pattern);
    return patterns;
}

// After the end: the terminal mode as before, no scrolling region left, no status line.
void expectTerminalGivenBack(const PtyRun &run) {
    EXPECT_TRUE(sameMode(run.mode(), run.initialMode()));
    EXPECT_TRUE(run.screen().regionIsWholeScreen()) << run.screen().dump();
    for (const std::string &line : run.screen().lines()) {
        EXPECT_FALSE(std::regex_match(line, kStatusLine)) << run.screen().dump();
    }
}

// Space, an arrow, ] and q, as a user presses them; what the screen shows after each.
TEST(ApPlayTerminal, KeysDriveThePlaybackAndTheScreenStaysWhole) {
    PtyRun run(playArgs(mediaPath("t10.webm")), kRows, kCols);
    ASSERT_TRUE(run.waitFor([](const VtScreen &s) { return statusShown(s, "Playing  0:00:0"); }, 5.0))
        << run.screen().dump();
    EXPECT_NE(run.screen().bottomRow().find("/ 0:00:10.0  ["), std::string::npos);
    EXPECT_NE(run.screen().bottomRow().find("]  1x"), std::string::npos) << run.screen().bottomRow();
    // Raw mode while it reads keys.
    const struct termios raw = run.mode();
    EXPECT_EQ(raw.c_lflag & static_cast<tcflag_t>(ICANON | ECHO), 0U);

    run.send("]");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "rate 1.5: ok") && s.bottomRow().find("1.5x") != std::string::npos;
    }, 3.0)) << run.screen().dump();

    run.send(" ");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "pause: ok") && statusShown(s, "Paused ");
    }, 3.0)) << run.screen().dump();

    // Right arrow: 5 s forward from where it was paused (key frames every second).
    const double before = shownPosition(run.screen());
    run.send("\033[C");
    EXPECT_TRUE(run.waitFor([before](const VtScreen &s) {
        return shownPosition(s) >= before + 4.0;
    }, 3.0)) << run.screen().dump();
    EXPECT_TRUE(statusShown(run.screen(), "Paused "));
    EXPECT_NE(run.screen().bottomRow().find("1.5x"), std::string::npos)  // the rate was kept
        << run.screen().bottomRow();

    run.send(" ");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "resume: ok") && statusShown(s, "Playing ");
    }, 3.0)) << run.screen().dump();

    run.send("q");
    const Exit exit = run.wait(5.0);
    ASSERT_TRUE(exit.exited) << describe(exit);
    EXPECT_EQ(exit.code, 0);
    EXPECT_TRUE(hasRow(run.screen(), "stop: ok")) << run.screen().dump();
    EXPECT_TRUE(hasRow(run.screen(), "Free resources")) << run.screen().dump();
    expectTerminalGivenBack(run);
    expectNoGarbledRows(run.screen(), plus(kLibraryLines, {"rate 1\\.5: ok", "pause: ok",
                                                           "seek [0-9.]+: ok", "resume: ok",
                                                           "stop: ok"}));
}

// The library prints "End-Of-Stream reached." and "Free resources" from its own thread while
// the status line is being redrawn: both stay whole rows.
TEST(ApPlayTerminal, EndOfStreamLinesStayWholeUnderTheStatusLine) {
    PtyRun run(playArgs(mediaPath("t3.webm")), kRows, kCols);
    ASSERT_TRUE(run.waitFor([](const VtScreen &s) { return statusShown(s, "Playing "); }, 5.0))
        << run.screen().dump();
    const Exit exit = run.wait(8.0);
    ASSERT_TRUE(exit.exited) << describe(exit);
    EXPECT_EQ(exit.code, 0);
    EXPECT_TRUE(hasRow(run.screen(), "End-Of-Stream reached.")) << run.screen().dump();
    EXPECT_TRUE(hasRow(run.screen(), "Free resources")) << run.screen().dump();
    expectTerminalGivenBack(run);
    expectNoGarbledRows(run.screen(), kLibraryLines);
}

struct WayOut {
    const char *name;
    std::string key;  // sent as keys, or empty
    int signal;       // sent as a signal, or 0
    bool exitsZero;   // else it ends by expectedSignal
    int expectedSignal;
};

void PrintTo(const WayOut &way, std::ostream *os) { *os << way.name; }

class ApPlayWayOut : public ::testing::TestWithParam<WayOut> {};

// Every way out stops the playback, waits for its teardown and gives the terminal back.
TEST_P(ApPlayWayOut, GivesTheTerminalBack) {
    const WayOut &way = GetParam();
    PtyRun run(playArgs(mediaPath("t10.webm")), kRows, kCols);
    ASSERT_TRUE(run.waitFor([](const VtScreen &s) { return statusShown(s, "Playing "); }, 5.0))
        << run.screen().dump();
    if (!way.key.empty()) run.send(way.key);
    if (way.signal != 0) run.signal(way.signal);
    const Exit exit = run.wait(5.0);
    if (way.exitsZero) {
        EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
    } else {
        EXPECT_TRUE(exit.signaled && exit.signal == way.expectedSignal) << describe(exit);
    }
    EXPECT_TRUE(hasRow(run.screen(), "stop: ok")) << run.screen().dump();
    EXPECT_TRUE(hasRow(run.screen(), "Free resources")) << run.screen().dump();
    expectTerminalGivenBack(run);
    expectNoGarbledRows(run.screen(),
                        plus(kLibraryLines, {"stop: ok", "ap-play: stopping on SIG[A-Z]+"}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ApPlayWayOut,
    ::testing::Values(WayOut{"q", "q", 0, true, 0}, WayOut{"Esc", "\033", 0, true, 0},
                      WayOut{"CtrlC", "\003", 0, false, SIGINT},
                      WayOut{"Sigterm", "", SIGTERM, false, SIGTERM},
                      WayOut{"Sighup", "", SIGHUP, false, SIGHUP}),
    [](const ::testing::TestParamInfo<WayOut> &way) { return std::string(way.param.name); });

// A terminal that reports no size: the status line is drawn on the row below the cursor, and
// the library's lines (from its own thread at the end) and ap-play's own still come out whole;
// no scrolling region is set.
TEST(ApPlayTerminal, TerminalOfUnknownSizeKeepsLinesWhole) {
    PtyRun run(playArgs(mediaPath("t3.webm")), 0, 0);
    const auto statusRow = [](const VtScreen &s) {
        for (const std::string &line : s.lines()) {
            if (std::regex_match(line, kStatusLine)) return true;
        }
        return false;
    };
    ASSERT_TRUE(run.waitFor(statusRow, 5.0)) << run.screen().dump();
    run.send(" ");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) { return hasRow(s, "pause: ok"); }, 3.0))
        << run.screen().dump();
    run.send(" ");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) { return hasRow(s, "resume: ok"); }, 3.0))
        << run.screen().dump();
    run.send("k");  // several lines at once
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) { return hasRow(s, "      q Esc       stop"); }, 3.0))
        << run.screen().dump();
    // The status line comes back below the key list at its next redraw.
    EXPECT_TRUE(run.waitFor(statusRow, 2.0)) << run.screen().dump();
    const Exit exit = run.wait(8.0);
    EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
    EXPECT_EQ(run.raw().find("\033[1;"), std::string::npos);  // no region was set
    EXPECT_TRUE(hasRow(run.screen(), "End-Of-Stream reached.")) << run.screen().dump();
    EXPECT_TRUE(hasRow(run.screen(), "Free resources")) << run.screen().dump();
    expectTerminalGivenBack(run);
    expectNoGarbledRows(run.screen(), plus(kLibraryLines, {"pause: ok", "resume: ok",
                                                           "keys: space       pause / resume",
                                                           " +Left Right  seek 5 s back / forward",
                                                           " +0 Home      seek to the start",
                                                           " +\\] \\[         faster / slower .*4\\)",
                                                           " +r           reverse the direction",
                                                           " +Up Down     volume up / down",
                                                           " +m           mute / unmute",
                                                           " +a           the next audio track",
                                                           " +s           subtitles on / off",
                                                           " +e           exact / key-unit seeks",
                                                           " +c           snapshot to ap-play-N\\.png",
                                                           " +n >         the next MEDIA",
                                                           " +b <         the previous MEDIA",
                                                           " +k           show the keys",
                                                           " +q Esc       stop"}));
}

// --quiet, and --commands (which replaces the keys): no status line, terminal mode untouched.
TEST(ApPlayTerminal, QuietScriptLeavesTheTerminalAlone) {
    PtyRun run(playArgs(mediaPath("t10.webm"), {"--quiet", "--commands", "wait 0.6; pause; stop"}),
               kRows, kCols);
    ASSERT_TRUE(run.waitFor([](const VtScreen &s) { return hasRow(s, "wait 0.6: ok"); }, 5.0))
        << run.screen().dump();
    EXPECT_TRUE(sameMode(run.mode(), run.initialMode()));  // keys are not read
    const Exit exit = run.wait(5.0);
    EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
    EXPECT_EQ(run.raw().find("Playing"), std::string::npos);
    EXPECT_EQ(run.raw().find("\0337"), std::string::npos);
    EXPECT_TRUE(hasRow(run.screen(), "pause: ok"));
    EXPECT_TRUE(hasRow(run.screen(), "stop: ok"));
}

int rowsStartingWith(const VtScreen &screen, const std::string &text) {
    int count = 0;
    for (const std::string &line : screen.lines()) count += line.rfind(text, 0) == 0 ? 1 : 0;
    return count;
}

// Several MEDIA: n (and >) plays the next, b (and <) the previous; b on the first is refused;
// q stops all of them. Keys stay in raw mode from one MEDIA to the next.
TEST(ApPlayTerminal, NextAndPreviousKeysMoveThroughTheMedia) {
    const std::string first = mediaPath("t10.webm");
    const std::string second = mediaPath("t10.ogg");
    PtyRun run(playArgs(second, {first}), kRows, kCols);  // the options, first, then second
    ASSERT_TRUE(run.waitFor([](const VtScreen &s) { return statusShown(s, "Playing "); }, 5.0))
        << run.screen().dump();
    run.send("b");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "prev: failed (this is the first MEDIA)");
    }, 3.0)) << run.screen().dump();
    run.send("n");
    EXPECT_TRUE(run.waitFor([&](const VtScreen &s) {
        return hasRow(s, "next: ok") && hasRow(s, "media 2/2: " + second) &&
               statusShown(s, "Playing ");
    }, 5.0)) << run.screen().dump();
    EXPECT_EQ(run.mode().c_lflag & static_cast<tcflag_t>(ICANON | ECHO), 0U);
    run.send("<");
    EXPECT_TRUE(run.waitFor([&](const VtScreen &s) {
        return hasRow(s, "prev: ok") && rowsStartingWith(s, "media 1/2: ") == 2 &&
               statusShown(s, "Playing ");
    }, 5.0)) << run.screen().dump();
    run.send("q");
    const Exit exit = run.wait(5.0);
    ASSERT_TRUE(exit.exited) << describe(exit);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(rowsStartingWith(run.screen(), "media 2/2: "), 1) << run.screen().dump();
    EXPECT_TRUE(hasRow(run.screen(), "stop: ok")) << run.screen().dump();
    expectTerminalGivenBack(run);
    expectNoGarbledRows(run.screen(),
                        plus(kLibraryLines, {"media [12]/2: .*", "next: ok", "prev: ok",
                                             "prev: failed \\(this is the first MEDIA\\)",
                                             "stop: ok"}));
}

// The volume keys, mute, the next audio track and subtitles off, each shown in the status line;
// e switches to exact seeks and c writes a snapshot into the working folder.
TEST(ApPlayTerminal, VolumeTrackAndSnapshotKeys) {
    TempDir dir;
    PtyRun run(playArgs(std::string(AP_PLAY_MEDIA_DIR) + "/tracks.mkv"), kRows, kCols, dir.path());
    ASSERT_TRUE(run.waitFor([](const VtScreen &s) {
        return statusShown(s, "Playing ") &&
               s.bottomRow().find("1x  vol 100%  audio 1/2 en  sub 1/2 en") != std::string::npos;
    }, 5.0)) << run.screen().dump();
    run.send("\033[B");  // Down
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "volume 0.9: ok") && s.bottomRow().find("vol 90%") != std::string::npos;
    }, 3.0)) << run.screen().dump();
    run.send("\033[A\033[A");  // Up twice: the second stops at 1
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "volume 1: ok") && hasRow(s, "volume: already at 1") &&
               s.bottomRow().find("vol 100%") != std::string::npos;
    }, 3.0)) << run.screen().dump();
    run.send("m");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "mute on: ok") && s.bottomRow().find("1x  muted") != std::string::npos;
    }, 3.0)) << run.screen().dump();
    run.send("a");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "track audio next: ok (2/2 de)") &&
               s.bottomRow().find("audio 2/2 de") != std::string::npos;
    }, 3.0)) << run.screen().dump();
    run.send("s");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return hasRow(s, "subtitles off: ok") && s.bottomRow().find("sub off") != std::string::npos;
    }, 3.0)) << run.screen().dump();
    run.send("e");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) { return hasRow(s, "seek-mode exact: ok"); }, 3.0))
        << run.screen().dump();
    run.send("c");
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) { return hasRow(s, "snapshot ap-play-1.png: ok"); },
                            3.0))
        << run.screen().dump();
    run.send("q");
    const Exit exit = run.wait(5.0);
    EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
    EXPECT_EQ(access(dir.file("ap-play-1.png").c_str(), R_OK), 0);
    expectTerminalGivenBack(run);
}

// The title from the media's tags, at the end of the status line.
TEST(ApPlayTerminal, StatusLineShowsTheTitle) {
    PtyRun run(playArgs(std::string(AP_PLAY_MEDIA_DIR) + "/titled.ogg"), kRows, kCols);
    EXPECT_TRUE(run.waitFor([](const VtScreen &s) {
        return statusShown(s, "Playing ") && s.bottomRow().find("  Evening Tone") != std::string::npos;
    }, 3.0)) << run.screen().dump();
    const Exit exit = run.wait(5.0);
    EXPECT_TRUE(exit.exited && exit.code == 0) << describe(exit);
    expectTerminalGivenBack(run);
}

}  // namespace
