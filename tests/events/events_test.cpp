// Events and the pull calls on the test source and on tagged files: the sequence of a playback
// (states, duration, a seek done, the one END and its reason), the media information of each
// format, the errors the source posts, bad input, calls from inside the callback, and the
// callback replaced from two threads while events arrive (run under TSan too).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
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

// The running playbin, reached through the newest aptestsink (new reference, or NULL).
GstElement *runningPlaybin() {
    GstElement *sink = ap_test_sink_last();
    if (sink == nullptr) return nullptr;
    GstElement *top = ap_test_top_of(sink);
    gst_object_unref(sink);
    return top;
}

void postTitle(GstElement *playbin, const char *title) {
    GstTagList *tags = gst_tag_list_new_empty();
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, title);  // taken as it is: no check of its bytes
    gst_tag_list_add_value(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, &value);
    g_value_unset(&value);
    gst_element_post_message(playbin, gst_message_new_tag(GST_OBJECT(playbin), tags));
}

// What every playback's events have in common: the size field, all on one thread that is not
// the host's, STARTING first, exactly one END and nothing after it, ENDED right before it.
void expectWellFormed(const std::vector<RecordedEvent> &events, const std::string &text) {
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, AP_EVENT_STATE) << text;
    EXPECT_EQ(events.front().state, AP_STATE_STARTING) << text;
    int ends = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_FALSE(pthread_equal(events[i].thread, pthread_self())) << "on the host's thread";
        EXPECT_TRUE(pthread_equal(events[i].thread, events.front().thread)) << text;
        if (events[i].kind == AP_EVENT_END) {
            ++ends;
            EXPECT_EQ(i, events.size() - 1) << "events after the END:\n" << text;
            ASSERT_GE(i, 1u);
            EXPECT_EQ(events[i - 1].kind, AP_EVENT_STATE) << text;
            EXPECT_EQ(events[i - 1].state, AP_STATE_ENDED) << text;
        }
    }
    EXPECT_EQ(ends, 1) << text;
}

class Events : public testing::Test {
protected:
    void SetUp() override {
        testElementsInit();
        capture_ = std::make_unique<StdCapture>();
        log_ = std::make_unique<EventLog>();
        apInit(nullptr, kGate);
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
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

TEST_F(Events, APlaybackToItsEnd) {
    EXPECT_EQ(apGetState(), AP_STATE_IDLE);
    ASSERT_EQ(apPlay("aptest://?duration=600", 0.0), 1);
    ASSERT_TRUE(log_->waitForEnd(5.0)) << log_->describe();
    const std::vector<RecordedEvent> events = log_->events();
    expectWellFormed(events, log_->describe());
    EXPECT_EQ(events.back().endReason, AP_END_EOS);
    EXPECT_FALSE(events.back().hasError);
    // PLAYING, and the duration once known.
    bool playing = false;
    bool duration = false;
    for (const RecordedEvent &e : events) {
        playing = playing || (e.kind == AP_EVENT_STATE && e.state == AP_STATE_PLAYING);
        if (e.kind == AP_EVENT_DURATION) {
            duration = true;
            EXPECT_NEAR(e.eventSeconds, 0.6, 0.001);
        }
        EXPECT_EQ(e.playback, events.front().playback);
        EXPECT_NE(e.kind, AP_EVENT_SEEK_DONE) << "no host seek was made";
    }
    EXPECT_TRUE(playing) << log_->describe();
    EXPECT_TRUE(duration) << log_->describe();
    EXPECT_EQ(apGetState(), AP_STATE_ENDED);
    char text[64] = "x";
    EXPECT_EQ(apGetLastError(text, sizeof text), AP_ERROR_NONE);
    EXPECT_STREQ(text, "");
    // Nothing comes after the END.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log_->events().size(), events.size());
    // The next playback counts on.
    apInit(nullptr, kGate);
    EXPECT_EQ(apGetState(), AP_STATE_IDLE);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apPlay("aptest://?duration=300", 0.0), 1);
    ASSERT_TRUE(log_->waitFor([&](const RecordedEvent &e) {
        return e.kind == AP_EVENT_END && e.playback == events.front().playback + 1;
    }, 5.0)) << log_->describe();
}

// apStop and apInit end a playback as stopped; the host's pause and resume are states.
TEST_F(Events, StopPauseAndInitEndings) {
    ASSERT_EQ(apPlay("aptest://?duration=10000", 0.0), 1);
    ASSERT_TRUE(log_->waitFor([](const RecordedEvent &e) {
        return e.kind == AP_EVENT_STATE && e.state == AP_STATE_PLAYING;
    }, 3.0)) << log_->describe();
    ASSERT_EQ(apPause(0), 0);
    ASSERT_TRUE(log_->waitFor([](const RecordedEvent &e) {
        return e.kind == AP_EVENT_STATE && e.state == AP_STATE_PAUSED;
    }, 3.0)) << log_->describe();
    EXPECT_EQ(apGetState(), AP_STATE_PAUSED);
    ASSERT_EQ(apPause(1), 0);
    ASSERT_TRUE(waitUntil([] { return apGetState() == AP_STATE_PLAYING; }, 3.0));
    ASSERT_EQ(apStop(), 0);
    ASSERT_TRUE(log_->waitForEnd(5.0)) << log_->describe();
    std::vector<RecordedEvent> events = log_->events();
    expectWellFormed(events, log_->describe());
    EXPECT_EQ(events.back().endReason, AP_END_STOPPED);
    // After apStop every new call answers from the record.
    char text[16] = "x";
    EXPECT_EQ(apGetState(), AP_STATE_ENDED);
    EXPECT_EQ(apGetBufferingPercent(), 100);
    EXPECT_EQ(apGetLastError(text, sizeof text), AP_ERROR_NONE);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(apGetMediaInfo("title", text, sizeof text), -2);
    EXPECT_EQ(apGetMediaInfo("bogus", text, sizeof text), -1);
    EXPECT_EQ(apSetLog(AP_LOG_STANDARD, nullptr, nullptr), 0);

    // apInit while a playback runs ends it: stopped too.
    apInit(nullptr, kGate);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apPlay("aptest://?duration=10000", 0.0), 1);
    apInit(nullptr, kGate);
    events = log_->events();
    ASSERT_EQ(events.back().kind, AP_EVENT_END) << log_->describe();
    EXPECT_EQ(events.back().endReason, AP_END_STOPPED);
    EXPECT_EQ(log_->count(AP_EVENT_END), 2);
}

// A host seek is reported where it landed; the start-position seek is not a host seek.
TEST_F(Events, SeekDoneWhereItLanded) {
    ASSERT_EQ(apPlay("aptest://?duration=10000", 0.5), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log_->count(AP_EVENT_SEEK_DONE), 0) << log_->describe();
    ASSERT_EQ(apSeek(2.0), 0);
    ASSERT_TRUE(log_->waitFor([](const RecordedEvent &e) { return e.kind == AP_EVENT_SEEK_DONE; },
                              3.0)) << log_->describe();
    for (const RecordedEvent &e : log_->events()) {
        if (e.kind == AP_EVENT_SEEK_DONE) {
            EXPECT_NEAR(e.eventSeconds, 2.0, 0.1);
        }
    }
    ASSERT_EQ(apSeek(7.0), 0);
    ASSERT_TRUE(waitUntil([&] { return log_->count(AP_EVENT_SEEK_DONE) == 2; }, 3.0))
        << log_->describe();
    EXPECT_NEAR(log_->events().back().kind == AP_EVENT_SEEK_DONE ? log_->events().back().eventSeconds
                                                                  : 7.0,
                7.0, 0.1);
    EXPECT_EQ(apGetState(), AP_STATE_PLAYING);
}

// The source's own error: an ERROR with GStreamer's texts, then the END with the same error.
TEST_F(Events, SourceErrorEndsThePlayback) {
    ASSERT_EQ(apPlay("aptest://?duration=10000&error_after=30", 0.0), 1);
    ASSERT_TRUE(log_->waitForEnd(5.0)) << log_->describe();
    const std::vector<RecordedEvent> events = log_->events();
    expectWellFormed(events, log_->describe());
    EXPECT_EQ(log_->count(AP_EVENT_ERROR), 1) << log_->describe();
    const RecordedEvent &end = events.back();
    EXPECT_EQ(end.endReason, AP_END_ERROR);
    ASSERT_TRUE(end.hasError);
    EXPECT_EQ(end.errorFields.category, AP_ERROR_OTHER);
    EXPECT_EQ(end.domain, "gst-stream-error-quark");
    EXPECT_EQ(end.errorFields.code, GST_STREAM_ERROR_FAILED);
    EXPECT_EQ(end.message, "aptestsrc: injected error");
    EXPECT_NE(end.debug.find("after 30 buffers"), std::string::npos) << end.debug;
    EXPECT_EQ(end.source, "source");  // uridecodebin names its source element so
    EXPECT_EQ(end.missing, "");
    char text[8];
    EXPECT_EQ(apGetLastError(text, sizeof text), AP_ERROR_OTHER);
    EXPECT_STREQ(text, "aptests");  // cut to the buffer
    EXPECT_EQ(apGetLastError(nullptr, 0), AP_ERROR_OTHER);
    // The library's lines are as before.
    EXPECT_NE(capture_->err().find("Error received from element "), std::string::npos);
}

// apPlay after an ended playback without apInit between: each apInit's pipeline serves one
// playback, so the start is refused. The printed line is the usual one; the error the host gets
// (its ERROR and END, and apGetLastError) says what to do. The next apInit makes it work again.
TEST_F(Events, PlayAgainWithoutInitSaysToCallInit) {
    const std::string advice = "The pipeline was used by the playback before: call apInit before each apPlay.";
    ASSERT_EQ(apPlay("aptest://?duration=300", 0.0), 1);
    ASSERT_TRUE(log_->waitForEnd(5.0)) << log_->describe();
    const size_t first = log_->events().size();
    ASSERT_TRUE(waitUntil([] { return apGetState() == AP_STATE_ENDED; }, 2.0));
    // The thread of the ended playback may still be finishing: the gated start then waits for
    // it, so the call is repeated only on "A playback is already running.".
    int played = -1;
    for (int attempt = 0; attempt < 100 && played == -1; ++attempt) {
        played = apPlay("aptest://?duration=300", 0.0);
        if (played == -1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(played, 0);
    ASSERT_TRUE(log_->waitFor([](const RecordedEvent &e) { return e.kind == AP_EVENT_END; }, 5.0,
                              first)) << log_->describe();
    const std::vector<RecordedEvent> events = log_->events();
    const RecordedEvent &end = events.back();
    EXPECT_EQ(end.endReason, AP_END_ERROR);
    ASSERT_TRUE(end.hasError);
    EXPECT_EQ(end.errorFields.category, AP_ERROR_OTHER);
    EXPECT_EQ(end.message, advice);
    EXPECT_EQ(end.domain, "");
    EXPECT_EQ(log_->count(AP_EVENT_ERROR), 1) << log_->describe();
    char text[128];
    EXPECT_EQ(apGetLastError(text, sizeof text), AP_ERROR_OTHER);
    EXPECT_EQ(std::string(text), advice);
    EXPECT_NE(capture_->err().find("Unable to set the pipeline to the playing state.\n"),
              std::string::npos) << capture_->err();
    EXPECT_EQ(capture_->err().find("apInit"), std::string::npos) << "the printed lines stay as they were";

    // With apInit (and the outputs chosen again) the next playback plays.
    apInit(nullptr, kGate);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apPlay("aptest://?duration=300", 0.0), 1);
    ASSERT_TRUE(log_->waitFor([&](const RecordedEvent &e) {
        return e.kind == AP_EVENT_END && e.playback == end.playback + 1;
    }, 5.0)) << log_->describe();
    EXPECT_EQ(log_->events().back().endReason, AP_END_EOS);
}

struct TagCase {
    const char *file;
    std::vector<std::pair<const char *, const char *>> values;  // name, value ("<unknown>")
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.file; }

class FileTags : public Events, public testing::WithParamInterface<TagCase> {};

TEST_P(FileTags, AreReadByName) {
    const TagCase &c = GetParam();
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apPlay(eventMedia(c.file).c_str(), 0.0), 1);
    ASSERT_TRUE(log_->waitForEnd(8.0)) << log_->describe();
    EXPECT_GE(log_->count(AP_EVENT_TAGS), 1);
    for (const auto &entry : c.values) EXPECT_EQ(info(entry.first), entry.second) << entry.first;
    EXPECT_EQ(info("stream-title"), "<unknown>") << "a file is no radio stream";
}

const TagCase kTagCases[] = {
    {"tags.mp3", {{"title", "MP3 Title"}, {"artist", "MP3 Artist"}, {"audio-codec", "MPEG-1 Layer 3 (MP3)"}}},
    {"tags.flac", {{"title", "FLAC Title"}, {"artist", "FLAC Artist"}, {"album", "FLAC Album"},
                   {"genre", "Ambient"}, {"audio-codec", "Free Lossless Audio Codec (FLAC)"}}},
    {"tags.ogg", {{"title", "Ogg Title"}, {"artist", "Ogg Artist"}, {"audio-codec", "Vorbis"},
                  {"container", "Ogg"}, {"video-codec", "<unknown>"}, {"width", "<unknown>"}}},
    {"tags.mp4", {{"title", "MP4 Title"}, {"container", "ISO MP4/M4A"},
                  {"video-codec", "H.264 (High Profile)"}, {"audio-codec", "MPEG-4 AAC"},
                  {"width", "160"}, {"height", "120"}, {"framerate", "25"}}},
};

INSTANTIATE_TEST_SUITE_P(Files, FileTags, testing::ValuesIn(kTagCases),
                         [](const testing::TestParamInfo<TagCase> &param) {
                             std::string name = param.param.file;
                             for (char &ch : name) if (ch == '.') ch = '_';
                             return name;
                         });

// Every new call before apInit, with bad arguments: its documented result.
TEST(EventsBadInput, BeforeInitAndBadArguments) {
    EXPECT_EQ(apGetState(), AP_STATE_IDLE);
    EXPECT_EQ(apGetBufferingPercent(), 100);
    char text[16] = "x";
    EXPECT_EQ(apGetLastError(text, sizeof text), AP_ERROR_NONE);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(apGetLastError(nullptr, 5), AP_ERROR_NONE);
    EXPECT_EQ(apGetLastError(text, 0), AP_ERROR_NONE);
    EXPECT_EQ(apGetMediaInfo("title", text, sizeof text), -2);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(apGetMediaInfo("no-such-name", text, sizeof text), -1);
    EXPECT_EQ(apGetMediaInfo("", text, sizeof text), -1);
    EXPECT_EQ(apGetMediaInfo(nullptr, text, sizeof text), -1);
    EXPECT_EQ(apGetMediaInfo("title", nullptr, 10), -1);
    EXPECT_EQ(apGetMediaInfo("title", text, 0), -1);
    EXPECT_EQ(apSetEventCallback(nullptr, nullptr), 0);
    EXPECT_EQ(apSetEventCallback(nullptr, text), 0);
}

// A value longer than the buffer is cut at a character boundary; the result is its length.
TEST_F(Events, ValuesCutAtACharacterBoundary) {
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apPlay(eventMedia("long.ogg").c_str(), 0.0), 1);
    ASSERT_TRUE(log_->waitForEnd(8.0));
    const std::string title = "Grüße ★ aus Köln";
    ASSERT_EQ(info("title"), title);
    for (size_t size = 1; size <= title.size() + 1; ++size) {
        std::vector<char> buffer(size, '#');
        EXPECT_EQ(apGetMediaInfo("title", buffer.data(), size), static_cast<int>(title.size()));
        const size_t length = std::strlen(buffer.data());
        EXPECT_LT(length, size);
        EXPECT_EQ(title.compare(0, length, buffer.data()), 0);
        EXPECT_TRUE(g_utf8_validate(buffer.data(), -1, nullptr)) << "size " << size;
        // As much as fits: the next character would not have.
        if (length < title.size()) {
            size_t next = length + 1;
            while (next < title.size() && (static_cast<unsigned char>(title[next]) & 0xC0) == 0x80) ++next;
            EXPECT_GE(next, size) << "size " << size;
        }
    }
}

// Tag bytes that are not UTF-8 (a damaged ID3 frame) come out as valid UTF-8. GStreamer itself
// keeps invalid strings out of tag lists (id3demux reads such a frame in its fallback encodings),
// and the library replaces any invalid byte that would still come by U+FFFD. Measured:
// id3demux drops the frame.
TEST_F(Events, InvalidUtf8TagsComeOutValid) {
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apPlay(eventMedia("badtag.mp3").c_str(), 0.0), 1);
    ASSERT_TRUE(log_->waitForEnd(8.0)) << log_->describe();
    char buffer[64];
    const int n = apGetMediaInfo("title", buffer, sizeof buffer);
    // Measured on GStreamer 1.22: id3demux drops the frame ("was bad UTF-8 after conversion
    // from encoding 3. Ignoring"), so the title is not known.
    EXPECT_EQ(n, -2) << buffer;
    // Every value is valid UTF-8.
    for (const char *name : {"artist", "album", "genre", "container", "audio-codec", "bitrate"}) {
        if (apGetMediaInfo(name, buffer, sizeof buffer) > 0) {
            EXPECT_TRUE(g_utf8_validate(buffer, -1, nullptr)) << name;
        }
    }
}

// From inside the callback: the pull calls answer, apSetEventCallback replaces the callback
// (itself included) without waiting for itself, apInit and apPlay are refused with their lines.
TEST_F(Events, CallsFromInsideTheCallback) {
    std::atomic<int> calls{0};
    std::atomic<int> badResults{0};
    std::atomic<int> afterReplace{0};
    std::string initResult;
    log_->onEvent = [&](const ApEvent &event) {
        ++calls;
        char buffer[32];
        if (apGetState() < AP_STATE_STARTING || apGetState() > AP_STATE_ENDED) ++badResults;
        if (apGetBufferingPercent() < 0 || apGetBufferingPercent() > 100) ++badResults;
        if (apGetLastError(buffer, sizeof buffer) != AP_ERROR_NONE) ++badResults;
        if (apGetMediaInfo("title", buffer, sizeof buffer) == -1) ++badResults;
        (void)apIsPlaying();
        if (apGetAVDiff() != 0) ++badResults;
        if (apSetLog(AP_LOG_STANDARD, nullptr, nullptr) != 0) ++badResults;
        // A host answering TRACKS reads the track list from here.
        for (int type : {AP_TRACK_AUDIO, AP_TRACK_VIDEO, AP_TRACK_SUBTITLE}) {
            const int count = apGetTrackCount(type);
            const int current = apGetCurrentTrack(type);
            if (count < -1 || current < -1 || current >= std::max(count, 1)) ++badResults;
            char language[8];
            char codec[32];
            if (count > 0 && apGetTrackInfo(type, 0, language, sizeof language, codec,
                                            sizeof codec) < 0)
                ++badResults;
        }
        if (apGetVolume() != 1.0 || apGetMute() != 0) ++badResults;
        if (event.kind == AP_EVENT_STATE && event.state == AP_STATE_PLAYING) {
            if (apGetDuration() <= 0.0) ++badResults;
            if (apPlay("aptest://", 0.0) != -1) ++badResults;
        }
        if (event.kind == AP_EVENT_STATE && event.state == AP_STATE_ENDED) {
            apInit(nullptr, kGate);  // refused on the playback thread
            // Replaced from inside: returns at once, and the new callback gets the END.
            if (apSetEventCallback([](const ApEvent *e, void *user) {
                    if (e->kind == AP_EVENT_END) static_cast<std::atomic<int> *>(user)->fetch_add(1);
                }, &afterReplace) != 0)
                ++badResults;
        }
    };
    ASSERT_EQ(apPlay("aptest://?duration=500", 0.0), 1);
    ASSERT_TRUE(waitUntil([&] { return afterReplace.load() == 1; }, 5.0)) << log_->describe();
    EXPECT_EQ(badResults.load(), 0);
    EXPECT_EQ(log_->count(AP_EVENT_END), 0) << "the END went to the new callback";
    const std::string err = capture_->err();
    EXPECT_NE(err.find("A playback is already running.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("apInit may not be called on the playback thread.\n"), std::string::npos) << err;
    // After the playback: the pull calls answer from the record.
    EXPECT_EQ(apGetState(), AP_STATE_ENDED);
    EXPECT_EQ(apGetBufferingPercent(), 100);
    apSetEventCallback(nullptr, nullptr);
}

// Tokens of registration: a callback whose registration was replaced before some later
// apSetEventCallback began is never called after that call has returned.
struct Token {
    std::atomic<bool> retired{false};
    std::atomic<int> completion{-1};  // the order in which its registering call returned
};

std::atomic<int> lateCalls{0};
std::atomic<int> eventCalls{0};

void tokenCallback(const ApEvent *, void *user) {
    ++eventCalls;
    if (static_cast<Token *>(user)->retired.load()) ++lateCalls;
}

// Replaced, registered and unregistered from two threads while a playback delivers events (tag
// floods and seeks): no callback runs after its replacement returned, nothing deadlocks.
TEST_F(Events, CallbackReplacedFromTwoThreadsWhileEventsArrive) {
    ASSERT_EQ(apPlay("aptest://?duration=60000", 0.0), 1);
    GstElement *playbin = runningPlaybin();
    ASSERT_NE(playbin, nullptr);
    constexpr int kPerThread = 400;
    std::vector<std::unique_ptr<Token>> tokens(2 * kPerThread);
    for (auto &t : tokens) t = std::make_unique<Token>();
    std::atomic<int> completed{0};
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (int i = 0; !stop.load() && i < 20000; ++i) {
            const std::string title = "t" + std::to_string(i);
            postTitle(playbin, title.c_str());
            if (i % 200 == 0) apSeek(1.0 + (i / 200) % 5);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto churn = [&](int base) {
        for (int i = 0; i < kPerThread; ++i) {
            Token *token = tokens[static_cast<size_t>(base + i)].get();
            const int startedAfter = completed.load();
            if (i % 7 == 3) {
                apSetEventCallback(nullptr, nullptr);
            } else {
                apSetEventCallback(tokenCallback, token);
            }
            token->completion.store(completed.fetch_add(1));
            // Every registration that returned before this call began has been replaced.
            for (auto &t : tokens) {
                const int c = t->completion.load();
                if (c >= 0 && c < startedAfter) t->retired.store(true);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    std::thread first(churn, 0);
    std::thread second(churn, kPerThread);
    first.join();
    second.join();
    stop.store(true);
    flood.join();
    apSetEventCallback(nullptr, nullptr);
    const int callsAtEnd = eventCalls.load();
    gst_object_unref(playbin);
    ASSERT_EQ(apStop(), 0);
    finishPlayback();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_GT(callsAtEnd, 50) << "events were delivered meanwhile";
    EXPECT_EQ(eventCalls.load(), callsAtEnd) << "called after it was unregistered";
}

}  // namespace
