// Boolean properties on the chosen output elements: what is accepted, what is refused, and that a
// value set before or during a playback reaches the element the pipeline runs.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ostream>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "output/output_support.h"
#include "output/probe.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/media.h"
#include "support/testelements.h"

using namespace output_test;

namespace {

class outputProperties : public KindTest {};

TEST_P(outputProperties, WritableBooleansAreSetAsTrueOrFalse) {
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    ElementRef sink(ap_test_sink_last());
    ASSERT_TRUE(sink);
    for (int value : {0, 1, 0, -1, 0, 2, INT_MIN, 0, INT_MAX}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(kind().setBoolean("sync", value), 0);
        gboolean sync = value != 0 ? FALSE : TRUE;
        g_object_get(sink.get(), "sync", &sync, nullptr);
        EXPECT_EQ(sync, value != 0 ? TRUE : FALSE);
    }

    // A write-only boolean and one that is also set at construction are ordinary properties.
    ASSERT_EQ(kind().setSink("apoutprobe"), 0);
    ElementRef probe(ap_out_probe_last());
    ASSERT_TRUE(probe);
    EXPECT_EQ(kind().setBoolean("armed", 5), 0);
    EXPECT_TRUE(ap_out_probe_armed(probe.get()));
    EXPECT_EQ(kind().setBoolean("quiet", 1), 0);
    gboolean quiet = FALSE;
    g_object_get(probe.get(), "quiet", &quiet, nullptr);
    EXPECT_TRUE(quiet);
}

struct Refusal {
    const char *factory;
    const char *property;
    const char *why;
};

// Passing an int for any of these would be undefined behaviour (a string or object read from an
// int, a 64-bit or double value read from 32 bits) or a GLib warning (read-only, construct-only).
const Refusal kRefusals[] = {
    {"fakesink", "no-such-property", "unknown"},
    {"fakesink", "num-buffers", "int"},
    {"fakesink", "last-message", "read-only string"},
    {"fakesink", "ts-offset", "int64"},
    {"fakesink", "max-bitrate", "uint64"},
    {"fakesink", "state-error", "enum"},
    {"fakesink", "name", "string"},
    {"fakesink", "parent", "object"},
    {"fakesink", "last-sample", "read-only boxed"},
    {"appsink", "eos", "read-only boolean"},
    {"appsink", "caps", "boxed"},
    {"apoutprobe", "locked", "construct-only boolean"},
    {"apoutprobe", "finished", "read-only boolean"},
    {"apoutprobe", "count", "int"},
    {"apoutprobe", "scale", "double"},
    {"apoutprobe", "label", "string"},
    {"aptestsink", "ts-offset", "int64"},
    {"aptestsink", "name", "string"},
};

// The probe's and aptestsink's values after a refused call: as made.
void expectUntouched(const char *factory) {
    if (std::strcmp(factory, "apoutprobe") == 0) {
        ElementRef probe(ap_out_probe_last());
        ASSERT_TRUE(probe);
        gboolean locked = TRUE;
        gint count = 0;
        gdouble scale = 0.0;
        gchar *label = nullptr;
        g_object_get(probe.get(), "locked", &locked, "count", &count, "scale", &scale, "label",
                     &label, nullptr);
        EXPECT_FALSE(locked);
        EXPECT_EQ(count, 7);
        EXPECT_EQ(scale, 1.5);
        EXPECT_STREQ(label, "none");
        g_free(label);
    } else if (std::strcmp(factory, "aptestsink") == 0) {
        ElementRef sink(ap_test_sink_last());
        ASSERT_TRUE(sink);
        gint64 offset = -1;
        g_object_get(sink.get(), "ts-offset", &offset, nullptr);
        EXPECT_EQ(offset, 0);
        EXPECT_STREQ(GST_OBJECT_NAME(sink.get()), "aptestsink");
    }
}

TEST_P(outputProperties, RefusesWhatIsNotAWritableBoolean) {
    for (const Refusal &r : kRefusals) {
        SCOPED_TRACE(std::string(r.factory) + " " + r.property + " (" + r.why + ")");
        ASSERT_EQ(kind().setSink(r.factory), 0);
        StdCapture cap;
        const int set = kind().setBoolean(r.property, 1);
        cap.stop();
        const std::string err = cap.err();
        EXPECT_EQ(set, -1);
        EXPECT_EQ(lineCount(err), 1) << err;
        EXPECT_NE(err.find(std::string("'") + r.property + "'"), std::string::npos) << err;
        EXPECT_NE(err.find(kind().label), std::string::npos) << err;
        EXPECT_FALSE(hasGLibDiagnostic(err)) << err;
        EXPECT_EQ(cap.out(), "");
        expectUntouched(r.factory);
        // The element stays chosen.
        EXPECT_EQ(kind().setBoolean("sync", 1), 0);
    }
}

TEST_P(outputProperties, NullPropertyNameChangesNothing) {
    {
        StdCapture cap;
        EXPECT_EQ(kind().setBoolean(nullptr, 1), -1);
        cap.stop();
        EXPECT_EQ(lineCount(cap.err()), 1) << cap.err();
    }
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    ElementRef sink(ap_test_sink_last());
    ASSERT_TRUE(sink);
    ASSERT_EQ(kind().setBoolean("sync", 0), 0);
    StdCapture cap;
    EXPECT_EQ(kind().setBoolean(nullptr, 1), -1);
    cap.stop();
    EXPECT_EQ(lineCount(cap.err()), 1) << cap.err();
    EXPECT_NE(cap.err().find(kind().label), std::string::npos) << cap.err();
    EXPECT_FALSE(hasGLibDiagnostic(cap.err())) << cap.err();
    gboolean sync = TRUE;
    g_object_get(sink.get(), "sync", &sync, nullptr);
    EXPECT_FALSE(sync);
    EXPECT_EQ(kind().setBoolean("sync", 1), 0) << "the element stays chosen";
}

TEST_P(outputProperties, EachCallReachesOnlyItsOwnKind) {
    ASSERT_EQ(kind().setSink("aptestsink"), 0);
    EXPECT_EQ(kind().setBoolean("sync", 0), 0);
    StdCapture cap;
    EXPECT_EQ(otherKind().setBoolean("sync", 0), -1);
    cap.stop();
    EXPECT_EQ(cap.err(), kNoSinkLine);
}

TEST_P(outputProperties, ValueSetDuringPlaybackReachesTheRunningElement) {
    // A 10 s file held to real time by this kind's sink, then let loose: it ends at once.
    if (isVideo()) {
        ASSERT_EQ(apSetAudioSink("fakesink"), 0);  // not synchronised
    }
    ASSERT_EQ(kind().setSink("fakesink"), 0);
    ASSERT_EQ(kind().setBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(mediaUri(kind().media10).c_str(), 0.0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(endCalls.load(), 0) << "the synchronised sink did not keep real time";

    StdCapture cap;
    const int refused = kind().setBoolean("num-buffers", 1);
    const int set = kind().setBoolean("sync", 0);
    const auto changed = std::chrono::steady_clock::now();
    const bool ended = waitUntil([] { return endCalls.load() == 1; }, 5.0);
    cap.stop();
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(set, 0);
    EXPECT_TRUE(ended) << "still paced " << secondsSince(changed) << " s after sync was cleared";
    EXPECT_FALSE(hasGLibDiagnostic(cap.err())) << cap.err();
}

INSTANTIATE_TEST_SUITE_P(kinds, outputProperties, ::testing::Values(kAudioKind, kVideoKind),
                         [](const ::testing::TestParamInfo<Kind> &p) {
                             return kindName(p.param);
                         });

// fakesink's "sync" set before apPlay decides whether a 3 s file plays in real time.
struct PacingCase {
    const char *name;
    const char *media;
    std::vector<int> audioSync;  // values given in turn; the last one counts
    std::vector<int> videoSync;  // empty: no video output chosen (audio-only media)
    bool paced;
};
void PrintTo(const PacingCase &c, std::ostream *os) { *os << c.name; }

class outputPacing : public ::testing::TestWithParam<PacingCase> {
protected:
    void SetUp() override {
        testElementsInit();
        apInit(&kTimedCallbacks, 1);
        resetEndCalls();
    }
    void TearDown() override { finishPlayback(); }
};

TEST_P(outputPacing, SyncSetBeforePlayReachesTheRunningSink) {
    const PacingCase &c = GetParam();
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    for (int v : c.audioSync) ASSERT_EQ(apSetASPropertyBoolean("sync", v), 0);
    if (!c.videoSync.empty()) {
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        for (int v : c.videoSync) ASSERT_EQ(apSetVSPropertyBoolean("sync", v), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    const int played = apPlay(mediaUri(c.media).c_str(), 0.0);
    // An unpaced playback is over before the gate's first 100 ms step, so apPlay may not see it
    // ready; the first onPlaybackEnd is then the end of stream, on the playback thread.
    if (c.paced) {
        EXPECT_EQ(played, 1);
    }
    ASSERT_TRUE(waitUntil([] { return endCalls.load() >= 1; }, 10.0));
    const double elapsed = secondsToFirstEnd(start);
    if (c.paced) {
        EXPECT_GE(elapsed, 2.5);
    } else {
        EXPECT_LT(elapsed, 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, outputPacing,
    ::testing::Values(PacingCase{"audioOn", "t3.ogg", {1}, {}, true},
                      PacingCase{"audioOnThenOff", "t3.ogg", {1, 0}, {}, false},
                      PacingCase{"videoOn", "t3.webm", {0}, {1}, true},
                      PacingCase{"videoOnThenOff", "t3.webm", {0}, {1, 0}, false}),
    [](const ::testing::TestParamInfo<PacingCase> &p) { return std::string(p.param.name); });

}  // namespace
