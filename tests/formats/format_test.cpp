// The formats a device meets, each played through the library from a small file made at build
// time (tests/formats/make-media.sh): it decodes (a decoder of the right kind is in the
// pipeline), reports its duration, plays to its end with every stream reaching the outputs,
// lands near a seek's target, plays at rate 2, and plays in reverse where GStreamer can (where
// it cannot, the library refuses with -1 and "Rate error." and the playback goes on).
//
// The outputs are the test sink (tests/support/testelements.h): it plays in real time and tells
// how many buffers it rendered and the timestamp of the last one.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

const int kTimeout = readyTimeout(2);  // the gate's timeout, seconds
constexpr double kSeconds = 3.0;      // every file's length
constexpr double kFrameRate = 25.0;   // and the video's
constexpr double kSeekTarget = 2.1;   // just after the key frame at 2 s

struct Format {
    const char *name;       // the test case's name
    const char *file;       // in the format media folder
    const char *video;      // decoder kind expected for the video stream ("" = no video)
    const char *audio;      // and for the audio stream
    bool reverse;           // GStreamer 1.22 plays it in reverse
    double durationSlack;   // how far the reported duration may be from 3 s
};

void PrintTo(const Format &f, std::ostream *os) { *os << f.name; }

// The format table (README.md lists the same, with the measured figures in docs/formats.md).
const Format kFormats[] = {
    {"Mp4H264Aac", "f.mp4", "video/x-h264", "audio/mpeg", true, 0.05},
    // GStreamer 1.22's MPEG-TS demuxer refuses reverse play. It would also land every seek that
    // is not ACCURATE about 2.5 s early: the library seeks it ACCURATE (seekmode_test.cpp).
    {"MpegTsH264Aac", "f.ts", "video/x-h264", "audio/mpeg", false, 0.1},
    {"MatroskaH264Opus", "f.mkv", "video/x-h264", "audio/x-opus", true, 0.05},
    {"WebmVp9Opus", "f.webm", "video/x-vp9", "audio/x-opus", true, 0.05},
    {"Mp3", "f.mp3", "", "audio/mpeg", true, 0.1},
    {"Flac", "f.flac", "", "audio/x-flac", true, 0.05},
    {"OggVorbis", "f.ogg", "", "audio/x-vorbis", true, 0.05},
    {"Wav", "f.wav", "", "", false, 0.05},
};

std::string formatUri(const char *file) {
    return std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + file;
}

GstElement *sinkOf(GstElement *playbin, const char *property) {
    GstElement *sink = nullptr;
    g_object_get(playbin, property, &sink, nullptr);
    return sink;
}

// Watches what reaches an output: the stream time at which its last buffer ends (the segment
// maps buffer timestamps to stream time, so a container whose timestamps do not start at 0, as
// MPEG-TS, reads the same as any other) and the number of buffers.
class SinkWatch {
public:
    void attach(GstElement *sink) {
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        ASSERT_NE(pad, nullptr);
        // The playback has prerolled: its segment went by already.
        gst_segment_init(&segment_, GST_FORMAT_TIME);
        GstEvent *sticky = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
        if (sticky != nullptr) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(sticky, &segment);
            gst_segment_copy_into(segment, &segment_);
            gst_event_unref(sticky);
        }
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &SinkWatch::probe, this, nullptr);
        gst_object_unref(pad);
    }
    double endSeconds() const {
        const gint64 end = end_.load();
        return end < 0 ? -1.0 : static_cast<double>(end) / GST_SECOND;
    }
    int buffers() const { return buffers_.load(); }

private:
    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer data) {
        auto *self = static_cast<SinkWatch *>(data);
        if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                const GstSegment *segment = nullptr;
                gst_event_parse_segment(event, &segment);
                std::lock_guard<std::mutex> lock(self->mutex_);
                gst_segment_copy_into(segment, &self->segment_);
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
        GstClockTime end = GST_BUFFER_PTS(buffer);
        if (GST_BUFFER_DURATION_IS_VALID(buffer)) end += GST_BUFFER_DURATION(buffer);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->buffers_.fetch_add(1);
        if (self->segment_.format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
        const guint64 streamTime =
            gst_segment_to_stream_time(&self->segment_, GST_FORMAT_TIME, end);
        if (streamTime != GST_CLOCK_TIME_NONE && self->segment_.rate > 0) {
            self->end_.store(static_cast<gint64>(streamTime));
        }
        return GST_PAD_PROBE_OK;
    }

    std::mutex mutex_;
    GstSegment segment_{};
    std::atomic<gint64> end_{-1};
    std::atomic<int> buffers_{0};
};

// The factory names of the decoders anywhere in the pipeline, with the caps they take.
void collectDecoders(GstBin *bin, std::vector<std::string> *names, std::vector<std::string> *caps) {
    GstIterator *it = gst_bin_iterate_recurse(bin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        const char *klass =
            factory != nullptr
                ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS)
                : nullptr;
        if (!GST_IS_BIN(element) && klass != nullptr &&
            std::string(klass).find("Decoder") != std::string::npos) {
            names->push_back(GST_OBJECT_NAME(factory));
            GstPad *pad = gst_element_get_static_pad(element, "sink");
            GstCaps *current = pad != nullptr ? gst_pad_get_current_caps(pad) : nullptr;
            if (current != nullptr && !gst_caps_is_empty(current)) {
                caps->push_back(gst_structure_get_name(gst_caps_get_structure(current, 0)));
            }
            if (current != nullptr) gst_caps_unref(current);
            if (pad != nullptr) gst_object_unref(pad);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// Position as the library reports it, once it can be read again (after a seek or a rate
// change the pipeline prerolls again first).
double positionNow() {
    double position = -1.0;
    waitUntil(
        [&] {
            position = apGetPosition();
            return position >= 0.0;
        },
        2.0);
    return position;
}

// Playback speed over a stretch of wall time: stream seconds per second.
double measuredSpeed(double wallSeconds) {
    const double p0 = positionNow();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(wallSeconds));
    const double p1 = positionNow();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return (p1 - p0) / wall;
}

class Formats : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        testElementsInit();
        endCalls.store(0);
    }
    void TearDown() override {
        // Failure messages went into the capture with everything else: show them.
        capture_.stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_.out().c_str(), capture_.err().c_str());
        }
        if (audioSink_ != nullptr) gst_object_unref(audioSink_);
        if (videoSink_ != nullptr) gst_object_unref(videoSink_);
        if (playbin_ != nullptr) gst_object_unref(playbin_);
        finishPlayback();
    }

    // Plays the case's file on test sinks and checks what was decoded.
    void start() {
        const Format &f = GetParam();
        apInit(&kCountingCallbacks, kTimeout);
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        // A video output only for a file with video: playbin leaves an unused one outside the
        // pipeline.
        const bool video = *f.video != '\0';
        if (video) {
            ASSERT_EQ(apSetVedioSink("aptestsink"), 0);
        }
        ASSERT_EQ(apPlay(formatUri(f.file).c_str(), 0.0), 1);
        ASSERT_EQ(apPause(1), 0);
        GstElement *any = ap_test_sink_last();
        ASSERT_NE(any, nullptr);
        playbin_ = ap_test_top_of(any);
        gst_object_unref(any);
        ASSERT_NE(playbin_, nullptr);
        audioSink_ = sinkOf(playbin_, "audio-sink");
        ASSERT_NE(audioSink_, nullptr);
        ASSERT_NO_FATAL_FAILURE(audioWatch_.attach(audioSink_));
        if (video) {
            videoSink_ = sinkOf(playbin_, "video-sink");
            ASSERT_NE(videoSink_, nullptr);
            ASSERT_NO_FATAL_FAILURE(videoWatch_.attach(videoSink_));
        }

        std::vector<std::string> names, caps;
        collectDecoders(GST_BIN(playbin_), &names, &caps);
        std::string found;
        for (const std::string &n : names) found += n + " ";
        RecordProperty("decoders", found);
        std::printf("decoders: %s\n", found.c_str());
        for (const char *kind : {f.video, f.audio}) {
            if (*kind == '\0') continue;
            bool decoded = false;
            for (const std::string &c : caps) decoded = decoded || c == kind;
            EXPECT_TRUE(decoded) << "no decoder takes " << kind << " (decoders: " << found << ")";
        }
        if (*f.audio == '\0') {
            EXPECT_TRUE(names.empty()) << found;
        }
    }

    // Waits for the end: the callback, the library's lines, and the sinks' last timestamps.
    void expectPlayedToTheEnd() {
        const StdCapture &capture = capture_;
        ASSERT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 6.0)) << "the stream never ended";
        ASSERT_TRUE(waitUntil(
            [&] { return capture.out().find("Free resources\n") != std::string::npos; }, 3.0));
        EXPECT_EQ(countLines(capture.out(), "End-Of-Stream reached."), 1) << capture.out();
        EXPECT_NEAR(audioWatch_.endSeconds(), kSeconds, 0.15) << "end of the last audio buffer";
        if (*GetParam().video != '\0') {
            EXPECT_NEAR(videoWatch_.endSeconds(), kSeconds, 0.1) << "end of the last video frame";
        }
    }

    StdCapture capture_;  // the whole case: the library's lines
    GstElement *playbin_ = nullptr;
    GstElement *audioSink_ = nullptr;
    GstElement *videoSink_ = nullptr;
    SinkWatch audioWatch_;
    SinkWatch videoWatch_;
};

// From the start to the end at rate 1: the duration, and every frame on the screen.
TEST_P(Formats, PlaysToTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    const double duration = apGetDuration();
    RecordProperty("duration", std::to_string(duration));
    EXPECT_NEAR(duration, kSeconds, GetParam().durationSlack);
    ASSERT_NO_FATAL_FAILURE(expectPlayedToTheEnd());
    if (*GetParam().video != '\0') {
        // Frames that came late may be dropped under a loaded machine; nearly all must show.
        EXPECT_GE(ap_test_sink_buffers(videoSink_),
                  static_cast<guint64>(kSeconds * kFrameRate * 0.8));
    }
    EXPECT_EQ(capture_.err(), "");
}

// Rate 2, a seek, reverse (or its refusal), and a seek that plays on to the end.
TEST_P(Formats, SeeksAndChangesRate) {
    const Format &f = GetParam();
    const StdCapture &capture = capture_;
    ASSERT_NO_FATAL_FAILURE(start());

    ASSERT_EQ(apRate(2.0), 0);
    const double fast = measuredSpeed(0.4);
    EXPECT_GT(fast, 1.4);
    EXPECT_LT(fast, 2.8);
    RecordProperty("rate2_speed", std::to_string(fast));

    // Seeks land on a key frame at or before the target (one a second in the video files; on
    // the target itself in MPEG-TS). Paused, the position read is where the seek landed.
    ASSERT_EQ(apPause(0), 0);
    ASSERT_EQ(apSeek(kSeekTarget), 0);
    const double landed = positionNow();
    ASSERT_EQ(apPause(1), 0);
    EXPECT_NEAR(landed, 2.0, 0.25) << "seek to " << kSeekTarget << " s";
    RecordProperty("seek2_landed", std::to_string(landed));

    const std::string errBefore = capture.err();
    const int reverse = apRate(-1.0);
    const std::string reverseErr = capture.err().substr(errBefore.size());
    if (f.reverse) {
        ASSERT_EQ(reverse, 0) << reverseErr;
        EXPECT_EQ(reverseErr, "");
        const double backwards = measuredSpeed(0.4);
        EXPECT_LT(backwards, -0.5);
        EXPECT_GT(backwards, -1.6);
        RecordProperty("reverse_speed", std::to_string(backwards));
    } else {
        EXPECT_EQ(reverse, -1);
        EXPECT_EQ(reverseErr, "Rate error.\n");
        // Refused, the playback goes on forward.
        const double speed = measuredSpeed(0.3);
        EXPECT_GT(speed, 0.5);
        RecordProperty("reverse_speed", "refused");
    }
    std::printf("rate 2: %.2f, seek to 2.1 s landed at %.3f s, reverse: %s\n", fast, landed,
                reverse == 0 ? "plays" : "refused");

    ASSERT_EQ(apSeek(2.4), 0);
    ASSERT_NO_FATAL_FAILURE(expectPlayedToTheEnd());
    EXPECT_EQ(capture.err(), f.reverse ? "" : "Rate error.\n");
}

INSTANTIATE_TEST_SUITE_P(Table, Formats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
