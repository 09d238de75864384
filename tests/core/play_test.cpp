// apPlay, apStop, the start-position seek, end of stream and errors from media.
#include <dirent.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core_support.h"
#include "support/harness.h"
#include "support/media.h"
#include "support/testelements.h"

namespace {

using corePlay = CoreTest;

// Returns the raw number of directory entries, "." and ".." included, or -1 when the directory
// cannot be opened. The count only means something next to another count of the same directory,
// where that fixed surplus cancels out.
int countEntries(const char *dir) {
    DIR *d = opendir(dir);
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// g_object_get hands back a fresh copy of the string, which is freed here once its text is in the
// std::string. A playbin with no current URI gives an empty string.
std::string currentUriOf(GstElement *playbin) {
    gchar *uri = nullptr;
    g_object_get(playbin, "current-uri", &uri, nullptr);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    return text;
}

// A final newline adds no empty last line, and empty text gives an empty vector, so callers check
// the size before they use an index or back().
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Zero times gives an empty string, so one expected output can serve the cases with and without a
// callback.
std::string repeat(const char *text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST_F(corePlay, NullUriIsRefusedAndStartsNothing) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    // Counted after the init and the sink choice, so threads that those steps leave running are on
    // both sides of the comparison below.
    const int threadsBefore = countEntries("/proc/self/task");
    StdCapture capture;
    startGateClock();
    EXPECT_EQ(apPlay(nullptr, 0.5), -1);
    EXPECT_GATE_AT_ONCE();
    capture.stop();
    EXPECT_EQ(capture.err(), "The file name is NULL.\n");
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(endCalls.load(), 0);
    EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore);
    // Nothing half-started stands in the way of the next apPlay.
    EXPECT_EQ(apPlay(testUri("duration=5000").c_str(), 0.0), 1);
}

TEST_F(corePlay, SuccessReturnsOneAndStopEndsThePlayback) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    EXPECT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(5));
    GstElement *playbin = playbinOfSink();
    ASSERT_NE(playbin, nullptr);
    // connection-speed is a 64-bit property and g_object_get writes its full width through this
    // pointer, so a narrower variable would be overrun.
    guint64 speed = 0;
    g_object_get(playbin, "connection-speed", &speed, nullptr);
    EXPECT_EQ(speed, 0u);  // 0: the adaptive demuxers measure the bandwidth themselves
    EXPECT_STREQ(GST_OBJECT_NAME(playbin), "playbin2");
    gst_object_unref(playbin);
    EXPECT_EQ(apStop(), 0);
    initPlayer(nullptr, 1);  // waits for the teardown
    capture.stop();
    // The init above runs inside the capture, so its banner is part of the output. The teardown
    // line standing before the banner shows that the old playback was over before the init went
    // on.
    EXPECT_EQ(capture.out(), "Free resources\n" + expectedBanner());
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(corePlay, SlowPrerollReturnsZeroAfterTheTimeoutYetThePlaybackStarts) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    startGateClock();
    // The 1500 ms delay outlasts the 1 second timeout, so apPlay gives up first: it returns 0 and
    // calls onPlaybackEnd once, while the pipeline goes on prerolling.
    EXPECT_EQ(apPlay(testUri("duration=20000&delay=1500").c_str(), 0.0), 0);
    EXPECT_GATE_WAITED(1.0);
    EXPECT_EQ(endCalls.load(), 1);
    // The late preroll opens the gate for the next calls.
    EXPECT_EQ(apPause(1), 0);
    EXPECT_TRUE(waitForRendered(5));
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForOut(capture, "Free resources\n"));
    // Still the one call from the timeout: neither the passing gates nor a playback ended by
    // apStop add another.
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_EQ(capture.err(), "");
}

TEST_F(corePlay, SecondPlayWhileAliveIsRefusedAndLeavesThePlaybackAlone) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    const std::string first = testUri("duration=20000");
    ASSERT_EQ(apPlay(first.c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    // These references are held to the end of the test. While they are, no new element can take
    // the same address, so equal pointers further down mean the same element.
    GstElement *source = ap_test_src_last();
    GstElement *sink = ap_test_sink_last();
    const int seeks = ap_test_seek_count();
    const guint64 rendered = ap_test_sink_buffers(sink);

    StdCapture capture;
    startGateClock();
    EXPECT_EQ(apPlay(testUri("duration=5000").c_str(), 0.5), -1);
    EXPECT_EQ(capture.err(), "A playback is already running.\n");
    EXPECT_GATE_AT_ONCE();

    // Twenty more buffers than before the refused call show that the first playback kept running
    // rather than merely staying in place.
    EXPECT_TRUE(waitForRendered(rendered + 20));
    GstElement *sourceNow = ap_test_src_last();
    EXPECT_EQ(sourceNow, source);
    EXPECT_EQ(ap_test_seek_count(), seeks);
    GstElement *playbin = playbinOfSink();
    ASSERT_NE(playbin, nullptr);
    EXPECT_EQ(currentUriOf(playbin), first);
    EXPECT_EQ(apPause(1), 0);
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForOut(capture, "Free resources\n"));
    EXPECT_EQ(endCalls.load(), 0);
    gst_object_unref(playbin);
    // sourceNow is a reference of its own, even though it points to the same element as source, so
    // both have to be dropped.
    if (sourceNow != nullptr) gst_object_unref(sourceNow);
    gst_object_unref(source);
    gst_object_unref(sink);
}

TEST_F(corePlay, UriIsCopiedSoTheHostMayFreeItAtOnce) {
    // A zero timeout lets apPlay return before the playback thread has read the URI.
    initPlayer(&kCountingCallbacks, 0);
    chooseTestSinks();
    const std::string uri = testUri("duration=20000");
    char *hostCopy = g_strdup(uri.c_str());
    // 0 is the expected result here: with a zero timeout the gate does not wait for the preroll,
    // and the playback starts in the background.
    EXPECT_EQ(apPlay(hostCopy, 0.0), 0);
    // Overwriting the text before freeing it makes a borrowed pointer show up as a wrong URI.
    // Freed memory alone might still hold the old characters and let the test pass.
    std::memset(hostCopy, 'x', std::strlen(hostCopy));
    g_free(hostCopy);
    ASSERT_TRUE(waitForRendered(10));
    GstElement *playbin = playbinOfSink();
    ASSERT_NE(playbin, nullptr);
    EXPECT_EQ(currentUriOf(playbin), uri);
    gst_object_unref(playbin);
}

TEST_F(corePlay, SecondStopWaitsTheTimeoutCallsBackAndFails) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    StdCapture capture;
    EXPECT_EQ(apStop(), 0);
    startGateClock();
    // The playback is over: the gate fails at once, as its timeout would.
    EXPECT_EQ(apStop(), -1);
    EXPECT_GATE_AT_ONCE();
    EXPECT_EQ(endCalls.load(), 1);
    capture.stop();
    // The callback mark comes from the second apStop, as the first one succeeds silently. Its
    // place after the teardown line shows that the failing gate reports only once the playback has
    // printed that line.
    EXPECT_EQ(capture.out(), std::string("Free resources\n") + kCallbackMark);
    EXPECT_EQ(capture.err(), "Stop error.\n");
}

TEST_F(corePlay, PlayAfterAFinishedPlaybackWithoutInitHasNoPipeline) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=20000").c_str(), 0.0), 1);
    GstElement *playbin = playbinOfSink();
    ASSERT_NE(playbin, nullptr);
    GWeakRef gone;
    // The weak reference has to be set up while the strong one is still held, since it needs a
    // live object. It then tells when the pipeline is finalised without keeping it alive.
    g_weak_ref_init(&gone, playbin);
    gst_object_unref(playbin);
    ASSERT_EQ(apStop(), 0);
    ASSERT_TRUE(waitUntil([&] {
        // g_weak_ref_get returns a strong reference when the object still lives. Each poll must
        // drop it again, or the polling itself would keep the pipeline from going away.
        GObject *still = static_cast<GObject *>(g_weak_ref_get(&gone));
        if (still != nullptr) g_object_unref(still);
        return still == nullptr;
    }, 5.0));
    // GLib may keep track of the address of the GWeakRef, which lives on this stack frame, so it
    // is cleared before the frame ends.
    g_weak_ref_clear(&gone);
    // The thread may still be finishing its teardown after the pipeline is gone, and apPlay
    // refuses while it lives: give it a moment.
    g_usleep(200000);

    StdCapture capture;
    startGateClock();
    // The start is refused: apPlay fails at once, as its timeout would.
    EXPECT_EQ(apPlay(testUri("duration=2000").c_str(), 0.0), 0);
    EXPECT_GATE_AT_ONCE();
    EXPECT_EQ(endCalls.load(), 1);
    capture.stop();
    EXPECT_EQ(capture.err(), "Unable to set the pipeline to the playing state.\n");
    // Only the callback mark: a start that never gets a pipeline going prints no teardown line.
    EXPECT_EQ(capture.out(), kCallbackMark);
}

// The start-position seek, observed where it reaches the test sink and source.
struct StartSeekCase {
    // Becomes the suffix of the test's name, so GoogleTest accepts only letters, digits and
    // underscores in it.
    const char *name;
    std::string uri;
    // Share of the media's duration at which to start: 0.5 of 10 seconds is 5 seconds.
    double fraction;
    bool seeks;
    gint64 start;       // expected start, when seeks
    bool fromTestSrc;   // the source records the seek too
    // Also demands that apPlay return 1. It is off for the start past the end, where the target of
    // 15 seconds lies beyond the 10 seconds of media.
    bool checkLanding;  // the played position follows the seek
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const StartSeekCase &c, std::ostream *os) { *os << c.name; }

class coreStartSeek : public CoreTest, public ::testing::WithParamInterface<StartSeekCase> {};

TEST_P(coreStartSeek, SeeksOnceAsTheFractionSays) {
    const StartSeekCase &c = GetParam();
    initPlayer(&kCountingCallbacks, 1);
    chooseTestSinks();
    const int played = apPlay(c.uri.c_str(), c.fraction);
    if (c.checkLanding) {
        EXPECT_EQ(played, 1);
    }

    if (c.seeks) {
        // A seek travels upstream from the sink, so a single one is recorded twice when the test
        // source is in use, at the sink and at the source, and once when the media is a file.
        ASSERT_TRUE(waitUntil([&] { return ap_test_seek_count() >= (c.fromTestSrc ? 2 : 1); }, 5.0));
        int atSink = 0;
        int atSrc = 0;
        for (int i = 0; i < ap_test_seek_count(); ++i) {
            ApTestSeek seek;
            ASSERT_EQ(ap_test_seek_get(i, &seek), 1);
            SCOPED_TRACE("seek " + std::to_string(i));
            // Every record has to describe the same plain seek: normal speed, flushing only, an
            // absolute start in nanoseconds, and a stop position left alone, which is type NONE
            // with -1.
            EXPECT_EQ(seek.rate, 1.0);
            EXPECT_EQ(seek.format, GST_FORMAT_TIME);
            EXPECT_EQ(seek.flags, GST_SEEK_FLAG_FLUSH);
            EXPECT_EQ(seek.start_type, GST_SEEK_TYPE_SET);
            EXPECT_EQ(seek.start, c.start);
            EXPECT_EQ(seek.stop_type, GST_SEEK_TYPE_NONE);
            EXPECT_EQ(seek.stop, -1);
            // The conditional yields the counter itself, not a copy, so the increment lands on
            // whichever of the two was picked.
            ++(seek.at_sink != 0 ? atSink : atSrc);
        }
        // The wait above only sets a lower bound. These exact counts are what catch a start seek
        // made twice.
        EXPECT_EQ(atSink, 1);
        EXPECT_EQ(atSrc, c.fromTestSrc ? 1 : 0);
    }
    if (c.checkLanding) {
        ASSERT_TRUE(waitForRendered(30));
        GstElement *sink = ap_test_sink_last();
        ASSERT_NE(sink, nullptr);
        const GstClockTime pts = ap_test_sink_last_pts(sink);
        gst_object_unref(sink);
        // The last rendered timestamp must lie within two seconds after the landing point: from 5
        // up to 7 seconds for a start at half of 10 seconds, and from 0 up to 2 seconds when no
        // seek is expected.
        const gint64 landed = c.seeks ? c.start : 0;
        EXPECT_GE(static_cast<gint64>(pts), landed);
        EXPECT_LT(static_cast<gint64>(pts), landed + 2 * static_cast<gint64>(GST_SECOND));
        if (!c.seeks) {
            // Checked only after 30 buffers have been rendered, so a seek made late, once the
            // playback runs, is caught too. Each case without a seek has checkLanding set and
            // therefore gets here.
            EXPECT_EQ(ap_test_seek_count(), 0);
        }
    }
}

// Nanoseconds in a second, in the type of the start field: 5 * kSecond is 5,000,000,000.
constexpr gint64 kSecond = static_cast<gint64>(GST_SECOND);

// The start is fraction times duration. 1.5 of 10 seconds is passed on as 15 seconds, not cut to
// the end, while 1e-12 of 10 seconds is a hundredth of a nanosecond and counts as 0. Negative and
// NaN fractions start at the beginning, and so does media without a known duration, as there is
// nothing to multiply. The WAV case does not use the test source, so its seek is seen at the sink
// alone.
INSTANTIATE_TEST_SUITE_P(
    Fractions, coreStartSeek,
    ::testing::Values(
        StartSeekCase{"Half", testUri("duration=10000"), 0.5, true, 5 * kSecond, true, true},
        // A start at 0 is where the first preroll stands: no seek is made.
        StartSeekCase{"Zero", testUri("duration=10000"), 0.0, false, 0, true, true},
        StartSeekCase{"Negative", testUri("duration=10000"), -0.5, false, 0, true, true},
        StartSeekCase{"NaN", testUri("duration=10000"), std::nan(""), false, 0, true, true},
        StartSeekCase{"BelowOneNanosecond", testUri("duration=10000"), 1e-12, false, 0, true,
                      true},
        StartSeekCase{"PastTheEnd", testUri("duration=10000"), 1.5, true, 15 * kSecond, true,
                      false},
        StartSeekCase{"WavHalf", mediaUri("t10.wav"), 0.5, true, 5 * kSecond, false, true},
        StartSeekCase{"NoDuration", testUri("duration=10000&nodur=1"), 0.5, false, 0, true,
                      true},
        StartSeekCase{"UnknownDuration", testUri("duration=10000&unknown_dur=1"), 0.5, false, 0,
                      true, true}),
    [](const ::testing::TestParamInfo<StartSeekCase> &param) { return param.param.name; });

// End of stream: the notice, the callback once, then the teardown.
struct EosCase {
    const char *name;
    const ApCallbacks *callbacks;
    // Calls expected from the end of stream alone. The failing apPause later in the test adds the
    // same number again.
    int callbackCalls;
};

void PrintTo(const EosCase &c, std::ostream *os) { *os << c.name; }

class coreEndOfStream : public CoreTest, public ::testing::WithParamInterface<EosCase> {};

TEST_P(coreEndOfStream, NoticeCallbackThenTeardown) {
    const EosCase &c = GetParam();
    initPlayer(c.callbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    EXPECT_EQ(apPlay(testUri("duration=500").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    EXPECT_EQ(endCalls.load(), c.callbackCalls);
    if (c.callbackCalls > 0) {
        // The callback comes from a thread other than the one that called apPlay.
        EXPECT_FALSE(lastCallbackOnThread(pthread_self()));
    }
    // The playback is over: the gate stays shut.
    EXPECT_EQ(apPause(1), -1);
    // Has to follow the apPause above: that call still uses the callbacks under test, and this
    // init replaces them with none.
    initPlayer(nullptr, 1);
    capture.stop();
    // With a callback the first mark belongs to the end of stream and the second, after the
    // teardown line, to the failed apPause. Without one both marks vanish and the other lines keep
    // their order.
    EXPECT_EQ(capture.out(), "End-Of-Stream reached.\n" + repeat(kCallbackMark, c.callbackCalls) +
                                 "Free resources\n" + repeat(kCallbackMark, c.callbackCalls) +
                                 expectedBanner());
    EXPECT_EQ(capture.err(), "Pause error.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, coreEndOfStream,
    ::testing::Values(EosCase{"WithCallback", &kMarkingCallbacks, 1},
                      EosCase{"WithoutCallback", nullptr, 0}),
    [](const ::testing::TestParamInfo<EosCase> &param) { return param.param.name; });

using coreEndOfStreamCallback = CoreTest;

// onPlaybackEnd may ask for the position and the duration at end of stream.
double positionAtEnd = -2.0;
// Both start at -2.0, a value the checks below reject, so a callback that never ran cannot pass
// for a good answer.
double durationAtEnd = -2.0;
// Runs while the pipeline still exists, as the teardown line comes after the callback. The test
// reads the two results only once that line is out.
void queryAtEnd(void) {
    positionAtEnd = apGetPosition();
    durationAtEnd = apGetDuration();
    countEnd();
}
const ApCallbacks kQueryingCallbacks = {queryAtEnd};

TEST_F(coreEndOfStreamCallback, MayQueryPositionAndDuration) {
    initPlayer(&kQueryingCallbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    EXPECT_EQ(apPlay(testUri("duration=500").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    capture.stop();
    EXPECT_EQ(endCalls.load(), 1);
    // 500 ms is 0.5 seconds, which a double holds exactly. The position may lag behind the end a
    // little, so it gets a range of a tenth of a second.
    EXPECT_DOUBLE_EQ(durationAtEnd, 0.5);
    EXPECT_GE(positionAtEnd, 0.4);
    EXPECT_LE(positionAtEnd, 0.5);
    EXPECT_EQ(capture.out(), "End-Of-Stream reached.\nFree resources\n");
    EXPECT_EQ(capture.err(), "");
}

using coreEndOfStreamZeroTimeout = CoreTest;

TEST_F(coreEndOfStreamZeroTimeout, StreamStillEndsAndTheStopFailureIsReported) {
    initPlayer(&kMarkingCallbacks, 0);
    chooseTestSinks();
    StdCapture capture;
    EXPECT_EQ(apPlay(testUri("duration=500").c_str(), 0.0), 0);
    EXPECT_EQ(endCalls.load(), 1);
    ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    // Waits for the playback thread to finish, so the callback count and the output are final when
    // they are checked.
    initPlayer(nullptr, 1);
    capture.stop();
    // apPlay's gate, then the end of stream: its callback, and the failed gate of its apStop.
    EXPECT_EQ(endCalls.load(), 3);
    EXPECT_EQ(capture.out(), std::string(kCallbackMark) + "End-Of-Stream reached.\n" +
                                 kCallbackMark + kCallbackMark + "Free resources\n" +
                                 expectedBanner());
    // apPlay's expired gate writes nothing to standard error and shows only in its result and its
    // callback, so the one line here comes from apStop.
    EXPECT_EQ(capture.err(), "Stop error.\n");
}

// Media that fail: the error lines, the end of the playback, and a shut gate afterwards.
struct ErrorCase {
    const char *name;
    std::string uri;
    // 1 when the media prerolls before it fails, 0 when the error comes first and the gate never
    // opens.
    int playResult;
    const char *errorLine;  // first line on standard error
    const char *debugTail;  // last line of the debug text, or NULL when not checked
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class coreErrors : public CoreTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(coreErrors, ErrorEndsThePlayback) {
    const ErrorCase &c = GetParam();
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    EXPECT_EQ(apPlay(c.uri.c_str(), 0.0), c.playResult);
    // A failed gate in apPlay has already called onPlaybackEnd once. The count is therefore 0
    // after a result of 1 and 1 after a result of 0, and the apPause below raises it by one.
    const int gateCalls = c.playResult == 1 ? 0 : 1;
    ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    // The error branch itself calls no callback.
    EXPECT_EQ(endCalls.load(), gateCalls);

    const std::vector<std::string> lines = linesOf(capture.err());
    // Stops the test here when lines are missing, since lines[0], lines[1] and back() are read
    // next.
    ASSERT_GE(lines.size(), 2u) << capture.err();
    EXPECT_EQ(lines[0], c.errorLine);
    // rfind with position 0 looks at the very start only, which makes this a test for the prefix.
    EXPECT_EQ(lines[1].rfind("Debugging information: ", 0), 0u) << lines[1];
    if (c.debugTail != nullptr) {
        // The debug text may span several lines, so its tail is looked for in the last one.
        EXPECT_EQ(lines.back(), c.debugTail);
    }
    // Here the error arrives as a message after the pipeline accepted the change to playing, so
    // the line for a refused change must not appear.
    EXPECT_EQ(countLines(capture.err(), "Unable to set the pipeline to the playing state."), 0);

    // The debug text differs from case to case, so the output so far is kept and the later check
    // asks for exactly one line more.
    const std::string errorsSoFar = capture.err();
    startGateClock();
    // The playback is over: the gate fails at once, as its timeout would.
    EXPECT_EQ(apPause(1), -1);
    EXPECT_GATE_AT_ONCE();
    EXPECT_EQ(endCalls.load(), gateCalls + 1);
    capture.stop();
    EXPECT_EQ(capture.err(), errorsSoFar + "Pause error.\n");
    EXPECT_EQ(countLines(capture.out(), "Free resources"), 1);
    EXPECT_EQ(countLines(capture.out(), "End-Of-Stream reached."), 0);
    EXPECT_EQ(countLines(capture.out(), "[onPlaybackEnd]"), gateCalls + 1);
}

// Only the first case fails after its preroll, hence its result of 1. The two file cases leave the
// debug tail unchecked, because that text comes from GStreamer's own elements and not from the
// test source.
INSTANTIATE_TEST_SUITE_P(
    Media, coreErrors,
    ::testing::Values(
        ErrorCase{"InjectedWhilePlaying", testUri("duration=10000&error_after=400"), 1,
                  "Error received from element source: aptestsrc: injected error",
                  "after 400 buffers"},
        ErrorCase{"InjectedBeforePreroll", testUri("duration=5000&error_after=0"), 0,
                  "Error received from element source: aptestsrc: injected error",
                  "after 0 buffers"},
        ErrorCase{"RandomBytes", mediaUri("random.bin"), 0,
                  "Error received from element typefind: Could not determine type of stream.",
                  nullptr},
        ErrorCase{"WavCutTo30Bytes", mediaUri("cut30.wav"), 0,
                  "Error received from element wavparse0: The stream is of a different type "
                  "than handled by this element.",
                  nullptr}),
    [](const ::testing::TestParamInfo<ErrorCase> &param) { return param.param.name; });

using coreStartFailure = CoreTest;

// A missing file makes the state change itself fail, so apPlay need not wait out its timeout and
// no error message from an element is printed.
TEST_F(coreStartFailure, MissingFileReportsTheStateChangeAndNoTeardownLine) {
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    StdCapture capture;
    startGateClock();
    EXPECT_EQ(apPlay(mediaUri("no-such-file.wav").c_str(), 0.0), 0);
    EXPECT_GATE_AT_ONCE();
    EXPECT_EQ(endCalls.load(), 1);
    EXPECT_EQ(apStop(), -1);
    initPlayer(nullptr, 1);
    capture.stop();
    EXPECT_EQ(capture.err(),
              "Unable to set the pipeline to the playing state.\nStop error.\n");
    // One mark is from the failed apPlay and one from the failed apStop. There is no teardown
    // line, as no playback got going.
    EXPECT_EQ(capture.out(), repeat(kCallbackMark, 2) + expectedBanner());
}

}  // namespace
