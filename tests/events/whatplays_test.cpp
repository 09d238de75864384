// What plays, as a host's user interface shows it: the track list readable at every TRACKS
// event, CURRENT_TRACK when the host (or the stream) changes the current track, TAGS events
// that name what changed, and the media information of version 1.2 (seeking, live, bitrates per
// stream, the statistics) on a file with video and two audio tracks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apcore.h"
#include "events/event_media.h"
#include "support/capture.h"
#include "support/event_log.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

constexpr int kGate = 2;

using eventtests::eventMedia;
using eventtests::info;

class WhatPlays : public testing::Test {
protected:
    void SetUp() override {
        testElementsInit();
        capture_ = std::make_unique<StdCapture>();
        log_ = std::make_unique<EventLog>();
        apInit(nullptr, kGate);
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    }
    void TearDown() override {
        finishPlayback();
        log_.reset();
        capture_->stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_->out().c_str(), capture_->err().c_str());
        }
    }
    std::unique_ptr<StdCapture> capture_;
    std::unique_ptr<EventLog> log_;
};

// The statistics and the seeking range that need no event: told never (they change with every
// frame), read at any time.
const char *const kPolledNames[] = {"buffered-seconds", "frames-rendered", "frames-dropped"};

bool polled(const std::string &name) {
    for (const char *p : kPolledNames)
        if (name == p) return true;
    return false;
}

// A file with video and two audio tracks: every TRACKS event finds the list readable, each of a
// host's switches of the audio track is told once (with the type and the new index), a switch to
// the track already current is not.
TEST_F(WhatPlays, TracksReadableAndCurrentTrackTold) {
    ASSERT_EQ(apPlay(eventMedia("twoaudio.mkv").c_str(), 0.0), 1);
    ASSERT_TRUE(log_->waitFor([](const RecordedEvent &e) { return e.kind == AP_EVENT_TRACKS; }, 2.0))
        << log_->describe();
    for (const RecordedEvent &e : log_->events()) {
        if (e.kind != AP_EVENT_TRACKS) continue;
        EXPECT_EQ(e.trackCounts[AP_TRACK_AUDIO], 2) << log_->describe();
        EXPECT_EQ(e.trackCounts[AP_TRACK_VIDEO], 1) << log_->describe();
        EXPECT_EQ(e.trackCounts[AP_TRACK_SUBTITLE], 0) << log_->describe();
    }
    EXPECT_EQ(log_->count(AP_EVENT_CURRENT_TRACK), 0) << "the first current tracks are no change";

    const auto currentTold = [this](int track) {
        return log_->waitFor(
            [track](const RecordedEvent &e) {
                return e.kind == AP_EVENT_CURRENT_TRACK && e.track == track;
            },
            2.0);
    };
    ASSERT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 1), 0);
    ASSERT_TRUE(currentTold(1)) << log_->describe();
    ASSERT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 1), 0);  // already current: nothing to tell
    // The fence: the switch back is told after anything the second call would have made. (No
    // seek here: GStreamer 1.22's playbin can deadlock on a flushing seek right after a switch.)
    ASSERT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 0), 0);
    ASSERT_TRUE(currentTold(0)) << log_->describe();
    std::vector<int> told;
    for (const RecordedEvent &e : log_->events()) {
        if (e.kind != AP_EVENT_CURRENT_TRACK) continue;
        EXPECT_EQ(e.trackType, AP_TRACK_AUDIO);
        told.push_back(e.track);
    }
    EXPECT_EQ(told, (std::vector<int>{1, 0})) << log_->describe();
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 0);
}

// The values of version 1.2 on a local file, and the TAGS events that tell them: each names at
// least one value, only the names apGetMediaInfo serves, never a statistic; every told value is
// readable; "bitrate" is the streams' sum, never one stream's value in turn.
TEST_F(WhatPlays, ValuesAndTheTagsThatTellThem) {
    ASSERT_EQ(apPlay(eventMedia("twoaudio.mkv").c_str(), 0.0), 1);
    EXPECT_TRUE(waitUntil([] { return std::atoi(info("frames-rendered").c_str()) > 5; }, 2.0))
        << info("frames-rendered");
    EXPECT_EQ(info("seekable"), "1");
    EXPECT_EQ(info("seek-start"), "0.000");
    const double seekEnd = std::atof(info("seek-end").c_str());
    EXPECT_GT(seekEnd, 1.9);
    EXPECT_LT(seekEnd, 2.1);
    EXPECT_EQ(info("live"), "0");
    EXPECT_EQ(info("frames-dropped"), "0");
    EXPECT_EQ(info("variant-bitrate"), "<unknown>") << "a file has no variants";
    // decodebin's multiqueue holds up to its limits ahead; the file is 2 s long.
    const double buffered = std::atof(info("buffered-seconds").c_str());
    EXPECT_GE(buffered, 0.0) << info("buffered-seconds");
    EXPECT_LE(buffered, 2.1) << info("buffered-seconds");
    const long video = std::atol(info("video-bitrate").c_str());
    EXPECT_GT(video, 0) << info("video-bitrate");
    const std::string audio = info("audio-bitrate");
    const long sum = video + (audio == "<unknown>" ? 0 : std::atol(audio.c_str()));
    EXPECT_EQ(std::atol(info("bitrate").c_str()), sum) << info("bitrate");

    std::set<std::string> told;
    for (const RecordedEvent &e : log_->events()) {
        if (e.kind != AP_EVENT_TAGS) {
            EXPECT_TRUE(e.changed.empty());
            continue;
        }
        EXPECT_FALSE(e.changed.empty()) << "a TAGS event that names nothing:\n" << log_->describe();
        for (const std::string &name : e.changed) {
            EXPECT_FALSE(polled(name)) << name;
            char buffer[8];
            EXPECT_NE(apGetMediaInfo(name.c_str(), buffer, sizeof buffer), -1) << name;
            told.insert(name);
        }
    }
    for (const char *name : {"container", "video-codec", "audio-codec", "width", "height",
                             "framerate", "seekable", "seek-end", "live", "video-bitrate", "bitrate"})
        EXPECT_EQ(told.count(name), 1u) << name << " was never told:\n" << log_->describe();
}

// A host that only pulls (no event callback) and asks first after apPlay: until then the
// library asked the pipeline nothing for these values; within a refresh (250 ms) they are there.
TEST(WhatPlaysPullOnly, ValuesComeSoonAfterTheFirstAsk) {
    testElementsInit();
    StdCapture capture;
    apInit(nullptr, kGate);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(eventMedia("twoaudio.mkv").c_str(), 0.0), 1);
    EXPECT_TRUE(waitUntil([] { return info("seekable") == "1"; }, 1.0)) << info("seekable");
    EXPECT_TRUE(waitUntil([] { return std::atoi(info("frames-rendered").c_str()) > 0; }, 1.0))
        << info("frames-rendered");
    EXPECT_EQ(info("live"), "0");
    EXPECT_EQ(info("width"), "160");  // from the caps, as in 1.1: no query needed
    finishPlayback();
    capture.stop();
}

// Before apInit's first playback and for names it does not serve.
TEST(WhatPlaysBadInput, NewNamesBeforeAnyPlaybackAndUnknownNames) {
    char buffer[16] = "x";
    for (const char *name : {"seekable", "seek-start", "seek-end", "live", "buffered-seconds",
                             "frames-rendered", "frames-dropped", "audio-bitrate",
                             "video-bitrate", "variant-bitrate"}) {
        const int n = apGetMediaInfo(name, buffer, sizeof buffer);
        EXPECT_TRUE(n == -2 || n >= 0) << name;  // -2 unless an earlier test's playback ran
    }
    EXPECT_EQ(apGetMediaInfo("Seekable", buffer, sizeof buffer), -1);
    EXPECT_EQ(apGetMediaInfo("frames", buffer, sizeof buffer), -1);
}

}  // namespace
