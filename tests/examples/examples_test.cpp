// The example hosts (examples/), as a developer uses them: each folder copied into a private one,
// built there against this build tree the way its README says (pkg-config with
// PKG_CONFIG_PATH=<build>, CMake with apcore_DIR=<build>), and run on the suite's media with
// fakesinks that follow the clock (the X window host on an Xvfb of the test's own). An example
// that the interface leaves behind fails to build, fails, or prints something else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/servers.h"
#include "support/media.h"

namespace {

namespace fs = std::filesystem;

std::string media(const std::string &name) { return "file://" + mediaPath(name); }

int countOf(const std::string &text, const std::string &line) {
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// A copy of examples/NAME in a private folder, built and run there.
class Example {
public:
    explicit Example(const std::string &name) : dir_(dir.path() + "/" + name) {
        std::error_code error;
        fs::copy(std::string(APCORE_EXAMPLES_DIR) + "/" + name, dir_, fs::copy_options::recursive,
                 error);
        copied_ = !error;
    }
    devices::PrivateDir dir;
    const std::string &path() const { return dir_; }
    bool copied() const { return copied_; }

    // Runs argv (in the environment of the test plus env) to its end; its exit status, and its
    // output in out().
    int run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
            double seconds = 30.0) {
        const std::string log = dir.path() + "/run.log";
        const int status = devices::runProgram(argv, env, log, seconds);
        out_ = devices::readFile(log);
        return status;
    }
    const std::string &out() const { return out_; }

    // make in the copy, against the build tree through pkg-config.
    int make() {
        const std::string flags = std::string("-O2 -Wall -Wextra -Werror ") + APCORE_HOST_FLAGS;
        return run({APCORE_GNU_MAKE, "-C", dir_, std::string("PKG_CONFIG_PATH=") + APCORE_BUILD_DIR,
                    std::string("PKG_CONFIG=") + APCORE_PKG_CONFIG,
                    std::string("CC=") + APCORE_C_COMPILER, "CFLAGS=" + flags,
                    std::string("LDFLAGS=") + APCORE_HOST_FLAGS},
                   {}, 120.0);
    }

    // cmake configure and build in the copy, against the build tree's CMake package.
    int cmake() {
        const std::string flags = std::string("-Wall -Wextra -Werror ") + APCORE_HOST_FLAGS;
        std::vector<std::string> configure = {APCORE_CMAKE, "-S", dir_, "-B", dir_ + "/build",
                                              "-G", APCORE_CMAKE_GENERATOR,
                                              std::string("-Dapcore_DIR=") + APCORE_BUILD_DIR,
                                              std::string("-DCMAKE_C_COMPILER=") + APCORE_C_COMPILER,
                                              "-DCMAKE_C_FLAGS=" + flags,
                                              std::string("-DCMAKE_EXE_LINKER_FLAGS=") + APCORE_HOST_FLAGS};
        if (std::string(APCORE_CMAKE_MAKE_PROGRAM) != "") {
            configure.push_back(std::string("-DCMAKE_MAKE_PROGRAM=") + APCORE_CMAKE_MAKE_PROGRAM);
        }
        const int configured = run(configure, {}, 120.0);
        if (configured != 0) return configured;
        return run({APCORE_CMAKE, "--build", dir_ + "/build"}, {}, 120.0);
    }

private:
    std::string dir_;
    bool copied_ = false;
    std::string out_;
};

#define SKIP_WITHOUT_MAKE()                                                     \
    if (std::string(APCORE_GNU_MAKE).empty()) GTEST_SKIP() << "no make found"

// The README's host: it plays, seeks, pauses, resumes and stops a WAV file (a 10 s one: it stops
// 1.2 s after its seek to the middle, long before the end).
TEST(Examples, Minimal) {
    SKIP_WITHOUT_MAKE();
    Example example("minimal");
    ASSERT_TRUE(example.copied());
    ASSERT_EQ(example.make(), 0) << example.out();
    // No LD_LIBRARY_PATH: the rpath of the build tree's pkg-config file finds the library.
    ASSERT_EQ(example.run({example.path() + "/minimal", media("t10.wav"), "fakesink", "fakesink"},
                          {"LD_LIBRARY_PATH="}),
              0)
        << example.out();
    EXPECT_NE(example.out().find("duration 10.0 s\n"), std::string::npos) << example.out();
    EXPECT_NE(example.out().find("position after the seek 5."), std::string::npos) << example.out();
    EXPECT_NE(example.out().find("Free resources\n"), std::string::npos) << example.out();
    EXPECT_NE(example.out().find("stopped\n"), std::string::npos) << example.out();
}

// The set-top box host on two channels: a WebM file with an SRT file and a snapshot, then an
// Ogg file; the library's lines come through the host's log.
TEST(Examples, SetTopBox) {
    SKIP_WITHOUT_MAKE();
    Example example("settop");
    ASSERT_TRUE(example.copied());
    ASSERT_EQ(example.make(), 0) << example.out();
    const std::string srt = example.dir.path() + "/film.srt";
    {
        std::ofstream out(srt);
        out << "1\n00:00:00,000 --> 00:00:01,500\nThe first line of the subtitles, long enough "
               "for the type finder.\n\n2\n00:00:01,500 --> 00:00:03,000\nThe second line.\n";
    }
    const std::string png = example.dir.path() + "/frame.png";
    ASSERT_EQ(example.run({example.path() + "/settop", "--audio-sink", "fakesink", "--video-sink",
                           "fakesink", "--subtitles", srt, "--snapshot", png, media("t3.webm"),
                           media("t3.ogg")}),
              0)
        << example.out();
    const std::string &out = example.out();
    EXPECT_EQ(countOf(out, "[event] end: eos\n"), 2) << out;
    EXPECT_EQ(countOf(out, "[apcore] Free resources\n"), 2) << out;  // in the host's log
    EXPECT_EQ(countOf(out, "\nFree resources\n"), 0) << out;         // not printed by the library
    EXPECT_NE(out.find("[settop] container 'Matroska', duration 3.0 s\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[settop] video tracks: 1, current 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[settop] subtitle tracks: 1, current 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[settop] subtitles on, track 0\n"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "[settop] volume 0.50, not muted\n"), 2) << out;
    EXPECT_EQ(countOf(out, "[settop] sought to 1.50 s, landed at 1.50 s\n"), 2) << out;
    EXPECT_NE(out.find("[settop] snapshot " + png + ": written\n"), std::string::npos) << out;
    EXPECT_EQ(devices::readFile(png).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_NE(out.find("[settop] all channels played\n"), std::string::npos) << out;
}

// The host with its own X window, built with CMake's find_package, on an Xvfb of its own.
TEST(Examples, X11Window) {
    if (!APCORE_EXAMPLES_X11) GTEST_SKIP() << "no Xlib development files";
    Example example("x11-window");
    ASSERT_TRUE(example.copied());
    ASSERT_EQ(example.cmake(), 0) << example.out();
    devices::VirtualDisplay display;
    ASSERT_TRUE(display.start(example.dir.path(), 640, 480));
    ASSERT_EQ(example.run({example.path() + "/build/x11-window", media("t3.webm"), "ximagesink",
                           "fakesink"},
                          {"DISPLAY=" + display.name()}),
              0)
        << example.out();
    const std::string &out = example.out();
    for (const char *line : {"video in the rectangle 40,30 240x180\n", "playing, duration 3.0 s\n",
                             "paused; the video now fills the window\n", "playing on\n",
                             "End-Of-Stream reached.\n", "playback ended\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    }
}

// The Python host through ctypes, on the build tree's library.
TEST(Examples, PythonThroughCtypes) {
    if (std::string(APCORE_PYTHON).empty()) GTEST_SKIP() << "no Python 3";
    // The sanitizers' runtimes must load before the interpreter: not a case for a host that
    // loads the library itself.
    if (std::string(APCORE_HOST_FLAGS).find("sanitize") != std::string::npos) {
        GTEST_SKIP() << "a sanitizer build";
    }
    Example example("python");
    ASSERT_TRUE(example.copied());
    ASSERT_EQ(example.run({APCORE_PYTHON, example.path() + "/host.py", "--library",
                           APCORE_LIBRARY_FILE, "--audio-sink", "fakesink", "--video-sink",
                           "fakesink", media("t3.ogg"), media("t3.webm")}),
              0)
        << example.out();
    const std::string &out = example.out();
    EXPECT_EQ(countOf(out, "event: end: eos\n"), 2) << out;
    EXPECT_EQ(countOf(out, "apcore: Free resources\n"), 2) << out;
    EXPECT_NE(out.find("container Ogg, duration 3.0 s, 1 audio and 0 video tracks\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("container Matroska, duration 3.0 s, 1 audio and 1 video tracks\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("all played\n"), std::string::npos) << out;
}

}  // namespace
