// The pipeline's flags: when they can be set, that the running pipeline holds them, and the refusal
// of bits the flags type does not define. Also: none of the output calls needs the gate.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>

#include "output/output_support.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/media.h"
#include "support/testelements.h"

using namespace output_test;

namespace {

// Exercises apSetPBFlags before any pipeline exists, on a fresh one, during playback and after
// teardown. The setters return just 0 or -1, so a stored value is confirmed by playing a file and
// reading the flags from the top-level element above a running test sink. The fixture makes the
// pipeline first, since the flag nicks are looked up on a type that exists only after that.
// playWebmWithTestSinks then fills the references the tests inspect, so top is empty until it has
// run.
const std::string kNoPipelineLine = "Playbin2 could not be created.\n";

guint pipelineFlags(GstElement *pipeline) {
    guint flags = 0;
    g_object_get(pipeline, "flags", &flags, nullptr);
    return flags;
}

// The failed sink calls choose nothing, so both property calls still find no element and each
// writes the same line. The expected stderr is therefore five lines in call order. The second half
// shows that these early failures do not stop a later apInit from working.
TEST(outputBeforeInit, CallsFailWithOneLineEach) {
    if (gst_is_initialized()) GTEST_SKIP() << "needs a fresh process (ctest runs each case alone)";
    StdCapture cap;
    const int flags = apSetPBFlags(0);  // any value: there is no pipeline to take it
    const int audio = apSetAudioSink("fakesink");
    const int video = apSetVedioSink("fakesink");
    const int audioSet = apSetASPropertyBoolean("sync", 1);
    const int videoSet = apSetVSPropertyBoolean("sync", 1);
    cap.stop();
    EXPECT_EQ(flags, -1);
    EXPECT_EQ(audio, -1);
    EXPECT_EQ(video, -1);
    EXPECT_EQ(audioSet, -1);
    EXPECT_EQ(videoSet, -1);
    EXPECT_EQ(cap.err(), kNoPipelineLine + "The audio output element(fakesink) could not be created.\n" +
                             "The video output element(fakesink) could not be created.\n" +
                             kNoSinkLine + kNoSinkLine);
    EXPECT_EQ(cap.out(), "");

    apInit(nullptr, 1);
    EXPECT_EQ(apSetPBFlags(static_cast<int>(playFlag("audio"))), 0);
    finishPlayback();
}

class outputFlags : public ::testing::Test {
protected:
    void SetUp() override {
        testElementsInit();
        apInit(&kCountingCallbacks, readyTimeout(1));
        endCalls.store(0);
        // Both bits come from playFlag, which returns 0 for an unknown nick. The two assertions
        // below keep a missing bit from silently shrinking audioOnly.
        audioOnly = playFlag("audio") | playFlag("soft-volume");
        ASSERT_NE(playFlag("audio"), 0u);
        ASSERT_NE(playFlag("soft-volume"), 0u);
    }
    void TearDown() override { finishPlayback(); }

    // aptestsinks for both kinds; returns the audio one's pipeline once it renders.
    void playWebmWithTestSinks() {
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        // The sink is fetched before the next one is made, because both come from the same factory
        // and the lookup takes no argument to tell them apart.
        audio.reset(ap_test_sink_last());
        ASSERT_EQ(apSetVedioSink("aptestsink"), 0);
        video.reset(ap_test_sink_last());
        ASSERT_TRUE(audio);
        ASSERT_TRUE(video);
        ASSERT_EQ(apPlay(mediaUri("t3.webm").c_str(), 0.0), 1);
        ASSERT_TRUE(waitUntil([&] { return ap_test_sink_buffers(audio.get()) > 0; }, 2.0));
        // The top-level element is looked up once a buffer has arrived, when the sink is certain
        // to sit inside the running pipeline.
        top.reset(ap_test_top_of(audio.get()));
        ASSERT_TRUE(top);
    }

    guint audioOnly = 0;
    // These references are dropped when the fixture is destroyed, which is after TearDown, so the
    // elements are still valid while finishPlayback runs.
    ElementRef audio;
    ElementRef video;
    ElementRef top;
};

TEST_F(outputFlags, RunningPipelineHoldsTheFlagsSetAfterInit) {
    ASSERT_EQ(apSetPBFlags(static_cast<int>(audioOnly)), 0);
    playWebmWithTestSinks();
    EXPECT_EQ(pipelineFlags(top.get()), audioOnly);
    // The effect: no video branch was made, so the chosen video output never ran.
    ElementRef videoTop(ap_test_top_of(video.get()));
    EXPECT_FALSE(videoTop);
    EXPECT_EQ(ap_test_sink_buffers(video.get()), 0u);
    // Both chosen sinks are aptestsinks, so a count of one leaves room for the audio one alone.
    EXPECT_EQ(countFromFactory(top.get(), "aptestsink"), 1);

    // During the playback the flags may change too.
    const guint more = audioOnly | playFlag("buffering");
    EXPECT_EQ(apSetPBFlags(static_cast<int>(more)), 0);
    EXPECT_EQ(pipelineFlags(top.get()), more);
}

TEST_F(outputFlags, UndefinedBitsAreRefusedAndLeaveTheFlagsAlone) {
    const guint mask = playFlagsMask();
    ASSERT_NE(mask, 0u);
    // At least one bit must be undefined, or lowestUndefined below would be 0, a value with
    // nothing to refuse.
    ASSERT_NE(~mask, 0u);
    EXPECT_EQ(apSetPBFlags(static_cast<int>(mask)), 0) << "every defined bit is accepted";
    // Replaces the full mask just accepted. The final check expects exactly audioOnly, so it would
    // also fail if a call added bits to the old value instead of replacing it.
    ASSERT_EQ(apSetPBFlags(static_cast<int>(audioOnly)), 0);

    // A value ANDed with its unsigned negation keeps its lowest set bit. With a mask of 0x7, ~mask
    // is 0xFFFFFFF8, its negation is 0x8, and the result is 0x8.
    const guint lowestUndefined = ~mask & (0u - ~mask);
    // The fourth value mixes valid bits with bit 30: it must be refused whole, not trimmed to its
    // known part. -1 sets every bit and INT_MIN only the top one, which covers negative arguments.
    const int cases[] = {static_cast<int>(1u << 30), -1, INT_MIN,
                         static_cast<int>(audioOnly | (1u << 30)), static_cast<int>(lowestUndefined)};
    for (int flags : cases) {
        SCOPED_TRACE(flags);
        StdCapture cap;
        const int set = apSetPBFlags(flags);
        cap.stop();
        EXPECT_EQ(set, -1);
        EXPECT_EQ(lineCount(cap.err()), 1) << cap.err();
        EXPECT_NE(cap.err().find("flags"), std::string::npos) << cap.err();
        EXPECT_FALSE(hasGLibDiagnostic(cap.err())) << cap.err();
        EXPECT_EQ(cap.out(), "");
    }
    playWebmWithTestSinks();
    EXPECT_EQ(pipelineFlags(top.get()), audioOnly);
}

TEST_F(outputFlags, RefusedOnceThePlaybackThatUsedThePipelineHasEnded) {
    // A 0.3 s source in real time: prerolled at apPlay's first look, then over by itself.
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ElementRef sink(ap_test_sink_last());
    ASSERT_TRUE(sink);
    // The watch holds only a weak reference. Dropping the test's own reference next leaves the
    // teardown free to finalize the sink, which is the sign that the pipeline has let go of it.
    FinalizeWatch watch(sink.get());
    sink.reset();
    {
        StdCapture cap;
        // Results are stored and checked after the capture stops, so a failure report does not
        // land in the captured text.
        const int played = apPlay("aptest://?duration=300", 0.0);
        const bool ended = waitUntil([] { return endCalls.load() == 1; }, 5.0);
        const bool freed =
            waitUntil([&] { return countLines(cap.out(), "Free resources") == 1; }, 5.0);
        cap.stop();
        ASSERT_EQ(played, 1);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(freed) << cap.out();
        EXPECT_EQ(countLines(cap.out(), "End-Of-Stream reached."), 1);
    }
    // The teardown releases the pipeline, and its audio output with it, right after its line.
    ASSERT_TRUE(waitUntil([&] { return watch.gone(); }, 5.0));
    StdCapture cap;
    const int set = apSetPBFlags(static_cast<int>(audioOnly));
    cap.stop();
    EXPECT_EQ(set, -1);
    EXPECT_EQ(cap.err(), kNoPipelineLine);

    // A new apInit makes flags settable again, so the refusal belongs to the ended pipeline and is
    // not permanent.
    apInit(&kCountingCallbacks, 1);
    EXPECT_EQ(apSetPBFlags(static_cast<int>(audioOnly)), 0);
}

TEST_F(outputFlags, ZeroTimeoutDoesNotAffectTheOutputCalls) {
    // Replaces the pipeline from SetUp with one whose gate timeout is 0. A call that waited on the
    // gate would give up and report an end, which the endCalls check would see.
    apInit(&kCountingCallbacks, 0);
    endCalls.store(0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(apSetAudioSink("aptestsink"), 0);
    ElementRef sink(ap_test_sink_last());
    EXPECT_EQ(apSetVedioSink("fakesink"), 0);
    EXPECT_EQ(apSetASPropertyBoolean("sync", 0), 0);
    // The later value has to win: the sink's sync is read back as true at the end of the test.
    EXPECT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    EXPECT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    EXPECT_EQ(apSetPBFlags(static_cast<int>(audioOnly)), 0);
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_EQ(endCalls.load(), 0) << "an output call went through the gate";
    ASSERT_TRUE(sink);

    // The playback still starts with them (apPlay itself gives up at once).
    EXPECT_EQ(apPlay(mediaUri("t3.webm").c_str(), 0.0), 0);
    // The 0 from apPlay does not mean that playback stopped, so buffers at the sink are the
    // evidence that it runs.
    ASSERT_TRUE(waitUntil([&] { return ap_test_sink_buffers(sink.get()) > 0; }, 2.0));
    ElementRef pipeline(ap_test_top_of(sink.get()));
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(pipelineFlags(pipeline.get()), audioOnly);
    gboolean sync = FALSE;
    g_object_get(sink.get(), "sync", &sync, nullptr);
    EXPECT_TRUE(sync);
}

}  // namespace
