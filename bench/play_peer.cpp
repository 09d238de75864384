/*
 * Runs one GstPlay player through a function table fetched at run time and times its operations.
 * Each timed method notes the clock, issues a request and lets waitFor pop the player's bus until
 * the matching message, an error or the time limit. waitFor also keeps the last announced state,
 * which the destructor needs to tell whether a stop will be announced. Without the function table
 * the object stays empty and its timed methods return NaN.
 */
#include "play_peer.h"

#include <limits>

#include "common.h"
#include "gstplay_api.h"

namespace bench {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr GstClockTime kWait = 5 * GST_SECOND;

// The sink comes back with a floating reference, which the playbin takes over when the sink is set
// as its property.
GstElement *syncedFakeSink() {
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (sink != nullptr) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

enum class Outcome { Wanted, Error, TimedOut };

}  // namespace

struct PlayPeer::Impl {
    const gstplay::Api *api = nullptr;
    gstplay::GstPlay *play = nullptr;
    GstBus *bus = nullptr;
    int state = gstplay::STATE_STOPPED;  // the last state GstPlay announced

    // Pops GstPlay messages until one of type `wanted` (and, for state changes, `wantedState`),
    // an error, or the wait's end.
    Outcome waitFor(int wanted, int wantedState) {
        // Both constants are in nanoseconds, so 5 s divided by 1 ms gives 5000, the milliseconds
        // added to nowMs().
        const double deadline = nowMs() + static_cast<double>(kWait / GST_MSECOND);
        while (nowMs() < deadline) {
            // Popping in slices of 100 ms gets the deadline checked again on a silent bus; the
            // wait can overrun by about one slice.
            GstMessage *msg = gst_bus_timed_pop(bus, 100 * GST_MSECOND);
            if (msg == nullptr) continue;
            bool done = false;
            bool failed = false;
            if (api->is_play_message(msg)) {
                int type = gstplay::MESSAGE_URI_LOADED;
                api->message_parse_type(msg, &type);
                if (type == gstplay::MESSAGE_ERROR) failed = true;
                if (type == gstplay::MESSAGE_STATE_CHANGED) {
                    // Stored for every state change, wanted or not, because the destructor relies
                    // on it.
                    api->message_parse_state_changed(msg, &state);
                    done = type == wanted && state == wantedState;
                } else {
                    done = type == wanted;
                }
            }
            gst_message_unref(msg);
            // Tested before failed, so that a caller waiting for MESSAGE_ERROR gets Wanted when
            // the error arrives.
            if (done) return Outcome::Wanted;
            if (failed) return Outcome::Error;
        }
        return Outcome::TimedOut;
    }
};

bool PlayPeer::available() { return gstplay::api() != nullptr; }

std::string PlayPeer::unavailableReason() { return gstplay::unavailableReason(); }

PlayPeer::PlayPeer(const std::string &uri) : impl_(new Impl) {
    impl_->api = gstplay::api();
    // play and bus stay null here, which the timed methods and the destructor check for through
    // play.
    if (impl_->api == nullptr) return;
    const gstplay::Api &api = *impl_->api;
    impl_->play = api.play_new(nullptr);
    GstElement *pipeline = api.get_pipeline(impl_->play);
    g_object_set(pipeline, "audio-sink", syncedFakeSink(), "video-sink", syncedFakeSink(),
                 nullptr);
    // get_pipeline handed out a reference of its own; the player keeps the pipeline alive.
    gst_object_unref(pipeline);
    api.set_uri(impl_->play, uri.c_str());
    impl_->bus = api.get_message_bus(impl_->play);
}

PlayPeer::~PlayPeer() {
    if (impl_->play != nullptr) {
        impl_->api->stop(impl_->play);
        // A player that never left STOPPED announces no change; any other one ends in STOPPED.
        if (impl_->state != gstplay::STATE_STOPPED) {
            impl_->waitFor(gstplay::MESSAGE_STATE_CHANGED, gstplay::STATE_STOPPED);
        }
        // Drops messages still queued and refuses later ones, so nothing is left on the bus when
        // its reference goes.
        gst_bus_set_flushing(impl_->bus, TRUE);
        gst_object_unref(impl_->bus);
        gst_object_unref(impl_->play);
    }
    delete impl_;
}

double PlayPeer::play() {
    if (impl_->play == nullptr) return kNaN;
    const double t0 = nowMs();
    impl_->api->play(impl_->play);
    const Outcome outcome =
        impl_->waitFor(gstplay::MESSAGE_STATE_CHANGED, gstplay::STATE_PLAYING);
    return outcome == Outcome::Wanted ? nowMs() - t0 : kNaN;
}

double PlayPeer::playUntilError() {
    if (impl_->play == nullptr) return kNaN;
    const double t0 = nowMs();
    impl_->api->play(impl_->play);
    // The state argument has no effect here, since waitFor compares it only for state changes.
    const Outcome outcome = impl_->waitFor(gstplay::MESSAGE_ERROR, gstplay::STATE_STOPPED);
    return outcome == Outcome::Wanted ? nowMs() - t0 : kNaN;
}

double PlayPeer::seek(double seconds, double *position) {
    if (position != nullptr) *position = kNaN;
    if (impl_->play == nullptr) return kNaN;
    const double t0 = nowMs();
    const double nanos = seconds * static_cast<double>(GST_SECOND);
    impl_->api->seek(impl_->play, static_cast<GstClockTime>(nanos));
    const Outcome outcome = impl_->waitFor(gstplay::MESSAGE_SEEK_DONE, gstplay::STATE_STOPPED);
    // Taken before the position query, so the figure covers only the seek up to its message.
    const double elapsed = nowMs() - t0;
    const GstClockTime at = impl_->api->get_position(impl_->play);
    if (position != nullptr && GST_CLOCK_TIME_IS_VALID(at)) {
        *position = static_cast<double>(at) / static_cast<double>(GST_SECOND);
    }
    return outcome == Outcome::Wanted ? elapsed : kNaN;
}

}  // namespace bench
