// Messages posted on the running pipeline's bus: buffering, errors, state changes and messages
// the bus handler leaves alone.
#include <pthread.h>

#include <ostream>
#include <string>
#include <thread>

#include "core_support.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

// Compared as plain text and not used as a format, so the single % is literal. It ends in "\r\n",
// while the lines below 100 percent end in "\r" alone.
const char *const kFull = "Buffering (100% percent done)\r\n";

// Polls with a zero timeout, so a query does not block while a state change is under way. The
// target must be current with nothing pending: PAUSED on the way to PLAYING does not count as
// PAUSED.
bool waitForState(GstElement *element, GstState wanted, double seconds = 5.0) {
    return waitUntil(
        [&] {
            GstState current = GST_STATE_VOID_PENDING;
            GstState pending = GST_STATE_VOID_PENDING;
            gst_element_get_state(element, &current, &pending, 0);
            return current == wanted && pending == GST_STATE_VOID_PENDING;
        },
        seconds);
}

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int occurrences(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A running, prerolled playback of the test source and its playbin.
class BusTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The 1 s timeout is the wait that expectReady(false) checks for; change both together.
        initPlayer(&kMarkingCallbacks, 1);
        chooseTestSinks();
        ASSERT_EQ(apPlay(testUri("duration=30000").c_str(), 0.0), 1);
        // Ten rendered buffers put the start behind us, so a state message of the pipeline's own
        // is unlikely to mix with the posted ones.
        ASSERT_TRUE(waitForRendered(10));
        playbin_ = playbinOfSink();
        ASSERT_NE(playbin_, nullptr);
        ASSERT_TRUE(waitForState(playbin_, GST_STATE_PLAYING));
        // Baseline for the tests that check that no further seek was made.
        seeksAtStart_ = ap_test_seek_count();
        endCalls.store(0);
        startGateClock();
    }
    void TearDown() override {
        // Null when SetUp stopped at an assertion before finding the playbin, as TearDown runs
        // even then. The reference goes before the base class finishes the playback.
        if (playbin_ != nullptr) gst_object_unref(playbin_);
        CoreTest::TearDown();
    }

    // The new message belongs to the caller, who hands it on to postOnBus.
    GstMessage *buffering(int percent) {
        return gst_message_new_buffering(GST_OBJECT(playbin_), percent);
    }
    // A full buffer on a playing pipeline prints its line and changes nothing: posted after
    // other messages, its line shows that the handler has dealt with them.
    void fence(StdCapture &capture) {
        // Usable only while apIsPlaying reports 0, so not after apPause(1). A failed assertion
        // here leaves fence but not the calling test.
        ASSERT_EQ(apIsPlaying(), 0);
        // The capture may already hold full-buffer lines, so the wait is for one more than before,
        // not for the first.
        const int before = occurrences(capture.out(), kFull);
        postOnBus(playbin_, buffering(100));
        ASSERT_TRUE(waitUntil([&] { return occurrences(capture.out(), kFull) > before; }, 5.0));
    }
    // The gate passes at once when ready is 1, and times out when it is 0.
    void expectReady(bool ready) {
        // Clears the callback count, so a caller that cares about earlier callbacks must check
        // them first. With ready false the query also writes "Query duration error." to standard
        // error, which the caller has to expect.
        endCalls.store(0);
        startGateClock();
        if (ready) {
            // The test source's duration=30000 is in milliseconds, hence 30.0 seconds.
            EXPECT_DOUBLE_EQ(apGetDuration(), 30.0);
            EXPECT_GATE_AT_ONCE();
            EXPECT_EQ(endCalls.load(), 0);
        } else {
            EXPECT_EQ(apGetDuration(), -1.0);
            EXPECT_GATE_WAITED(1.0);
            EXPECT_EQ(endCalls.load(), 1);
        }
    }

    GstElement *playbin_ = nullptr;
    int seeksAtStart_ = 0;
};

using coreBus = BusTest;

class coreBufferingBelowFull : public BusTest, public ::testing::WithParamInterface<int> {};

TEST_P(coreBufferingBelowFull, PausesAndPrintsWithoutNewline) {
    const int percent = GetParam();
    // The width of 3 pads the number with blanks: 0 becomes "  0" and 50 becomes " 50".
    gchar *line = g_strdup_printf("Buffering (%3d%% percent done)\r", percent);
    const std::string expected = line;
    g_free(line);
    StdCapture capture;
    postOnBus(playbin_, buffering(percent));
    EXPECT_TRUE(waitForOut(capture, expected));
    EXPECT_TRUE(waitForState(playbin_, GST_STATE_PAUSED));
    // Pausing for buffering keeps the preroll: the gate still passes at once.
    expectReady(true);
    capture.stop();
    // The wait above accepts the line anywhere in the output; this exact comparison also rules out
    // a newline or a second line.
    EXPECT_EQ(capture.out(), expected);
    EXPECT_EQ(capture.err(), "");
}

// Both ends of the range below 100, the value next to zero and one in the middle.
INSTANTIATE_TEST_SUITE_P(Percent, coreBufferingBelowFull, ::testing::Values(0, 1, 50, 99));

// Three rounds on one pipeline: no host request, a host pause, then a host resume. The output
// builds up in one capture, so the expected text grows by half + kFull per round.
TEST_F(coreBus, FullBufferResumesUnlessTheHostPausedThisPlayback) {
    StdCapture capture;
    const std::string half = "Buffering ( 50% percent done)\r";
    // A host that never called apPause: apPlay asked to play, so a full buffer resumes, while
    // apIsPlaying still reports the host's last request (none yet: 0).
    ASSERT_EQ(apIsPlaying(), 0);
    postOnBus(playbin_, buffering(50));
    // Seeing PAUSED first matters: the pipeline was playing already, so without this wait the
    // PLAYING check below could pass before either message was handled.
    ASSERT_TRUE(waitForState(playbin_, GST_STATE_PAUSED));
    postOnBus(playbin_, buffering(100));
    EXPECT_TRUE(waitForState(playbin_, GST_STATE_PLAYING));
    ASSERT_TRUE(waitForOut(capture, half + kFull));
    EXPECT_EQ(apIsPlaying(), 0);

    // The host pauses: a full buffer leaves the pipeline paused.
    ASSERT_EQ(apPause(0), 0);
    ASSERT_TRUE(waitForState(playbin_, GST_STATE_PAUSED));
    postOnBus(playbin_, buffering(50));
    postOnBus(playbin_, buffering(100));
    // Both rounds' text is needed, since one round's would match at once. It shows that the second
    // full buffer has been reached before the check that nothing resumes.
    ASSERT_TRUE(waitForOut(capture, half + kFull + half + kFull));
    // Expected to run out its half second: the test passes only if PLAYING is not seen in that
    // time.
    EXPECT_FALSE(waitForState(playbin_, GST_STATE_PLAYING, 0.5));

    // After the host's resume, the next full buffer sets it playing again.
    ASSERT_EQ(apPause(1), 0);
    ASSERT_EQ(apIsPlaying(), 1);
    ASSERT_TRUE(waitForState(playbin_, GST_STATE_PLAYING));
    postOnBus(playbin_, buffering(50));
    ASSERT_TRUE(waitForState(playbin_, GST_STATE_PAUSED));
    postOnBus(playbin_, buffering(100));
    EXPECT_TRUE(waitForState(playbin_, GST_STATE_PLAYING));
    const std::string all = half + kFull + half + kFull + half + kFull;
    EXPECT_TRUE(waitForOut(capture, all));
    capture.stop();
    EXPECT_EQ(capture.out(), all);
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(coreBus, PauseOfAnEarlierPlaybackDoesNotHoldTheNextAtFullBuffer) {
    // The flag carries over from the paused playback; the pause request does not.
    ASSERT_EQ(apPause(0), 0);
    ASSERT_EQ(apStop(), 0);
    gst_object_unref(playbin_);
    // Cleared so that TearDown does not drop the same reference again if an assertion fails before
    // the new playbin is found.
    playbin_ = nullptr;
    initPlayer(&kMarkingCallbacks, 1);
    chooseTestSinks();
    ASSERT_EQ(apPlay(testUri("duration=30000").c_str(), 0.0), 1);
    ASSERT_TRUE(waitForRendered(10));
    playbin_ = playbinOfSink();
    ASSERT_NE(playbin_, nullptr);
    // Still 0 from the earlier pause, so the resume below cannot be following this flag.
    EXPECT_EQ(apIsPlaying(), 0);
    postOnBus(playbin_, buffering(50));
    ASSERT_TRUE(waitForState(playbin_, GST_STATE_PAUSED));
    postOnBus(playbin_, buffering(100));
    EXPECT_TRUE(waitForState(playbin_, GST_STATE_PLAYING));
}

TEST_F(coreBus, WarningAndTagMessagesChangeNothing) {
    GstElement *sink = ap_test_sink_last();
    ASSERT_NE(sink, nullptr);
    StdCapture capture;
    GError *warning = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "a warning");
    postOnBus(playbin_, gst_message_new_warning(GST_OBJECT(sink), warning, "warning debug"));
    // The message keeps its own copy of the error, so this one is freed here. The tag list below
    // is different: the message takes it over.
    g_error_free(warning);
    postOnBus(playbin_, gst_message_new_tag(GST_OBJECT(sink),
                                            gst_tag_list_new(GST_TAG_TITLE, "a title", nullptr)));
    // Without the fence the checks below could run before the handler has seen the warning and the
    // tag.
    fence(capture);
    EXPECT_TRUE(waitForState(playbin_, GST_STATE_PLAYING, 0.1));
    expectReady(true);
    const guint64 rendered = ap_test_sink_buffers(sink);
    // Ten buffers beyond the count just read show that data still flows, which the PLAYING state
    // alone would not.
    EXPECT_TRUE(waitForRendered(rendered + 10));
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForOut(capture, "Free resources\n"));
    capture.stop();
    // The one full-buffer line comes from the fence; the warning and the tag add no output.
    EXPECT_EQ(capture.out(), std::string(kFull) + "Free resources\n");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(endCalls.load(), 0);
    EXPECT_EQ(ap_test_seek_count(), seeksAtStart_);
    gst_object_unref(sink);
}

// Posts the lost preroll before the end of stream, as the bus keeps that order and the gate must
// be closed when the second message is handled.
TEST_F(coreBus, EndOfStreamAfterALostPrerollStillEndsThePlayback) {
    // `ready` is 0 when the end of stream is handled, so the handler's own apStop times out on
    // the playback thread (calling back a second time) and the handler ends the loop itself.
    StdCapture capture;
    postLostPreroll(playbin_);
    postOnBus(playbin_, gst_message_new_eos(GST_OBJECT(playbin_)));
    // The default wait of 5 s leaves room for the 1 s that the handler's apStop spends at the
    // closed gate.
    ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    capture.stop();
    EXPECT_EQ(capture.out(), std::string("End-Of-Stream reached.\n") + kCallbackMark +
                                 kCallbackMark + "Free resources\n");
    EXPECT_EQ(capture.err(), "Stop error.\n");
    // One call for the end of stream and one for the timed-out apStop, matching the two marks in
    // the output.
    EXPECT_EQ(endCalls.load(), 2);
    EXPECT_FALSE(lastCallbackOnThread(pthread_self()));
}

using coreBufferingAtStart = CoreTest;

TEST_F(coreBufferingAtStart, BufferingBeforePrerollStopsAtPausedAndStillSeeks) {
    // The 2 s timeout has to outlast the source's preroll delay of 500 ms, or apPlay would fail.
    initPlayer(&kMarkingCallbacks, 2);
    chooseTestSinks();
    StdCapture capture;
    // Posted from a second thread while apPlay waits for the slow preroll.
    std::thread poster([] {
        GstElement *playbin = nullptr;
        // The source may not exist yet, so this polls until apPlay has created it. A try that
        // finds nothing yields null and leaves no reference to drop.
        if (!waitUntil([&] { return (playbin = playbinOfSource()) != nullptr; }, 5.0)) return;
        postOnBus(playbin, gst_message_new_buffering(GST_OBJECT(playbin), 10));
        gst_object_unref(playbin);
    });
    const int played = apPlay(testUri("duration=10000&delay=500").c_str(), 0.5);
    // Joined before any assertion: leaving the test with the thread still joinable would terminate
    // the process.
    poster.join();
    EXPECT_EQ(played, 1);
    GstElement *playbin = playbinOfSource();
    ASSERT_NE(playbin, nullptr);
    EXPECT_TRUE(waitForState(playbin, GST_STATE_PAUSED));
    EXPECT_FALSE(waitForState(playbin, GST_STATE_PLAYING, 0.3));
    ASSERT_TRUE(waitUntil([] { return ap_test_seek_count() >= 1; }, 5.0));
    ApTestSeek seek;
    ASSERT_EQ(ap_test_seek_get(0, &seek), 1);
    // The start position is a fraction of the duration: 0.5 of 10000 ms is 5 s, given here in
    // nanoseconds.
    EXPECT_EQ(seek.start, 5 * static_cast<gint64>(GST_SECOND));
    capture.stop();
    EXPECT_EQ(capture.out(), "Buffering ( 10% percent done)\r");
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(endCalls.load(), 0);
    gst_object_unref(playbin);
}

// State changes: only the playbin's own, with PAUSED as the new state, move `ready`.
enum class From { Playbin, Sink };

// The three states are what the posted message claims; the pipeline itself does not make that
// change. readyBefore and readyAfter say whether the gate is open before and after it.
struct StateCase {
    const char *name;
    bool readyBefore;
    From from;
    GstState oldState, newState, pending;
    bool readyAfter;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of StateCase.
void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class coreStateChange : public BusTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(coreStateChange, DrivesReadyAsTheTableSays) {
    const StateCase &c = GetParam();
    GstElement *sink = ap_test_sink_last();
    ASSERT_NE(sink, nullptr);
    StdCapture capture;
    // SetUp leaves the gate open, so only the cases that start closed need preparing.
    if (!c.readyBefore) {
        postLostPreroll(playbin_);
    }
    GstObject *source = c.from == From::Playbin ? GST_OBJECT(playbin_) : GST_OBJECT(sink);
    // Sink cases also go on the playbin's bus; the message's source is all that tells them apart.
    postOnBus(playbin_,
              gst_message_new_state_changed(source, c.oldState, c.newState, c.pending));
    fence(capture);
    expectReady(c.readyAfter);
    // No later report makes a second start seek.
    EXPECT_EQ(ap_test_seek_count(), seeksAtStart_);
    capture.stop();
    // The line comes from the query in expectReady, which fails when the gate stays closed.
    EXPECT_EQ(capture.err(), c.readyAfter ? "" : "Query duration error.\n");
    gst_object_unref(sink);
}

// For the playbin, PAUSED pending PAUSED closes the gate, and PAUSED pending PLAYING or nothing
// opens it. PAUSED on the way down, pending READY or NULL, leaves it alone: the READY case starts
// closed and the NULL case open, so a wrong change would show in either.
INSTANTIATE_TEST_SUITE_P(
    Table, coreStateChange,
    ::testing::Values(
        StateCase{"PlaybinLosesPreroll", true, From::Playbin, GST_STATE_PAUSED, GST_STATE_PAUSED,
                  GST_STATE_PAUSED, false},
        StateCase{"PlaybinPrerolledPendingPlaying", false, From::Playbin, GST_STATE_PAUSED,
                  GST_STATE_PAUSED, GST_STATE_PLAYING, true},
        StateCase{"PlaybinPrerolledNothingPending", false, From::Playbin, GST_STATE_READY,
                  GST_STATE_PAUSED, GST_STATE_VOID_PENDING, true},
        StateCase{"PlaybinPausedPendingReadyKeepsZero", false, From::Playbin, GST_STATE_PLAYING,
                  GST_STATE_PAUSED, GST_STATE_READY, false},
        StateCase{"PlaybinPausedPendingNullKeepsOne", true, From::Playbin, GST_STATE_PLAYING,
                  GST_STATE_PAUSED, GST_STATE_NULL, true},
        // A playing pipeline has prerolled, whatever was reported before.
        StateCase{"PlaybinPlayingSetsOne", false, From::Playbin, GST_STATE_PAUSED,
                  GST_STATE_PLAYING, GST_STATE_VOID_PENDING, true},
        StateCase{"PlaybinReadyKeepsOne", true, From::Playbin, GST_STATE_PAUSED, GST_STATE_READY,
                  GST_STATE_NULL, true},
        StateCase{"SinkLosesPrerollKeepsOne", true, From::Sink, GST_STATE_PAUSED,
                  GST_STATE_PAUSED, GST_STATE_PAUSED, true},
        StateCase{"SinkPrerolledKeepsZero", false, From::Sink, GST_STATE_READY, GST_STATE_PAUSED,
                  GST_STATE_PLAYING, false}),
    [](const ::testing::TestParamInfo<StateCase> &param) { return param.param.name; });

// Errors posted on the bus: the two lines, the end of the playback, no callback.
enum class ErrorSource { Sink, None };

// A null debug stands for a message without debug text. The expected text is the exact standard
// error, both lines included.
struct BusErrorCase {
    const char *name;
    ErrorSource source;
    const char *debug;
    const char *expected;
};

void PrintTo(const BusErrorCase &c, std::ostream *os) { *os << c.name; }

class coreBusError : public BusTest, public ::testing::WithParamInterface<BusErrorCase> {};

TEST_P(coreBusError, PrintsBothLinesAndEndsThePlayback) {
    const BusErrorCase &c = GetParam();
    // This reference keeps the sink usable as the message's source and is dropped at the end,
    // after the playback has gone.
    GstElement *sink = ap_test_sink_last();
    ASSERT_NE(sink, nullptr);
    StdCapture capture;
    GError *error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                                        "synthetic failure");
    GstObject *source = c.source == ErrorSource::Sink ? GST_OBJECT(sink) : nullptr;
    postOnBus(playbin_, gst_message_new_error(source, error, c.debug));
    g_error_free(error);
    // The resources are freed after the error is printed, so this line marks the point where
    // standard error can be compared whole.
    ASSERT_TRUE(waitForOut(capture, "Free resources\n"));
    // Must come before apPause, whose failure at the gate makes the one callback counted below.
    EXPECT_EQ(endCalls.load(), 0);
    EXPECT_EQ(capture.err(), c.expected);
    startGateClock();
    // The playback is over: the gate fails at once, as its timeout would.
    EXPECT_EQ(apPause(1), -1);
    EXPECT_GATE_AT_ONCE();
    EXPECT_EQ(endCalls.load(), 1);
    capture.stop();
    EXPECT_EQ(capture.err(), std::string(c.expected) + "Pause error.\n");
    EXPECT_EQ(capture.out(), std::string("Free resources\n") + kCallbackMark);
    gst_object_unref(sink);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, coreBusError,
    ::testing::Values(
        BusErrorCase{"WithDebug", ErrorSource::Sink, "synthetic debug",
                     "Error received from element aptestsink: synthetic failure\n"
                     "Debugging information: synthetic debug\n"},
        BusErrorCase{"WithoutDebug", ErrorSource::Sink, nullptr,
                     "Error received from element aptestsink: synthetic failure\n"
                     "Debugging information: none\n"},
        BusErrorCase{"WithoutSource", ErrorSource::None, "synthetic debug",
                     "Error received from element (NULL): synthetic failure\n"
                     "Debugging information: synthetic debug\n"}),
    [](const ::testing::TestParamInfo<BusErrorCase> &param) { return param.param.name; });

}  // namespace
