// Shared fixture and helpers of the transport tests: a playback on the test sink, the seek log
// seen where the seeks land, the pipeline's state and a stopwatch.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "apcore.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/media.h"
#include "support/testelements.h"

// The gate's timeout the tests give apInit, in seconds, and the library's steps of 100 ms.
constexpr int kTimeoutSeconds = 1;
constexpr int kTimeoutSteps = kTimeoutSeconds * 10;

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// The seeks recorded so far, at the test sink (atSink 1) or at the test source (atSink 0).
std::vector<ApTestSeek> recordedSeeks(int atSink);

// The arguments every recorded seek of one call should carry.
struct SeekArgs {
    double rate;
    GstSeekFlags flags;
    GstSeekType startType;
    gint64 start;
    GstSeekType stopType;
    gint64 stop;
};
// Checks that at least one seek was recorded at the sink and that every recorded one (sink and
// source) carries exactly these arguments in time format.
void expectRecordedSeeks(const SeekArgs &expected);

// The library's own seek flags, as GStreamer names them.
constexpr GstSeekFlags kSeekFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SKIP);
constexpr GstSeekFlags kRateFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);

// Names the cases of a parameterised test after their `name` field (with a PrintTo of the same
// kind next to each case type, the names CTest lists stay short and stable).
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param) const {
        return param.param.name;
    }
};

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // apInit with the counting callback and a 1 s timeout, aptestsink (real time) for audio and
    // fakesink for video, then apPlay(uri, 0) must report a ready pipeline (a start at 0 makes
    // no start-position seek). It waits until the pipeline answers a position query. Then the
    // seek log and the callback count are cleared. The pipeline must then be in `state`.
    void startPlayback(const std::string &uri, GstState state = GST_STATE_PLAYING);
    // The first half of startPlayback: the outputs, apPlay and the pipeline found, and nothing
    // waited for once apPlay has returned.
    void beginPlayback(const std::string &uri);

    // Drops the test's references to the pipeline and source of a playback that is over.
    void releasePlayback();

    // The running pipeline (borrowed; valid until TearDown), or NULL.
    GstElement *pipeline() const { return pipeline_; }
    // The pipeline's state once any pending change has completed (waits up to 2 s).
    GstState settledState() const;
    // The position straight from the pipeline, in seconds; -1.0 when it gives none.
    double directPosition() const;
    // Waits until the pipeline answers a position query (after a flushing seek).
    bool waitForPosition() const;
    // How far the position moves per second of wall time over about `wall` seconds.
    double measuredSpeed(double wall) const;

    GstElement *pipeline_ = nullptr;
    GstElement *source_ = nullptr;  // the aptestsrc of the playback, if it has one
};
