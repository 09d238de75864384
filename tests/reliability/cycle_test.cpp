// Repeated playbacks leave nothing behind: every cycle of apInit, choosing the outputs, apPlay, a
// seek, a pause and apStop must release its pipeline, sinks, bus, file descriptors and GStreamer
// objects. Each cycle also uses the controls a host uses in every playback: a volume and a mute
// change (the audio output then plays behind the library's own volume element), the track
// queries, the seek mode (key-unit and exact seeks in turn) and a snapshot of the paused frame
// into a buffer. The same binary runs under valgrind memcheck (tests/reliability/CMakeLists.txt), which
// adds the heap view; the counts here catch what valgrind cannot see, such as a bus watch that was
// never removed (its GSource keeps the bus and its two descriptors alive, still reachable).
//
// Environment: APCORE_CYCLES (default 50) cycles; APCORE_GATE_SECONDS (default 2) for the gate,
// raised only under valgrind, where a preroll takes many times longer.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "apcore.h"
#include "support/census.h"
#include "support/harness.h"
#include "support/media.h"
#include "support/testelements.h"

namespace {

// GStreamer reads GST_TRACERS once, in gst_init; this runs before main and so before any
// gst_init of this process.
const bool kLeaksTracerRequested = requestLeaksTracer();

int envInt(const char *name, int fallback) {
    const char *text = g_getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

// Watches objects through weak references: alive() lists those not finalised yet. Objects
// still alive when the watcher goes are unwatched, so a leaked one never calls back into it.
class Finalisation {
public:
    Finalisation() = default;
    Finalisation(const Finalisation &) = delete;
    Finalisation &operator=(const Finalisation &) = delete;
    ~Finalisation() {
        std::lock_guard<std::mutex> guard(lock_);
        for (GObject *object : alive_) g_object_weak_unref(object, notify, this);
    }
    void watch(gpointer object) {
        std::lock_guard<std::mutex> guard(lock_);
        alive_.push_back(G_OBJECT(object));
        g_object_weak_ref(G_OBJECT(object), notify, this);
    }
    std::string alive() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::string names;
        for (GObject *object : alive_)
            names += std::string(names.empty() ? "" : ", ") + G_OBJECT_TYPE_NAME(object);
        return names;
    }

private:
    // Called on whichever thread drops the last reference: one of GStreamer's own threads may
    // still hold the pipeline for a moment after the teardown has released it.
    static void notify(gpointer data, GObject *gone) {
        auto *self = static_cast<Finalisation *>(data);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->alive_.erase(std::remove(self->alive_.begin(), self->alive_.end(), gone),
                           self->alive_.end());
    }
    mutable std::mutex lock_;
    std::vector<GObject *> alive_;
};

struct CycleMedia {
    const char *file;
    double seekSeconds;
    bool video;
};

// Audio only, audio in Ogg, and VP8 video with Vorbis in WebM: the demuxers, decoders and
// queues of each kind are made and released in turn.
// Ten-second media: under valgrind on a loaded machine a 3 s file can reach its end between
// the seek and the pause.
const CycleMedia kMedia[] = {{"t10.wav", 1.5, false}, {"t10.ogg", 1.5, false},
                             {"t10.webm", 1.0, true}};
constexpr int kMediaKinds = static_cast<int>(sizeof kMedia / sizeof kMedia[0]);

// The track queries of a playback of media with one audio track, and a video track or none.
void checkTracks(const CycleMedia &media) {
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), 1);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_VIDEO), media.video ? 1 : 0);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 0);
    char language[16];
    char codec[64];
    EXPECT_GE(apGetTrackInfo(AP_TRACK_AUDIO, 0, language, sizeof language, codec, sizeof codec), 0);
    EXPECT_EQ(apGetTrackInfo(AP_TRACK_AUDIO, 1, language, sizeof language, codec, sizeof codec), -1);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 0);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 0), 0);
}

// The paused frame as PNG into a buffer (media without video has none). The buffer has room to
// spare: right after apPause the output may still receive the frame it pauses on (its preroll),
// whose PNG may be larger than the one the size was asked for.
void checkSnapshot(const CycleMedia &media) {
    size_t length = 0;
    if (!media.video) {
        EXPECT_EQ(apSnapshotToBuffer(nullptr, 0, &length), -1);
        return;
    }
    ASSERT_EQ(apSnapshotToBuffer(nullptr, 0, &length), 1);
    std::vector<unsigned char> png(2 * length);
    size_t written = 0;
    ASSERT_EQ(apSnapshotToBuffer(png.data(), png.size(), &written), 0);
    ASSERT_GT(written, 8u);
    ASSERT_LE(written, png.size());
    const unsigned char signature[] = {0x89, 'P', 'N', 'G'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
}

// One cycle. Audio goes to aptestsink, so the test reaches the pipeline through it; video to a
// fakesink (found in the pipeline when the media has video). The pipeline and the outputs are
// watched: the teardown that apInit waits for must finalise them all.
void runCycle(int index, int gateSeconds) {
    const CycleMedia &media = kMedia[index % kMediaKinds];
    SCOPED_TRACE(testing::Message() << "cycle " << index << " (" << media.file << ")");
    Finalisation finalisation;
    apInit(&kCountingCallbacks, gateSeconds);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apSetVolume(index % 2 == 0 ? 0.5 : 1.0), 0);
    ASSERT_EQ(apPlay(mediaUri(media.file).c_str(), 0.0), 1);
    {
        GstElement *sink = ap_test_sink_last();
        ASSERT_NE(sink, nullptr);
        GstElement *pipeline = ap_test_top_of(sink);
        ASSERT_NE(pipeline, nullptr);
        finalisation.watch(pipeline);
        finalisation.watch(sink);
        if (GstElement *video = gst_bin_get_by_name(GST_BIN(pipeline), "fakesink")) {
            finalisation.watch(video);
            gst_object_unref(video);
        }
        // The library's volume element in front of aptestsink (which has no volume of its own).
        GstElement *volume = gst_bin_get_by_name(GST_BIN(pipeline), "apvolume");
        EXPECT_NE(volume, nullptr) << "no volume element in front of the output";
        if (volume != nullptr) {
            finalisation.watch(volume);
            gst_object_unref(volume);
        }
        gst_object_unref(pipeline);
        gst_object_unref(sink);
    }
    EXPECT_EQ(apSetVolume(index % 2 == 0 ? 1.0 : 0.25), 0);
    EXPECT_EQ(apSetMute(index % 2), 0);
    checkTracks(media);
    EXPECT_EQ(apSetSeekMode((index / kMediaKinds) % 2 == 0 ? AP_SEEK_KEY_UNIT : AP_SEEK_EXACT), 0);
    EXPECT_EQ(apSeek(media.seekSeconds), 0);
    EXPECT_EQ(apPause(0), 0);
    EXPECT_EQ(apIsPlaying(), 0);
    checkSnapshot(media);
    EXPECT_EQ(apStop(), 0);
    finishPlayback(gateSeconds);
    EXPECT_TRUE(waitUntil([&] { return finalisation.alive().empty(); }, 2.0))
        << "the teardown left these alive: " << finalisation.alive();
}

TEST(Cycle, RepeatedPlaybacksReleaseEverything) {
    const int cycles = envInt("APCORE_CYCLES", 50);
    const int gateSeconds = envInt("APCORE_GATE_SECONDS", 2);
    ASSERT_TRUE(kLeaksTracerRequested);
    testElementsInit();
    GstTracer *tracer = leaksTracer();
    ASSERT_NE(tracer, nullptr) << "GST_TRACERS=leaks did not activate the leaks tracer";

    // The first round loads the plugins and makes GStreamer's one-time objects (the system clock,
    // the task pool, cached caps); the counts start after it.
    for (int i = 0; i < kMediaKinds; ++i) {
        runCycle(i, gateSeconds);
        if (testing::Test::HasFatalFailure()) break;
    }
    ASSERT_FALSE(testing::Test::HasFailure());
    const Census fdsBefore = openDescriptors();
    g_signal_emit_by_name(tracer, "activity-start-tracking");

    for (int i = 0; i < cycles; ++i) {
        runCycle(i, gateSeconds);
        if (testing::Test::HasFatalFailure()) break;
    }
    EXPECT_EQ(endCalls.load(), 0) << "no gate may have timed out";

    const Census fdsAfter = openDescriptors();
    const std::string objectChanges = difference({}, objectChangesSinceCheckpoint(tracer));
    g_signal_emit_by_name(tracer, "activity-stop-tracking");
    EXPECT_EQ(total(fdsAfter), total(fdsBefore))
        << "open descriptors changed over " << cycles << " cycles: "
        << difference(fdsBefore, fdsAfter);
    EXPECT_EQ(objectChanges, "") << "live GStreamer objects changed over " << cycles << " cycles";
    std::printf("%d cycles: open descriptors %d before, %d after; live GStreamer objects %s\n",
                cycles, total(fdsBefore), total(fdsAfter),
                objectChanges.empty() ? "unchanged" : objectChanges.c_str());
    gst_object_unref(tracer);
    // The settings that outlive the playbacks go back to their defaults.
    EXPECT_EQ(apSetVolume(1.0), 0);
    EXPECT_EQ(apSetMute(0), 0);
    EXPECT_EQ(apSetSeekMode(AP_SEEK_KEY_UNIT), 0);
}

}  // namespace
