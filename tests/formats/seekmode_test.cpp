// Where seeks land, in each format of the format table (tests/formats/make-media.sh: 3 s files,
// 25 fps video with a key frame every second): apSeek in the key-unit mode lands at or before
// its target and at most one key interval (1 s) before it, MPEG-TS included; in the exact mode
// it lands within one frame of its target. Both are read where the seek shows: the position the
// library reports, and the stream time of the first buffer that reaches the output after it
// (the frame on the screen for a video file, the first sound for an audio file).
//
// The seek-mode calls themselves: their results, and that the mode outlives apInit.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>

#include "apcore.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

const int kTimeout = readyTimeout(2);
constexpr double kKeyInterval = 1.0;   // -g 25 at 25 fps
constexpr double kFrame = 1.0 / 25.0;
constexpr double kSlack = 0.001;       // timestamps rounded to the container's time base
const double kTargets[] = {0.5, 1.5, 2.1};

struct SeekFormat {
    const char *name;
    const char *file;
    bool video;
};

void PrintTo(const SeekFormat &f, std::ostream *os) { *os << f.name; }

const SeekFormat kSeekFormats[] = {
    {"Mp4H264Aac", "f.mp4", true},     {"MpegTsH264Aac", "f.ts", true},
    {"MatroskaH264Opus", "f.mkv", true}, {"WebmVp9Opus", "f.webm", true},
    {"Mp3", "f.mp3", false},           {"Flac", "f.flac", false},
    {"OggVorbis", "f.ogg", false},     {"Wav", "f.wav", false},
};

std::string formatUri(const char *file) {
    return std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + file;
}

// The stream time of the first buffer after the newest segment event at one sink's pad: after a
// flushing seek, where the output's picture or sound starts again.
class FirstBufferWatch {
public:
    ~FirstBufferWatch() { detach(); }
    void attach(GstElement *sink) {
        pad_ = gst_element_get_static_pad(sink, "sink");
        ASSERT_NE(pad_, nullptr);
        const auto types = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                        GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
        probe_ = gst_pad_add_probe(pad_, types, &FirstBufferWatch::probe, this, nullptr);
    }
    void detach() {
        if (pad_ == nullptr) return;
        gst_pad_remove_probe(pad_, probe_);
        gst_object_unref(pad_);
        pad_ = nullptr;
    }
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        first_ = -1;
        haveSegment_ = false;
    }
    // -1 until a buffer came after a segment since the last reset.
    double firstSeconds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_ < 0 ? -1.0 : static_cast<double>(first_) / GST_SECOND;
    }

private:
    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer data) {
        auto *self = static_cast<FirstBufferWatch *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                const GstSegment *segment = nullptr;
                gst_event_parse_segment(event, &segment);
                gst_segment_copy_into(segment, &self->segment_);
                self->haveSegment_ = true;
                self->first_ = -1;
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!self->haveSegment_ || self->first_ >= 0 || !GST_BUFFER_PTS_IS_VALID(buffer)) {
            return GST_PAD_PROBE_OK;
        }
        const guint64 time =
            gst_segment_to_stream_time(&self->segment_, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (time != GST_CLOCK_TIME_NONE) self->first_ = static_cast<gint64>(time);
        return GST_PAD_PROBE_OK;
    }

    GstPad *pad_ = nullptr;
    gulong probe_ = 0;
    mutable std::mutex mutex_;
    GstSegment segment_{};
    bool haveSegment_ = false;
    gint64 first_ = -1;
};

class SeekLanding : public ::testing::TestWithParam<SeekFormat> {
protected:
    void SetUp() override {
        testElementsInit();
        endCalls.store(0);
    }
    void TearDown() override {
        watch_.detach();
        capture_.stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_.out().c_str(), capture_.err().c_str());
        }
        if (playbin_ != nullptr) gst_object_unref(playbin_);
        apSetSeekMode(AP_SEEK_KEY_UNIT);
        finishPlayback();
    }

    // Plays the file paused on test sinks, watching the video output (the audio one without
    // video).
    void start() {
        const SeekFormat &f = GetParam();
        apInit(&kCountingCallbacks, kTimeout);
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        if (f.video) {
            ASSERT_EQ(apSetVedioSink("aptestsink"), 0);
        }
        ASSERT_EQ(apPlay(formatUri(f.file).c_str(), 0.0), 1);
        ASSERT_EQ(apPause(0), 0);
        GstElement *any = ap_test_sink_last();
        ASSERT_NE(any, nullptr);
        playbin_ = ap_test_top_of(any);
        gst_object_unref(any);
        ASSERT_NE(playbin_, nullptr);
        GstElement *sink = nullptr;
        g_object_get(playbin_, f.video ? "video-sink" : "audio-sink", &sink, nullptr);
        ASSERT_NE(sink, nullptr);
        watch_.attach(sink);
        gst_object_unref(sink);
    }

    struct Landing {
        double position;  // as apGetPosition reports it after the seek
        double output;    // the first buffer at the output
        double ms;        // from apSeek until the position could be read again
    };

    Landing seekTo(double target) {
        watch_.reset();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(apSeek(target), 0);
        double position = -1.0;
        waitUntil(
            [&] {
                position = apGetPosition();
                return position >= 0.0;
            },
            2.0);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        waitUntil([&] { return watch_.firstSeconds() >= 0.0; }, 2.0);
        return {position, watch_.firstSeconds(), ms};
    }

    StdCapture capture_;
    GstElement *playbin_ = nullptr;
    FirstBufferWatch watch_;
};

TEST_P(SeekLanding, KeyUnitAtOrBeforeTheTargetExactOnIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const int mode : {AP_SEEK_KEY_UNIT, AP_SEEK_EXACT}) {
        ASSERT_EQ(apSetSeekMode(mode), 0);
        const char *modeName = mode == AP_SEEK_EXACT ? "exact" : "key_unit";
        for (const double target : kTargets) {
            SCOPED_TRACE(std::string(modeName) + " seek to " + std::to_string(target));
            const Landing landed = seekTo(target);
            for (const double at : {landed.position, landed.output}) {
                if (mode == AP_SEEK_KEY_UNIT) {
                    EXPECT_LE(at, target + kSlack);
                    EXPECT_GE(at, target - kKeyInterval - kSlack);
                } else {
                    EXPECT_NEAR(at, target, kFrame);
                }
            }
            char figure[96];
            std::snprintf(figure, sizeof figure, "%.3f/%.3f/%.1fms", landed.position,
                          landed.output, landed.ms);
            RecordProperty(std::string(modeName) + "_" + std::to_string(target).substr(0, 3),
                           figure);
            std::printf("%s %s seek to %.2f: position %.3f, first output %.3f, %.1f ms\n",
                        GetParam().name, modeName, target, landed.position, landed.output,
                        landed.ms);
        }
    }
    // The playback goes on from the last seek to its end.
    ASSERT_EQ(apPause(1), 0);
    EXPECT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 6.0));
    EXPECT_EQ(capture_.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, SeekLanding, ::testing::ValuesIn(kSeekFormats),
                         [](const ::testing::TestParamInfo<SeekFormat> &param) {
                             return std::string(param.param.name);
                         });

// apPlay's start seek meets the same demuxer: an MPEG-TS started at a fraction starts there (a
// seek that is not ACCURATE would start it at its first frame, 0.08 s), MP4 for comparison.
TEST(StartSeek, LandsOnTheStartInMpegTsAsInMp4) {
    testElementsInit();
    for (const char *file : {"f.ts", "f.mp4"}) {
        SCOPED_TRACE(file);
        apInit(&kCountingCallbacks, kTimeout);
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("aptestsink"), 0);
        StdCapture capture;
        ASSERT_EQ(apPlay(formatUri(file).c_str(), 0.7), 1);
        ASSERT_EQ(apPause(0), 0);
        const double start = 0.7 * apGetDuration();
        const double position = apGetPosition();
        // The start seek is FLUSH alone: exactly to the start where the demuxer can.
        EXPECT_GE(position, start - kFrame);
        EXPECT_LT(position, start + 0.3);  // it played a little before the pause
        capture.stop();
        EXPECT_EQ(capture.err(), "");
        finishPlayback();
    }
}

// The mode's calls: the default, a change, an unknown mode refused, and the mode kept from
// before apInit through apInit and a playback.
TEST(SeekMode, IsAHostSettingThatOutlivesApInit) {
    testElementsInit();
    EXPECT_EQ(apGetSeekMode(), AP_SEEK_KEY_UNIT);
    StdCapture capture;
    EXPECT_EQ(apSetSeekMode(AP_SEEK_EXACT), 0);
    EXPECT_EQ(apGetSeekMode(), AP_SEEK_EXACT);
    for (const int bad : {-1, 2, 1000}) {
        EXPECT_EQ(apSetSeekMode(bad), -1) << bad;
        EXPECT_EQ(apGetSeekMode(), AP_SEEK_EXACT) << bad;
    }
    apInit(&kCountingCallbacks, kTimeout);
    EXPECT_EQ(apGetSeekMode(), AP_SEEK_EXACT);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apPlay(formatUri("f.wav").c_str(), 0.0), 1);
    EXPECT_EQ(apStop(), 0);
    finishPlayback();
    EXPECT_EQ(apGetSeekMode(), AP_SEEK_EXACT);
    EXPECT_EQ(apSetSeekMode(AP_SEEK_KEY_UNIT), 0);
    EXPECT_EQ(apGetSeekMode(), AP_SEEK_KEY_UNIT);
    capture.stop();
    // The calls print nothing.
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out().find("Seek"), std::string::npos);
}

}  // namespace
