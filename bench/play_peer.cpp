#include "play_peer.h"

#include <limits>

#include "common.h"

#ifdef APBENCH_HAVE_GSTPLAY
#include <gst/play/play.h>
#endif

namespace bench {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

#ifdef APBENCH_HAVE_GSTPLAY

namespace {

constexpr GstClockTime kWait = 5 * GST_SECOND;

GstElement *syncedFakeSink() {
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (sink != nullptr) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

}  // namespace

struct PlayPeer::Impl {
    GstPlay *play = nullptr;
    GstBus *bus = nullptr;

    // Pops GstPlay messages until one of type `wanted` (and, for state changes, `state`), an
    // error, or the timeout. Returns whether the wanted one came.
    bool waitFor(GstPlayMessage wanted, GstPlayState state) {
        const double deadline = nowMs() + static_cast<double>(kWait / GST_MSECOND);
        while (nowMs() < deadline) {
            GstMessage *msg = gst_bus_timed_pop(bus, 100 * GST_MSECOND);
            if (msg == nullptr) continue;
            bool done = false;
            bool failed = false;
            if (gst_play_is_play_message(msg)) {
                GstPlayMessage type = GST_PLAY_MESSAGE_URI_LOADED;
                gst_play_message_parse_type(msg, &type);
                if (type == GST_PLAY_MESSAGE_ERROR) failed = true;
                if (type == wanted) {
                    if (type == GST_PLAY_MESSAGE_STATE_CHANGED) {
                        GstPlayState now = GST_PLAY_STATE_STOPPED;
                        gst_play_message_parse_state_changed(msg, &now);
                        done = now == state;
                    } else {
                        done = true;
                    }
                }
            }
            gst_message_unref(msg);
            if (failed) return false;
            if (done) return true;
        }
        return false;
    }
};

bool PlayPeer::available() { return true; }

PlayPeer::PlayPeer(const std::string &uri) : impl_(new Impl) {
    impl_->play = gst_play_new(nullptr);
    GstElement *pipeline = gst_play_get_pipeline(impl_->play);
    g_object_set(pipeline, "audio-sink", syncedFakeSink(), "video-sink", syncedFakeSink(),
                 nullptr);
    gst_object_unref(pipeline);
    gst_play_set_uri(impl_->play, uri.c_str());
    impl_->bus = gst_play_get_message_bus(impl_->play);
}

PlayPeer::~PlayPeer() {
    gst_play_stop(impl_->play);
    impl_->waitFor(GST_PLAY_MESSAGE_STATE_CHANGED, GST_PLAY_STATE_STOPPED);
    gst_bus_set_flushing(impl_->bus, TRUE);
    gst_object_unref(impl_->bus);
    gst_object_unref(impl_->play);
    delete impl_;
}

double PlayPeer::play() {
    const double t0 = nowMs();
    gst_play_play(impl_->play);
    const bool ok = impl_->waitFor(GST_PLAY_MESSAGE_STATE_CHANGED, GST_PLAY_STATE_PLAYING);
    return ok ? nowMs() - t0 : kNaN;
}

double PlayPeer::seek(double seconds, double *position) {
    const double t0 = nowMs();
    const double nanos = seconds * static_cast<double>(GST_SECOND);
    gst_play_seek(impl_->play, static_cast<GstClockTime>(nanos));
    const bool ok = impl_->waitFor(GST_PLAY_MESSAGE_SEEK_DONE, GST_PLAY_STATE_STOPPED);
    const double elapsed = nowMs() - t0;
    const GstClockTime at = gst_play_get_position(impl_->play);
    if (position != nullptr) {
        *position = GST_CLOCK_TIME_IS_VALID(at)
                        ? static_cast<double>(at) / static_cast<double>(GST_SECOND)
                        : kNaN;
    }
    return ok ? elapsed : kNaN;
}

#else  // no gstreamer-play-1.0

struct PlayPeer::Impl {};

bool PlayPeer::available() { return false; }
PlayPeer::PlayPeer(const std::string &) : impl_(nullptr) {}
PlayPeer::~PlayPeer() = default;
double PlayPeer::play() { return kNaN; }
double PlayPeer::seek(double, double *position) {
    if (position != nullptr) *position = kNaN;
    return kNaN;
}

#endif

}  // namespace bench
