// Snapshots of the frame on show, read back with the tests' own PNG reader: the format table's
// media (tests/formats/make-media.sh) show a grey whose level tells the time (20 + 70 x seconds)
// on their left half and red over blue on their right, so a snapshot shows which moment it is.
// The outputs are fakesinks in real time: the snapshot comes from the pipeline, not a screen.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "devices/png.h"
#include "devices/servers.h"
#include "support/capture.h"
#include "support/harness.h"

namespace {

using namespace devices;

const int kTimeout = readyTimeout(2);
constexpr double kFrame = 0.04;  // 25 frames per second
// The grey level is read to within about 2 levels of 255 after YUV and back: 0.03 s.
constexpr double kGreySlack = 0.03;

std::string formatUri(const char *file) {
    return std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + file;
}

// The moment a decoded snapshot shows, from its grey half; -1 when it is not the pattern.
double secondsShown(const Image &image, const std::string &label) {
    EXPECT_EQ(image.width, 320) << label;
    EXPECT_EQ(image.height, 240) << label;
    if (image.width != 320 || image.height != 240) return -1.0;
    double grey[3], red[3], blue[3];
    image.meanColour(20, 20, 120, 200, grey);
    image.meanColour(180, 20, 120, 90, red);
    image.meanColour(180, 130, 120, 90, blue);
    EXPECT_GT(red[0], 200) << label << ": no red";
    EXPECT_LT(red[2], 60) << label;
    EXPECT_GT(blue[2], 200) << label << ": no blue";
    EXPECT_LT(blue[0], 60) << label;
    EXPECT_NEAR(grey[0], grey[1], 8) << label << ": not grey";
    EXPECT_NEAR(grey[1], grey[2], 8) << label << ": not grey";
    return (grey[1] - 20.0) / 70.0;
}

// A snapshot into a buffer: the size first (no buffer), then the PNG, decoded.
double bufferSnapshotSeconds(const std::string &label) {
    size_t needed = 0;
    EXPECT_EQ(apSnapshotToBuffer(nullptr, 0, &needed), 1) << label;
    EXPECT_GT(needed, 100u) << label;
    std::vector<char> png(needed + 4096);  // the next frame's PNG may be a little larger
    size_t length = 0;
    EXPECT_EQ(apSnapshotToBuffer(png.data(), png.size(), &length), 0) << label;
    Image image;
    std::string why;
    if (!decodePng(std::string(png.data(), length), &image, &why)) {
        ADD_FAILURE() << label << ": " << why;
        return -1.0;
    }
    return secondsShown(image, label);
}

struct Media {
    const char *file;
    // Where the pattern's time 0 lies on the stream's timeline. ffmpeg's H.264 has B-frames, so
    // its first frame is presented two frames after the stream's start; MP4 and Matroska move
    // it back to 0 (an edit list, a start offset), MPEG-TS has no such field: its first frame
    // has PTS 0.08 s and its audio (AAC, with the encoder's 1024 samples of priming) starts at
    // 0.08 - 1024/44100 s (ffprobe). The position counts from the earlier, the audio's start, so
    // every frame shows the time 1024/44100 s before its position.
    double patternStart;
};

void PrintTo(const Media &m, std::ostream *os) { *os << m.file; }

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    void TearDown() override {
        finishPlayback();
        capture_.stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_.out().c_str(), capture_.err().c_str());
        }
    }
    void play(const char *file) {
        apInit(&kCountingCallbacks, kTimeout);
        useFakeSinks(true);
        ASSERT_EQ(apPlay(formatUri(file).c_str(), 0.0), 1);
        ASSERT_EQ(apPause(1), 0);
    }
    PrivateDir dir_;
    StdCapture capture_;
};

// Paused at 0.6 s, the snapshot is the frame of the paused position, into a buffer and into a
// file alike; while playing it lies between the positions read around it, within a frame.
class SnapshotOfFormat : public Snapshot, public ::testing::WithParamInterface<Media> {};

TEST_P(SnapshotOfFormat, ShowsTheFrameOfThePosition) {
    ASSERT_NO_FATAL_FAILURE(play(GetParam().file));
    const double offset = GetParam().patternStart;
    ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 0.6 - kFrame / 2; }, 3.0));
    ASSERT_EQ(apPause(0), 0);
    const double paused = apGetPosition();
    EXPECT_NEAR(paused, 0.6, 0.15);
    // The frame on show is the next one the video output had not rendered; it takes that frame
    // when its thread wakes, which on a loaded machine may be after apPause returned: the paused
    // snapshot is the one that stays.
    double inBuffer = bufferSnapshotSeconds("paused") + offset;
    waitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const double again = bufferSnapshotSeconds("paused") + offset;
            const bool same = std::fabs(again - inBuffer) < 0.01;
            inBuffer = again;
            return same;
        },
        1.0);
    RecordProperty("paused_at", std::to_string(paused));
    RecordProperty("paused_shown", std::to_string(inBuffer));
    // Under emulation the position read at the pause can lag the frame the output holds by one
    // more frame (0.071 s in MPEG-TS, once in a full run).
    EXPECT_NEAR(inBuffer, paused, kFrame + kGreySlack + (underEmulation() ? kFrame : 0.0));

    const std::string path = dir_.path() + "/paused.png";
    ASSERT_EQ(apSnapshotToFile(path.c_str()), 0);
    Image image;
    std::string why;
    ASSERT_TRUE(decodePng(readFile(path), &image, &why)) << why;
    EXPECT_NEAR(secondsShown(image, "file") + offset, inBuffer, 0.01) << "the file shows another frame";

    ASSERT_EQ(apPause(1), 0);
    ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 1.5; }, 3.0));
    const double before = apGetPosition();
    const double playing = bufferSnapshotSeconds("playing") + offset;
    const double after = apGetPosition();
    RecordProperty("playing_shown", std::to_string(playing));
    EXPECT_GE(playing, before - kFrame - kGreySlack) << "before " << before << ", after " << after;
    EXPECT_LE(playing, after + kFrame + kGreySlack) << "before " << before << ", after " << after;
    EXPECT_EQ(capture_.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Formats, SnapshotOfFormat,
                         ::testing::Values(Media{"f.mp4", 0.0}, Media{"f.ts", 1024.0 / 44100},
                                           Media{"f.mkv", 0.0}, Media{"f.webm", 0.0}),
                         [](const ::testing::TestParamInfo<Media> &param) {
                             return std::string(param.param.file).substr(2);
                         });

class SnapshotBadInput : public Snapshot {};

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// No frame to take: before apInit, between apInit and apPlay, media without video, after the
// playback. Each call fails with -1, prints nothing and writes no file.
TEST_F(SnapshotBadInput, NoFrameFailsAndWritesNothing) {
    const std::string path = dir_.path() + "/none.png";
    char buffer[64];
    size_t length = 7;
    const auto expectNone = [&](const char *when) {
        EXPECT_EQ(apSnapshotToFile(path.c_str()), -1) << when;
        EXPECT_EQ(apSnapshotToBuffer(buffer, sizeof buffer, &length), -1) << when;
        EXPECT_EQ(apSnapshotToBuffer(nullptr, 0, &length), -1) << when;
        EXPECT_EQ(length, 7u) << when << ": the length was written";
        EXPECT_FALSE(exists(path)) << when;
    };
    expectNone("before apInit");
    apInit(&kCountingCallbacks, kTimeout);
    useFakeSinks(true);
    expectNone("before apPlay");
    ASSERT_EQ(apPlay(formatUri("f.mp3").c_str(), 0.0), 1);
    expectNone("audio only");
    ASSERT_EQ(apStop(), 0);
    ASSERT_TRUE(waitUntil([&] { return capture_.out().find("Free resources\n") != std::string::npos; }, 3.0));
    expectNone("after apStop");

    // The same after a playback with video: its frame went with it.
    finishPlayback(kTimeout);
    useFakeSinks(true);
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    ASSERT_EQ(apSnapshotToBuffer(nullptr, 0, &length), 1);
    ASSERT_EQ(apStop(), 0);
    ASSERT_TRUE(waitUntil([&] { return countLines(capture_.out(), "Free resources") == 2; }, 3.0));
    length = 7;
    expectNone("after the video's apStop");
    EXPECT_EQ(capture_.err(), "");
}

// Bad arguments with a frame on show: each gets its documented result, the host's memory is
// not written beyond what it offered, and the playback goes on.
TEST_F(SnapshotBadInput, BadArgumentsAndShortBuffers) {
    ASSERT_NO_FATAL_FAILURE(play("f.mp4"));
    ASSERT_EQ(apPause(0), 0);
    char buffer[64];
    size_t length = 7;
    EXPECT_EQ(apSnapshotToFile(nullptr), -1);
    EXPECT_EQ(apSnapshotToFile(""), -1);
    EXPECT_EQ(apSnapshotToFile((dir_.path() + "/missing/x.png").c_str()), -1);
    EXPECT_EQ(apSnapshotToFile(dir_.path().c_str()), -1) << "a folder";
    EXPECT_FALSE(exists(dir_.path() + "/missing"));
    EXPECT_EQ(apSnapshotToBuffer(buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(apSnapshotToBuffer(nullptr, sizeof buffer, &length), -1);
    EXPECT_EQ(length, 7u);

    std::memset(buffer, 0x5a, sizeof buffer);
    EXPECT_EQ(apSnapshotToBuffer(buffer, 16, &length), 1) << "too small";
    EXPECT_GT(length, 16u);
    for (char c : buffer) ASSERT_EQ(c, 0x5a) << "a buffer too small was written";

    // Exactly the size it needs is enough (the paused frame does not change).
    std::vector<char> exact(length);
    size_t again = 0;
    EXPECT_EQ(apSnapshotToBuffer(exact.data(), exact.size(), &again), 0);
    EXPECT_EQ(again, length);
    EXPECT_EQ(std::memcmp(exact.data(), "\x89PNG", 4), 0);

    ASSERT_EQ(apPause(1), 0);
    EXPECT_EQ(capture_.err(), "");
}

}  // namespace
