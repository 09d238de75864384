// The library's lines routed by apSetLog: to the host's callback with their stream and exact
// text, nowhere, and back to standard output and error byte for byte; bad modes change nothing;
// switching while other threads print never calls a replaced callback.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apcore.h"
#include "support/capture.h"
#include "support/harness.h"

namespace {

struct Lines {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
};

void collect(int stream, const char *text, void *user) {
    auto *lines = static_cast<Lines *>(user);
    std::lock_guard<std::mutex> guard(lines->lock);
    lines->lines.emplace_back(stream, text);
}

std::string joined(Lines &lines, int stream) {
    std::lock_guard<std::mutex> guard(lines.lock);
    std::string text;
    for (const auto &line : lines.lines) {
        if (line.first == stream) text += line.second;
    }
    return text;
}

// One playback with lines on both streams: the banner, a refused apPlay, the end of stream and
// the teardown, and a failed gated call afterwards.
void playWithLines() {
    testElementsInit();
    apInit(nullptr, 1);
    EXPECT_EQ(apPlay(nullptr, 0.0), -1);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apPlay("aptest://?duration=300", 0.0), 1);
    ASSERT_TRUE(waitUntil([] { return apGetState() == AP_STATE_ENDED; }, 5.0));
    EXPECT_EQ(apStop(), -1);
}

// Joins the last playback thread without a line.
void finishQuietly() {
    apSetLog(AP_LOG_SILENT, nullptr, nullptr);
    finishPlayback();
    apSetLog(AP_LOG_STANDARD, nullptr, nullptr);
}

TEST(LogRouting, CallbackGetsEachPrintWithItsStream) {
    Lines lines;
    StdCapture capture;
    ASSERT_EQ(apSetLog(AP_LOG_CALLBACK, collect, &lines), 0);
    playWithLines();
    ASSERT_EQ(apSetLog(AP_LOG_STANDARD, nullptr, nullptr), 0);
    capture.stop();
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(capture.err(), "");
    gst_init(nullptr, nullptr);
    guint major, minor, micro, nano;
    gst_version(&major, &minor, &micro, &nano);
    const std::string banner = "This program is linked against GStreamer " + std::to_string(major) +
                               "." + std::to_string(minor) + "." + std::to_string(micro) + " " +
                               (nano == 1 ? "(CVS)" : nano == 2 ? "(Prerelease)" : "") + "\n";
    EXPECT_EQ(joined(lines, AP_LOG_STDOUT), banner + "End-Of-Stream reached.\nFree resources\n");
    EXPECT_EQ(joined(lines, AP_LOG_STDERR), "The file name is NULL.\nStop error.\n");
    // One call per print: the banner is one.
    std::lock_guard<std::mutex> guard(lines.lock);
    ASSERT_FALSE(lines.lines.empty());
    EXPECT_EQ(lines.lines.front(), std::make_pair(AP_LOG_STDOUT, banner));
    finishQuietly();
}

TEST(LogRouting, SilentThenStandardByteForByte) {
    StdCapture silent;
    ASSERT_EQ(apSetLog(AP_LOG_SILENT, nullptr, nullptr), 0);
    playWithLines();
    silent.stop();
    EXPECT_EQ(silent.out(), "");
    EXPECT_EQ(silent.err(), "");

    ASSERT_EQ(apSetLog(AP_LOG_STANDARD, nullptr, nullptr), 0);
    StdCapture standard;
    playWithLines();
    standard.stop();
    EXPECT_NE(standard.out().find("This program is linked against GStreamer "), std::string::npos);
    EXPECT_NE(standard.out().find("\nEnd-Of-Stream reached.\nFree resources\n"), std::string::npos);
    EXPECT_EQ(standard.err(), "The file name is NULL.\nStop error.\n");
    finishQuietly();
}

TEST(LogRouting, BadModesChangeNothing) {
    Lines lines;
    ASSERT_EQ(apSetLog(AP_LOG_CALLBACK, collect, &lines), 0);
    EXPECT_EQ(apSetLog(AP_LOG_CALLBACK, nullptr, nullptr), -1);
    EXPECT_EQ(apSetLog(3, nullptr, nullptr), -1);
    EXPECT_EQ(apSetLog(-1, collect, nullptr), -1);
    EXPECT_EQ(apPlay(nullptr, 0.0), -1);
    EXPECT_EQ(joined(lines, AP_LOG_STDERR), "The file name is NULL.\n");
    // A callback that changes the routing from inside itself does not wait for itself.
    ASSERT_EQ(apSetLog(AP_LOG_CALLBACK, [](int, const char *, void *) {
                  apSetLog(AP_LOG_SILENT, nullptr, nullptr);
              }, nullptr), 0);
    StdCapture capture;
    EXPECT_EQ(apPlay(nullptr, 0.0), -1);
    EXPECT_EQ(apPlay(nullptr, 0.0), -1);
    capture.stop();
    EXPECT_EQ(capture.err(), "");
    ASSERT_EQ(apSetLog(AP_LOG_STANDARD, nullptr, nullptr), 0);
}

std::atomic<bool> retiredA{false};
std::atomic<int> lateLines{0};
std::atomic<int> linesSeen{0};

void callbackA(int, const char *, void *) {
    ++linesSeen;
    if (retiredA.load()) ++lateLines;
}

void callbackB(int, const char *, void *) { ++linesSeen; }

// Two threads print (gated calls before apInit fail at once with their lines) while a third
// switches the routing: once apSetLog has replaced callbackA, it is never called again.
TEST(LogRouting, SwitchedWhileOtherThreadsPrint) {
    std::atomic<bool> stop{false};
    auto printer = [&] {
        while (!stop.load()) {
            apGetPosition();  // "Query position error." at once: no apInit in this process
        }
    };
    StdCapture capture;  // the standard rounds' lines
    std::thread p1(printer);
    std::thread p2(printer);
    for (int round = 0; round < 300; ++round) {
        retiredA.store(false);
        ASSERT_EQ(apSetLog(AP_LOG_CALLBACK, callbackA, nullptr), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int mode = round % 3;
        const int result = mode == 0   ? apSetLog(AP_LOG_CALLBACK, callbackB, nullptr)
                           : mode == 1 ? apSetLog(AP_LOG_SILENT, nullptr, nullptr)
                                       : apSetLog(AP_LOG_STANDARD, nullptr, nullptr);
        ASSERT_EQ(result, 0);
        retiredA.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    p1.join();
    p2.join();
    ASSERT_EQ(apSetLog(AP_LOG_STANDARD, nullptr, nullptr), 0);
    capture.stop();
    EXPECT_EQ(lateLines.load(), 0);
    EXPECT_GT(linesSeen.load(), 100);
    // The standard rounds wrote whole lines only.
    const std::string err = capture.err();
    EXPECT_EQ(err.size() % std::string("Query position error.\n").size(), 0u);
}

}  // namespace
