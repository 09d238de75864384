// Bad input on a device: a codec with no decoder installed, a file whose header is damaged, an
// output that cannot open its device (an ALSA PCM that does not exist, a display that went
// away). A media fault prints GStreamer's error as the library reports it ("Error received from
// element ...", "Debugging information: ...") and the playback ends ("Free resources"); an
// output that cannot open refuses the start ("Unable to set the pipeline to the playing
// state."). Either way apPlay fails at once, a gated call then fails cleanly within the
// timeout, and the next apInit and apPlay work.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "apcore.h"
#include "devices/servers.h"
#include "support/capture.h"
#include "support/harness.h"

namespace {

using namespace devices;

constexpr int kTimeout = 1;  // the gate's timeout, seconds

std::string formatUri(const char *file) {
    return std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + file;
}

struct BadCase {
    const char *name;
    const char *file;
    const char *audioSink;  // nullptr: fakesink
    const char *videoSink;  // nullptr: fakesink
    const char *element;    // the element the error comes from (its name, less a number)
    const char *message;    // GStreamer's message for it
    // The output fails inside the first state change: the start is refused, and the library
    // reports it with its own line alone (no loop ever runs, so no "Free resources").
    bool refusedStart;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

const BadCase kCases[] = {
    // H.264 alone, with the H.264 decoders hidden by their rank in this process only. (With an
    // AAC track beside it, GStreamer plays the sound alone and reports nothing.)
    {"NoDecoder", "video.mp4", nullptr, nullptr, "uridecodebin",
     "Your GStreamer installation is missing a plug-in.", false},
    {"DamagedHeader", "damaged.mp4", nullptr, nullptr, "qtdemux",
     "This file contains no playable streams.", false},
    {"AlsaPcmMissing", "f.mp4", "alsasink", nullptr, "alsasink",
     "Could not open audio device for playback.", true},
    {"DisplayGone", "f.mp4", nullptr, "ximagesink", "ximagesink",
     "Could not initialise X output", true},
};

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// "Error received from element NAME[N]: MESSAGE", N being GStreamer's number for the element.
bool isErrorLine(const std::string &line, const std::string &element, const std::string &message) {
    const std::string head = "Error received from element " + element;
    if (line.compare(0, head.size(), head) != 0) return false;
    std::size_t at = head.size();
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    return line.substr(at) == ": " + message;
}

class BadOutput : public ::testing::TestWithParam<BadCase> {
protected:
    void TearDown() override {
        finishPlayback();
        capture_.stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_.out().c_str(), capture_.err().c_str());
        }
    }

    void prepare(const std::string &name) {
        ASSERT_TRUE(prepareDeviceFault(name, dir_.path(), goneDisplay_));
    }

    StdCapture capture_;
    PrivateDir dir_;
    GoneDisplay goneDisplay_;  // for DisplayGone
};

TEST_P(BadOutput, ReportsEndsAndRecovers) {
    const BadCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c.name));
    endCalls.store(0);
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetAudioSink(c.audioSink != nullptr ? c.audioSink : "fakesink"), 0);
    ASSERT_EQ(apSetVedioSink(c.videoSink != nullptr ? c.videoSink : "fakesink"), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(apPlay(formatUri(c.file).c_str(), 0.0), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              kTimeout + 1.0);
    const bool ended = waitUntil(
        [&] { return capture_.out().find("Free resources\n") != std::string::npos; }, 3.0);
    const std::string errText = capture_.err();
    const std::vector<std::string> err = linesOf(errText);

    // A gated call after the end fails at its gate, within the timeout.
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(apGetDuration(), -1.0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count(),
              kTimeout + 1.0);
    EXPECT_EQ(capture_.err().substr(errText.size()), "Query duration error.\n");

    // The next playback works.
    apInit(&kCountingCallbacks, kTimeout);
    endCalls.store(0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(formatUri("f.wav").c_str(), 0.9), 1);
    EXPECT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 3.0)) << "the next playback";

    if (c.refusedStart) {
        EXPECT_FALSE(ended) << "a refused start runs no loop and has no teardown line";
        EXPECT_EQ(errText, "Unable to set the pipeline to the playing state.\n");
        return;
    }
    EXPECT_TRUE(ended) << "no \"Free resources\"";
    ASSERT_GE(err.size(), 2u) << errText;
    EXPECT_TRUE(isErrorLine(err[0], c.element, c.message)) << err[0];
    EXPECT_EQ(err[1].rfind("Debugging information: ", 0), 0u) << err[1];
}

INSTANTIATE_TEST_SUITE_P(Table, BadOutput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
