// What the network tests share: a fixture that captures the library's lines and plays through
// real-time outputs, and a recorder of the pipeline's own bus messages.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/harness.h"

constexpr int kNetworkGateSeconds = 2;
// The gate the fixture opens its playbacks with: kNetworkGateSeconds natively, three times that
// under emulation and under the sanitizers, where an HLS or DASH start (a manifest, then a
// segment of each stream) outlasts 2 s (readyTimeout).
int networkGate();

// One bus message as the recorder saw it, with the time since the recorder started.
struct BusEvent {
    double seconds;
    GstMessageType type;
    int percent;                     // BUFFERING
    GstState oldState, newState, pending;  // STATE_CHANGED of the pipeline itself
    gint64 position;                 // the pipeline's position when it was posted, or -1
};

// Records the pipeline's BUFFERING, STATE_CHANGED (of the pipeline), ERROR and EOS messages
// through a synchronous bus handler, which passes every message on to the library's watch.
class BusRecorder {
public:
    explicit BusRecorder(GstElement *pipeline);
    ~BusRecorder();
    BusRecorder(const BusRecorder &) = delete;
    BusRecorder &operator=(const BusRecorder &) = delete;
    std::vector<BusEvent> events() const;
    double now() const;

private:
    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer self);
    GstElement *pipeline_;
    GstBus *bus_;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    std::vector<BusEvent> events_;
};

// The events one per line ("  1.234 buffering 50% at 0.800"), for a failure message.
std::string describe(const std::vector<BusEvent> &events);

// The playbin of the running playback (through the aptestsink it plays into), new ref, or NULL.
GstElement *runningPipeline();

// The fixture: test elements registered, the lines captured, apInit with a short gate, audio
// into aptestsink and video into fakesink, both synchronised to the clock.
class NetworkTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Waits until standard output holds text, up to seconds.
    bool waitForOut(const std::string &text, double seconds);
    // The playback thread printed "Free resources" within seconds.
    bool waitForEnd(double seconds) { return waitForOut("Free resources\n", seconds); }
    std::unique_ptr<StdCapture> capture_;
    // Made before the capture, so a hang's stacks reach the test's own standard error.
    std::unique_ptr<HangWatch> hangWatch_;
};

// The "Buffering (NNN% percent done)" percentages the library printed, in order.
std::vector<int> bufferingLines(const std::string &out);
