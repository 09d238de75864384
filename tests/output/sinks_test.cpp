// Choosing the output elements: failures, replacement, release and the hand-over to the pipeline.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "output/output_support.h"
#include "output/probe.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/media.h"
#include "support/testelements.h"

using namespace output_test;

namespace {

// The test bodies run once for audio and once for video, with kind() supplying the setter calls,
// label and media of the kind under test. A usual body chooses an output, fetches the created
// element with ap_test_sink_last, starts apPlay, waits for buffers and climbs from the element to
// its pipeline. Choices have to precede apPlay to take part in that playback. A test that watches
// for release must first drop its own ElementRef, since that reference would keep the element
// alive.
class outputSinks : public KindTest {
protected:
    // With the label "audio" this gives "audio/", which is how a caps string such as audio/x-raw
    // begins.
    std::string mediaPrefix() const { return std::string(kind().label) + "/"; }
    // Video media also carries audio: give it a chosen audio output, never a default one.
    void chooseCompanion() const {
        // ASSERT_EQ needs a void function, and a failure returns from this helper only, not from
        // the calling test.
        if (isVideo()) {
            ASSERT_EQ(apSetAudioSink("fakesink"), 0);
        }
    }
    // The name goes in unaltered, so "" gives "element() could not be created." The newline is
    // included because callers compare the whole of standard error.
    std::string failedLine(const std::string &name) const {
        return "The " + std::string(kind().label) + " output element(" + name +
               ") could not be created.\n";
    }
};

TEST_P(outputSinks, UnknownFactoryIsNamedAndLeavesNoElement) {
    // "" and a name with conversion specifiers must come out verbatim.
    for (const char *name : {"nosuchsink", "", "no%ssink%d"}) {
        SCOPED_TRACE(name);
        StdCapture cap;
        // Results are held in locals and compared after cap.stop(), so a failure report does not
        // end up in the captured text.
        const int made = kind().setSink(name);
        const int set = kind().setBoolean("sync", 1);
        cap.stop();
        EXPECT_EQ(made, -1);
        EXPECT_EQ(set, -1);
        EXPECT_EQ(cap.err(), failedLine(name) + kNoSinkLine);
        // The no-sink line contains "audio\video-sink"; with a single backslash in the C++ source,
        // "\v" would become a vertical tab.
        EXPECT_EQ(cap.err().find('\v'), std::string::npos);
        EXPECT_EQ(cap.out(), "");
    }
}

TEST_P(outputSinks, FailureAfterSuccessDropsAndReleasesTheEarlierElement) {
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    ElementRef first(ap_test_sink_last());
    ASSERT_TRUE(first);
    // The watch is attached while first still holds a reference and the pointer is valid. After
    // the reset, only the library's own reference can keep the element alive.
    FinalizeWatch watch(first.get());
    first.reset();
    EXPECT_FALSE(watch.gone()) << "the chosen element is kept until it is replaced";

    StdCapture cap;
    EXPECT_EQ(kind().setSink("nosuchsink"), -1);
    // The property call must fail too: a failed choice does not fall back to the earlier element.
    EXPECT_EQ(kind().setBoolean("sync", 1), -1);
    cap.stop();
    EXPECT_EQ(cap.err(), failedLine("nosuchsink") + kNoSinkLine);
    EXPECT_TRUE(watch.gone()) << "the dropped element was never taken by a pipeline";

    // The default video output is unusable on a headless machine; audio shows the pipeline's
    // own choice at work (it falls back to a sink that keeps real time here).
    if (isVideo()) return;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(apPlay(mediaUri(kind().media3).c_str(), 0.0), 1);
    {
        StdCapture during;
        // The pipeline is now running with an output it picked itself, and that output does not
        // count as a chosen one for property calls.
        EXPECT_EQ(kind().setBoolean("sync", 0), -1);
        during.stop();
        EXPECT_EQ(during.err(), kNoSinkLine);
    }
    EXPECT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 10.0)) << "the playback never ended";
    // An output that ignored the clock would finish the file almost at once, so two seconds of
    // elapsed time show that it kept pace with real time.
    EXPECT_GE(secondsSince(start), 2.0);
    ElementRef leftover(ap_test_sink_last());
    EXPECT_FALSE(leftover) << "no aptestsink may take part in this playback";
}

TEST_P(outputSinks, SecondOfTwoChoicesIsUsedAndTheFirstIsReleased) {
    chooseCompanion();
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    ElementRef first(ap_test_sink_last());
    ASSERT_TRUE(first);
    FinalizeWatch watch(first.get());
    first.reset();
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    EXPECT_TRUE(watch.gone()) << "a replaced element that no pipeline took is released";
    ElementRef second(ap_test_sink_last());
    ASSERT_TRUE(second);
    // GStreamer's automatic names end in a counter, as in "aptestsink0", so the bare name shows
    // that it was set explicitly.
    EXPECT_STREQ(GST_OBJECT_NAME(second.get()), "aptestsink");

    ASSERT_EQ(apPlay(mediaUri(kind().media3).c_str(), 0.0), 1);
    EXPECT_TRUE(waitUntil([&] { return ap_test_sink_buffers(second.get()) > 0; }, 2.0));
    ElementRef top(ap_test_top_of(second.get()));
    ASSERT_TRUE(top);
    EXPECT_STREQ(GST_OBJECT_NAME(top.get()), "playbin2");
    // gst_bin_get_by_name searches nested bins and returns a new reference, which ElementRef takes
    // over.
    ElementRef byName(gst_bin_get_by_name(GST_BIN(top.get()), "aptestsink"));
    EXPECT_EQ(byName.get(), second.get());
    EXPECT_EQ(countFromFactory(top.get(), "aptestsink"), 1);
    // rfind with start position 0 can match only at the beginning, which makes this a "starts
    // with" test.
    EXPECT_EQ(sinkCaps(second.get()).rfind(mediaPrefix(), 0), 0u) << sinkCaps(second.get());
}

TEST_P(outputSinks, ChosenFakesinkRunsInsideThePipelineUnderItsFactoryName) {
    // This kind: a probe, replaced by fakesink. The other kind: an aptestsink to find the pipeline.
    ASSERT_EQ(kind().setSink("apoutprobe"), 0);
    {
        // The inner scope drops this reference before the replacement; otherwise the test itself
        // would keep the probe alive and the lookup below would still find it.
        ElementRef probe(ap_out_probe_last());
        ASSERT_TRUE(probe);
        EXPECT_STREQ(GST_OBJECT_NAME(probe.get()), "apoutprobe");
    }
    ASSERT_EQ(kind().setSink("fakesink"), 0);
    ElementRef gone(ap_out_probe_last());
    EXPECT_FALSE(gone) << "the replaced probe is released";
    ASSERT_EQ(otherKind().setSink("aptestsink"), 0);
    ElementRef anchor(ap_test_sink_last());
    ASSERT_TRUE(anchor);

    ASSERT_EQ(apPlay(mediaUri("t3.webm").c_str(), 0.0), 1);
    ASSERT_TRUE(waitUntil([&] { return ap_test_sink_buffers(anchor.get()) > 0; }, 2.0));
    ElementRef top(ap_test_top_of(anchor.get()));
    ASSERT_TRUE(top);
    ElementRef fake(gst_bin_get_by_name(GST_BIN(top.get()), "fakesink"));
    ASSERT_TRUE(fake) << "the chosen fakesink is not inside the running pipeline";
    // The factory pointer is borrowed from the element, so it is not unreferenced here.
    GstElementFactory *factory = gst_element_get_factory(fake.get());
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "fakesink");
    EXPECT_EQ(sinkCaps(fake.get()).rfind(mediaPrefix(), 0), 0u) << sinkCaps(fake.get());
    EXPECT_EQ(countFromFactory(top.get(), "apoutprobe"), 0);
}

TEST_P(outputSinks, NullFactoryNameKeepsTheEarlierChoice) {
    chooseCompanion();
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    ElementRef chosen(ap_test_sink_last());
    ASSERT_TRUE(chosen);

    StdCapture cap;
    // Null differs from "": an empty name counts as a failed choice and drops the earlier element,
    // while null leaves it in place.
    const int made = kind().setSink(nullptr);
    cap.stop();
    EXPECT_EQ(made, -1);
    EXPECT_EQ(lineCount(cap.err()), 1) << cap.err();
    EXPECT_NE(cap.err().find(kind().label), std::string::npos) << cap.err();
    EXPECT_FALSE(hasGLibDiagnostic(cap.err())) << cap.err();

    // Still chosen: the property calls reach it, and the pipeline uses it.
    EXPECT_EQ(kind().setBoolean("sync", 0), 0);
    // Starting from TRUE means that FALSE can only have come from the element.
    gboolean sync = TRUE;
    g_object_get(chosen.get(), "sync", &sync, nullptr);
    EXPECT_FALSE(sync);
    EXPECT_EQ(kind().setBoolean("sync", 1), 0);  // real time again, so apPlay sees it ready
    g_object_get(chosen.get(), "sync", &sync, nullptr);
    EXPECT_TRUE(sync);
    ASSERT_EQ(apPlay(mediaUri(kind().media3).c_str(), 0.0), 1);
    EXPECT_TRUE(waitUntil([&] { return ap_test_sink_buffers(chosen.get()) > 0; }, 2.0));
}

TEST_P(outputSinks, SinkCallDuringPlaybackLeavesTheRunningOutputAlone) {
    chooseCompanion();
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    ElementRef running(ap_test_sink_last());
    ASSERT_TRUE(running);
    ASSERT_EQ(apPlay(mediaUri(kind().media3).c_str(), 0.0), 1);
    ASSERT_TRUE(waitUntil([&] { return ap_test_sink_buffers(running.get()) > 0; }, 2.0));
    ElementRef topBefore(ap_test_top_of(running.get()));
    ASSERT_TRUE(topBefore);

    EXPECT_EQ(kind().setSink("fakesink"), 0);
    const guint64 before = ap_test_sink_buffers(running.get());
    // The count is read after the new choice, and more than five further buffers are required:
    // from 40, it must reach 46. One buffer already under way is therefore not enough.
    EXPECT_TRUE(waitUntil([&] { return ap_test_sink_buffers(running.get()) > before + 5; }, 2.0))
        << "the running output stopped rendering";
    ElementRef topAfter(ap_test_top_of(running.get()));
    // topBefore still holds its reference, so equal addresses mean the same pipeline and not a new
    // one at a reused address.
    EXPECT_EQ(topAfter.get(), topBefore.get());
}

INSTANTIATE_TEST_SUITE_P(kinds, outputSinks, ::testing::Values(kAudioKind, kVideoKind),
                         [](const ::testing::TestParamInfo<Kind> &p) {
                             return kindName(p.param);
                         });

// Across playbacks: what one playback used is gone afterwards, and each apInit starts afresh.
class outputLifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        // The test elements are registered first, because the tests choose aptestsink by its
        // factory name.
        testElementsInit();
        apInit(&kCountingCallbacks, readyTimeout(1));
        endCalls.store(0);
    }
    void TearDown() override { finishPlayback(); }
};

TEST_F(outputLifecycle, ElementsOfAnEarlierPlaybackNeverReachALaterPipeline) {
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    // The lookup returns the latest aptestsink, so it has to come before the video choice creates
    // another.
    ElementRef audio(ap_test_sink_last());
    ASSERT_EQ(apSetVedioSink("aptestsink"), 0);
    ElementRef video(ap_test_sink_last());
    ASSERT_TRUE(audio);
    ASSERT_TRUE(video);
    FinalizeWatch audioWatch(audio.get());
    FinalizeWatch videoWatch(video.get());
    audio.reset();
    video.reset();
    {
        StdCapture cap;
        const int played = apPlay(mediaUri("t3.webm").c_str(), 0.0);
        const int stopped = apStop();
        const bool freed =
            waitUntil([&] { return countLines(cap.out(), "Free resources") == 1; }, 5.0);
        cap.stop();
        ASSERT_EQ(played, 1);
        ASSERT_EQ(stopped, 0);
        ASSERT_TRUE(freed) << cap.out();
    }
    // The teardown releases the pipeline, and the elements with it, right after its line.
    EXPECT_TRUE(waitUntil([&] { return audioWatch.gone() && videoWatch.gone(); }, 5.0));
    {
        StdCapture cap;
        EXPECT_EQ(apSetASPropertyBoolean("sync", 1), -1);
        EXPECT_EQ(apSetVSPropertyBoolean("sync", 1), -1);
        EXPECT_EQ(apSetPBFlags(static_cast<int>(playFlag("audio"))), -1);
        cap.stop();
        // The three lines follow the order of the calls: audio, video, then the flags, which have
        // no pipeline left to act on.
        EXPECT_EQ(cap.err(), kNoSinkLine + kNoSinkLine + "Playbin2 could not be created.\n");
    }

    // A choice made after the end but before the next apInit belongs to no playback: dropped.
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ElementRef stale(ap_test_sink_last());
    ASSERT_TRUE(stale);
    FinalizeWatch staleWatch(stale.get());
    stale.reset();
    apInit(&kCountingCallbacks, readyTimeout(1));
    // There is no wait here: the stale element has to be gone by the time apInit returns.
    EXPECT_TRUE(staleWatch.gone());
    {
        StdCapture cap;
        EXPECT_EQ(apSetASPropertyBoolean("sync", 1), -1);
        EXPECT_EQ(apSetVSPropertyBoolean("sync", 1), -1);
        cap.stop();
        EXPECT_EQ(cap.err(), kNoSinkLine + kNoSinkLine);
    }

    // The next playback runs with its own choice only.
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ElementRef fresh(ap_test_sink_last());
    ASSERT_TRUE(fresh);
    // Using fakesink for video leaves one aptestsink to expect, so a leftover from the first
    // playback would raise the count below to 2 or more.
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apPlay(mediaUri("t3.webm").c_str(), 0.0), 1);
    ASSERT_TRUE(waitUntil([&] { return ap_test_sink_buffers(fresh.get()) > 0; }, 2.0));
    ElementRef top(ap_test_top_of(fresh.get()));
    ASSERT_TRUE(top);
    EXPECT_EQ(countFromFactory(top.get(), "aptestsink"), 1);
    ElementRef fake(gst_bin_get_by_name(GST_BIN(top.get()), "fakesink"));
    EXPECT_TRUE(fake);
}

}  // namespace
