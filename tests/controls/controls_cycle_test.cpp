// Playbacks that use every control leave nothing behind: the library's volume bin in front of the
// output, a volume and mute change, track switches, subtitles turned off and on during the
// playback, and an external subtitle file, cycle after cycle. The leaks tracer's live objects and
// the open descriptors are counted as the reliability cycle test counts them (valgrind runs that
// test; this one adds the controls).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "apcore.h"
#include "support/census.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

const bool kLeaksTracerRequested = requestLeaksTracer();

std::string trackPath(const char *file) { return std::string(APCORE_TRACK_MEDIA_DIR) + "/" + file; }

void runCycle(int index) {
    SCOPED_TRACE(testing::Message() << "cycle " << index);
    apInit(&kCountingCallbacks, readyTimeout(2));
    if (index % 2 == 1) {
        ASSERT_EQ(apSetSubtitleFile(trackPath("external.srt").c_str()), 0);
    }
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(("file://" + trackPath("tracks.mkv")).c_str(), 0.0), 1);
    EXPECT_EQ(apPause(1), 0);
    EXPECT_EQ(apSetVolume(index % 3 == 0 ? 0.5 : 2.0), 0);
    EXPECT_EQ(apSetMute(index % 2), 0);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 1), 0);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_SUBTITLE, index % 2 == 1 ? 2 : 1), 0);
    char language[8];
    char codec[32];
    EXPECT_GE(apGetTrackInfo(AP_TRACK_SUBTITLE, 1, language, sizeof language, codec, sizeof codec),
              0);
    EXPECT_EQ(apSetSubtitles(0), 0);
    EXPECT_EQ(apSetSubtitles(1), 0);
    EXPECT_EQ(apSeek(1.0), 0);
    EXPECT_EQ(apStop(), 0);
    finishPlayback(2);
    // One of GStreamer's threads may hold the pipeline a moment longer than the teardown: the
    // output (in the library's bin, in the pipeline) is the last to go.
    EXPECT_TRUE(waitUntil(
        [] {
            GstElement *sink = ap_test_sink_last();
            if (sink != nullptr) gst_object_unref(sink);
            return sink == nullptr;
        },
        2.0))
        << "the output outlived its playback";
}

TEST(ControlsCycle, PlaybacksWithEveryControlReleaseEverything) {
    ASSERT_TRUE(kLeaksTracerRequested);
    testElementsInit();
    GstTracer *tracer = leaksTracer();
    ASSERT_NE(tracer, nullptr) << "GST_TRACERS=leaks did not activate the leaks tracer";
    // The first round loads the plugins and makes GStreamer's one-time objects.
    for (int i = 0; i < 2; ++i) {
        runCycle(i);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    const Census fdsBefore = openDescriptors();
    g_signal_emit_by_name(tracer, "activity-start-tracking");
    // A streaming thread drops its own reference to its GstTask after the join that the teardown
    // waits for, so an earlier playback's task may go a moment later: the count starts once a
    // tenth of a second passes with no change.
    waitUntil(
        [tracer] {
            g_usleep(100 * G_TIME_SPAN_MILLISECOND);
            return difference({}, objectChangesSinceCheckpoint(tracer)).empty();
        },
        2.0);
    constexpr int kCycles = 10;
    for (int i = 0; i < kCycles; ++i) {
        runCycle(i);
        if (testing::Test::HasFatalFailure()) break;
    }
    EXPECT_EQ(endCalls.load(), 0) << "no gate may have timed out";
    const Census fdsAfter = openDescriptors();
    // The same for the last playback's task: the changes are summed until they come to nothing
    // (or the wait ends, and what is left is reported).
    Census changes;
    waitUntil(
        [&] {
            for (const auto &change : objectChangesSinceCheckpoint(tracer))
                changes[change.first] += change.second;
            for (auto it = changes.begin(); it != changes.end();)
                it = it->second == 0 ? changes.erase(it) : std::next(it);
            if (changes.empty()) return true;
            g_usleep(100 * G_TIME_SPAN_MILLISECOND);
            return false;
        },
        2.0);
    const std::string objectChanges = difference({}, changes);
    g_signal_emit_by_name(tracer, "activity-stop-tracking");
    EXPECT_EQ(total(fdsAfter), total(fdsBefore)) << difference(fdsBefore, fdsAfter);
    EXPECT_EQ(objectChanges, "") << "live GStreamer objects changed over " << kCycles << " cycles";
    gst_object_unref(tracer);
}

}  // namespace
