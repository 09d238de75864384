/*
 * Runs library playbacks under test and turns what they do into data a test can check. NetworkTest
 * prepares the library before each test and finishes the playback after it, while waitForOut polls
 * the captured output and bufferingLines pulls the percentages from it. For the bus side,
 * runningPipeline finds the pipeline by way of the test sink, so it works only once a playback has
 * created one; a BusRecorder built on that pipeline collects events from then on, and describe
 * turns them into text.
 */
#include "network_support.h"

#include <cstdio>
#include <regex>

#include "apcore.h"
#include "support/harness.h"
#include "support/testelements.h"

BusRecorder::BusRecorder(GstElement *pipeline)
    : pipeline_(static_cast<GstElement *>(gst_object_ref(pipeline))),
      bus_(gst_element_get_bus(pipeline)),
      start_(std::chrono::steady_clock::now()) {
    // A sync handler runs in whichever thread posts the message, hence the lock around events_.
    // GStreamer keeps only the raw this pointer, so the recorder must stay at its address, and the
    // destructor clears the handler before dropping its references.
    gst_bus_set_sync_handler(bus_, onMessage, this, nullptr);
}

BusRecorder::~BusRecorder() {
    gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
    gst_object_unref(bus_);
    gst_object_unref(pipeline_);
}

double BusRecorder::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::vector<BusEvent> BusRecorder::events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

GstBusSyncReply BusRecorder::onMessage(GstBus *, GstMessage *message, gpointer data) {
    auto *self = static_cast<BusRecorder *>(data);
    BusEvent event{self->now(), GST_MESSAGE_TYPE(message), -1, GST_STATE_VOID_PENDING,
                   GST_STATE_VOID_PENDING, GST_STATE_VOID_PENDING, -1};
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_BUFFERING:
        gst_message_parse_buffering(message, &event.percent);
        break;
    case GST_MESSAGE_STATE_CHANGED:
        // Each element inside the pipeline posts its own state changes to this bus; those are
        // passed on unrecorded.
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(self->pipeline_)) return GST_BUS_PASS;
        gst_message_parse_state_changed(message, &event.oldState, &event.newState,
                                        &event.pending);
        break;
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
        break;
    default:
        return GST_BUS_PASS;
    }
    gint64 position = -1;
    // The query runs before the lock is taken, so events() never waits for the pipeline to answer.
    // A failed query leaves position at -1.
    if (gst_element_query_position(self->pipeline_, GST_FORMAT_TIME, &position))
        event.position = position;
    std::lock_guard<std::mutex> guard(self->lock_);
    self->events_.push_back(event);
    return GST_BUS_PASS;
}

GstElement *runningPipeline() {
    GstElement *sink = ap_test_sink_last();
    if (sink == nullptr) return nullptr;
    // The walk up to the pipeline needs the sink alive, so the sink's reference is dropped only
    // afterwards.
    GstElement *pipeline = ap_test_top_of(sink);
    gst_object_unref(sink);
    return pipeline;
}

int networkGate() { return readyTimeout(kNetworkGateSeconds); }

// Under CTest's timeout of 120 s per test, with room for gdb.
constexpr double kNetworkHangSeconds = 95.0;

void NetworkTest::SetUp() {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    hangWatch_ = std::make_unique<HangWatch>(
        kNetworkHangSeconds, std::string(test->test_suite_name()) + "." + test->name());
    testElementsInit();
    endCalls.store(0);
    capture_ = std::make_unique<StdCapture>();
    apInit(&kCountingCallbacks, networkGate());
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
}

void NetworkTest::TearDown() {
    // Playback is finished while the capture and the hang watch still run, so its last lines are
    // kept and a stuck teardown is still timed.
    finishPlayback(networkGate());
    if (capture_) capture_->stop();
    if (HasFailure() && capture_) {
        std::printf("--- standard output of the test ---\n%s\n--- standard error ---\n%s\n",
                    capture_->out().c_str(), capture_->err().c_str());
    }
    hangWatch_.reset();
}

bool NetworkTest::waitForOut(const std::string &text, double seconds) {
    return waitUntil([&] { return capture_->out().find(text) != std::string::npos; }, seconds);
}

std::vector<int> bufferingLines(const std::string &out) {
    std::vector<int> percents;
    // The spaces before the number are optional because it is padded to three places: "(  0%"
    // gives 0 and "(100%" gives 100.
    static const std::regex line("Buffering \\( *([0-9]+)% percent done\\)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        percents.push_back(std::stoi((*it)[1]));
    return percents;
}

std::string describe(const std::vector<BusEvent> &events) {
    std::string text;
    char line[160];
    for (const BusEvent &event : events) {
        if (event.type == GST_MESSAGE_BUFFERING) {
            // Nanoseconds become seconds here; an unknown position of -1 prints as -0.000.
            std::snprintf(line, sizeof line, "%7.3f buffering %d%% at %.3f\n", event.seconds,
                          event.percent, static_cast<double>(event.position) / 1e9);
        } else if (event.type == GST_MESSAGE_STATE_CHANGED) {
            std::snprintf(line, sizeof line, "%7.3f %s -> %s pending %s at %.3f\n", event.seconds,
                          gst_element_state_get_name(event.oldState),
                          gst_element_state_get_name(event.newState),
                          gst_element_state_get_name(event.pending),
                          static_cast<double>(event.position) / 1e9);
        } else {
            std::snprintf(line, sizeof line, "%7.3f %s\n", event.seconds,
                          gst_message_type_get_name(event.type));
        }
        text += line;
    }
    return text;
}
