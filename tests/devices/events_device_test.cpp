// The events of the device faults: a hidden decoder (no decoder, with GStreamer's description of
// the missing plug-in), a damaged MP4 (damaged media), an ALSA PCM that does not exist and a
// display that is gone (output device, on the refused-start path too: the error left on the bus
// is reported though the library prints only its own line).
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "apcore.h"
#include "devices/servers.h"
#include "support/capture.h"
#include "support/event_log.h"
#include "support/harness.h"

namespace {

using namespace devices;

// One row of the fault table. The rows are filled by position, so a field added or moved here has
// to be added or moved in every row of kFaults.
struct DeviceFault {
    const char *name;
    const char *file;
    const char *audioSink;
    const char *videoSink;
    int category;
    const char *domain;
    // A code has meaning only together with its domain, since each GStreamer error domain numbers
    // its codes separately.
    int code;
    const char *message;
    const char *missing;  // "" when none
    bool refusedStart;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// a dump of its bytes.
void PrintTo(const DeviceFault &c, std::ostream *os) { *os << c.name; }

// A name does three jobs: it picks the fault that prepareDeviceFault sets up, it becomes the
// test's suffix (so it must be unique, letters and digits only), and it selects the expected
// source in the test body.
const DeviceFault kFaults[] = {
    {"NoDecoder", "video.mp4", "fakesink", "fakesink", AP_ERROR_FORMAT_NO_DECODER,
     "gst-core-error-quark", GST_CORE_ERROR_MISSING_PLUGIN,
     "Your GStreamer installation is missing a plug-in.", "H.264 (High Profile) decoder", false},
    {"DamagedHeader", "damaged.mp4", "fakesink", "fakesink", AP_ERROR_DAMAGED_MEDIA,
     "gst-stream-error-quark", GST_STREAM_ERROR_DEMUX, "This file contains no playable streams.",
     "", false},
    {"AlsaPcmMissing", "f.mp4", "alsasink", "fakesink", AP_ERROR_OUTPUT_DEVICE,
     "gst-resource-error-quark", GST_RESOURCE_ERROR_OPEN_WRITE,
     "Could not open audio device for playback.", "", true},
    {"DisplayGone", "f.mp4", "fakesink", "ximagesink", AP_ERROR_OUTPUT_DEVICE,
     "gst-resource-error-quark", GST_RESOURCE_ERROR_WRITE, "Could not initialise X output", "",
     true},
};

class DeviceFaultEvents : public testing::TestWithParam<DeviceFault> {
protected:
    // Playback is finished before the log goes. The log is still null if prepare failed, and
    // resetting an empty pointer does nothing.
    void TearDown() override {
        finishPlayback();
        log_.reset();
        capture_.stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_.out().c_str(), capture_.err().c_str());
        }
    }
    // A failed ASSERT returns from this helper only, so the caller wraps it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    void prepare(const std::string &name) {
        ASSERT_TRUE(prepareDeviceFault(name, dir_.path(), goneDisplay_));
    }
    StdCapture capture_;
    PrivateDir dir_;
    GoneDisplay goneDisplay_;  // for DisplayGone
    // A pointer, so that the log can be created after the fault is prepared and dropped before the
    // capture stops.
    std::unique_ptr<EventLog> log_;
};

TEST_P(DeviceFaultEvents, EndWithTheirCategory) {
    const DeviceFault &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c.name));
    log_ = std::make_unique<EventLog>();
    apInit(nullptr, 1);
    ASSERT_EQ(apSetAudioSink(c.audioSink), 0);
    ASSERT_EQ(apSetVedioSink(c.videoSink), 0);
    const std::string uri = std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + c.file;
    EXPECT_EQ(apPlay(uri.c_str(), 0.0), 0);
    ASSERT_TRUE(log_->waitForEnd(3.0)) << log_->describe();
    // Leaves time for a surplus event to arrive; without the pause, the counts of exactly one
    // below could pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<RecordedEvent> events = log_->events();
    EXPECT_EQ(log_->count(AP_EVENT_END), 1) << log_->describe();
    EXPECT_EQ(log_->count(AP_EVENT_ERROR), 1) << log_->describe();
    ASSERT_EQ(events.back().kind, AP_EVENT_END) << log_->describe();
    const RecordedEvent &end = events.back();
    EXPECT_EQ(end.endReason, AP_END_ERROR);
    ASSERT_TRUE(end.hasError);
    // One side is made a std::string so that the texts are compared, not two pointers.
    EXPECT_EQ(categoryName(end.errorFields.category), std::string(categoryName(c.category)))
        << log_->describe();
    EXPECT_EQ(end.domain, c.domain) << log_->describe();
    EXPECT_EQ(end.errorFields.code, c.code) << log_->describe();
    EXPECT_EQ(end.message, c.message);
    EXPECT_EQ(end.missing, c.missing);
    EXPECT_FALSE(end.debug.empty());
    // Longer than every message in the table, so the comparison sees the whole text.
    char text[128];
    EXPECT_EQ(apGetLastError(text, sizeof text), c.category);
    EXPECT_STREQ(text, c.message);
    EXPECT_EQ(apGetState(), AP_STATE_ENDED);
    if (c.refusedStart) {
        // The library's lines are unchanged: its own line alone.
        EXPECT_EQ(capture_.err(), "Unable to set the pipeline to the playing state.\n");
        // Only two rows refuse the start, so whatever is not AlsaPcmMissing is taken as
        // DisplayGone; another refused row would need its own source here.
        EXPECT_EQ(end.source, c.name == std::string("AlsaPcmMissing") ? "alsasink" : "ximagesink");
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceFaultEvents, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<DeviceFault> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
