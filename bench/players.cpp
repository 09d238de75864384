/*
 * Prepares apcore for a run and drives a playbin directly, both playing into fakesinks with the
 * same sync setting. BarePlaybin times a state change or seek up to the bus message that ends it;
 * play and seek then settle outside the timed span. Each wait takes the first ASYNC_DONE it finds,
 * so a leftover one would end the next measurement too early. The two round functions put an
 * untimed seek and pauses around a timed seek.
 */
#include "players.h"

#include <limits>

#include "apcore.h"
#include "common.h"

namespace bench {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr GstClockTime kWait = 5 * GST_SECOND;

GstElement *fakeSink(bool sync) {
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (sink != nullptr) g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
    return sink;
}

// Finds the bit by its nick, so no numeric value is assumed; a playbin lacking the property or the
// nick is left as it is.
void dropSoftVolume(GstElement *playbin) {
    GParamSpec *property = g_object_class_find_property(G_OBJECT_GET_CLASS(playbin), "flags");
    if (property == nullptr || !G_IS_PARAM_SPEC_FLAGS(property)) return;
    const GFlagsValue *soft =
        g_flags_get_value_by_nick(G_PARAM_SPEC_FLAGS(property)->flags_class, "soft-volume");
    if (soft == nullptr) return;
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    // Clears that one bit and keeps the others: with a bit of 0x10, flags of 0x17 become 0x07.
    g_object_set(playbin, "flags", flags & ~soft->value, nullptr);
}

}  // namespace

bool apcorePrepare(int timeoutSeconds, bool sync) {
    return apcorePrepare(nullptr, timeoutSeconds, sync);
}

bool apcorePrepare(const ApCallbacks *callbacks, int timeoutSeconds, bool sync) {
    apInit(callbacks, timeoutSeconds);
    const int value = sync ? 1 : 0;
    // The sinks are chosen before sync is set on them, and the first call that fails skips the
    // rest.
    return apSetAudioSink("fakesink") == 0 && apSetVedioSink("fakesink") == 0 &&
           apSetASPropertyBoolean("sync", value) == 0 &&
           apSetVSPropertyBoolean("sync", value) == 0;
}

BarePlaybin::BarePlaybin(const std::string &uri, bool sync, PlaybinFlags flags)
    : pipeline_(gst_element_factory_make("playbin", nullptr)), bus_(nullptr) {
    if (pipeline_ == nullptr) return;
    // Turns the floating reference from the factory into one this object owns and the destructor
    // releases.
    gst_object_ref_sink(pipeline_);
    if (flags == PlaybinFlags::LikeApcore) dropSoftVolume(pipeline_);
    g_object_set(pipeline_, "uri", uri.c_str(), "audio-sink", fakeSink(sync), "video-sink",
                 fakeSink(sync), nullptr);
    // Returns a new reference, released in the destructor. With no pipeline, bus_ stays null and
    // the public methods return before using it.
    bus_ = gst_element_get_bus(pipeline_);
}

BarePlaybin::~BarePlaybin() {
    if (pipeline_ == nullptr) return;
    // GStreamer requires an element to be in NULL before its last reference is dropped.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(bus_);
    gst_object_unref(pipeline_);
}

bool BarePlaybin::waitAsyncDone() {
    // The filtered pop discards other message types on the way. An error or a timeout (null) both
    // give false.
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus_, kWait, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    const bool ok = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ASYNC_DONE;
    if (msg != nullptr) gst_message_unref(msg);
    return ok;
}

double BarePlaybin::play() {
    if (pipeline_ == nullptr) return kNaN;
    const double t0 = nowMs();
    // A refused change is a failure at once, without sitting out the five second wait.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return kNaN;
    }
    const bool ok = waitAsyncDone();
    const double elapsed = nowMs() - t0;
    settle();
    return ok ? elapsed : kNaN;
}

double BarePlaybin::playUntilError() {
    if (pipeline_ == nullptr) return kNaN;
    const double t0 = nowMs();
    // Here the refusal is the expected result, so its time is returned instead of NaN.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        return nowMs() - t0;
    }
    // Whichever message comes first decides: ASYNC_DONE means the media prerolled, which gives
    // NaN.
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus_, kWait, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    const double elapsed = nowMs() - t0;
    const bool failed = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
    if (msg != nullptr) gst_message_unref(msg);
    return failed ? elapsed : kNaN;
}

void BarePlaybin::settle() {
    // After ASYNC_DONE the pipeline still goes on from PAUSED to PLAYING; a flushing seek in
    // that window makes the pipeline post one ASYNC_DONE more, which a later wait would take
    // for its own. Waiting for the state change to finish keeps one ASYNC_DONE per seek.
    gst_element_get_state(pipeline_, nullptr, nullptr, kWait);
}

double BarePlaybin::seek(double seconds, GstSeekFlags flags, double *position) {
    if (pipeline_ == nullptr) return kNaN;
    const double t0 = nowMs();
    // Seconds to nanoseconds: 6.0 becomes 6000000000.
    const gint64 target = static_cast<gint64>(seconds * static_cast<double>(GST_SECOND));
    // GST_CLOCK_TIME_NONE has all bits set, so the cast yields -1, meaning no stop position. If
    // the seek is refused, && skips the wait for a message that would not come.
    bool ok = gst_element_seek(pipeline_, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, target,
                               GST_SEEK_TYPE_SET, static_cast<gint64>(GST_CLOCK_TIME_NONE)) &&
              waitAsyncDone();
    gint64 at = 0;
    // The query stands left of && so that it runs even after a failed seek; ok needs both to
    // succeed. Its time is part of elapsed.
    ok = gst_element_query_position(pipeline_, GST_FORMAT_TIME, &at) && ok;
    const double elapsed = nowMs() - t0;
    settle();
    if (position != nullptr) {
        *position = ok ? static_cast<double>(at) / static_cast<double>(GST_SECOND) : kNaN;
    }
    return ok ? elapsed : kNaN;
}

double bareSeekRound(BarePlaybin &playbin, double from, double to, GstSeekFlags flags,
                     double settleMs, double *position) {
    playbin.seek(from, flags, nullptr);
    sleepMs(settleMs);
    // Receives the position from the timed seek, and stays NaN if there is no pipeline.
    double landed = kNaN;
    const double latency = playbin.seek(to, flags, &landed);
    sleepMs(settleMs);
    if (position != nullptr) *position = landed;
    return latency;
}

double apcoreSeekRound(double from, double to, double settleMs, double *position) {
    apSeek(from);
    // This gated call lets the seek back complete before the pause begins, so the timed seek does
    // not pay for it.
    apGetPosition();
    sleepMs(settleMs);
    const double t0 = nowMs();
    const int rc = apSeek(to);
    const double landed = apGetPosition();
    const double t1 = nowMs();
    sleepMs(settleMs);
    if (position != nullptr) *position = landed;
    // A negative position counts as a failure: rc 0 with landed -1 returns NaN, while *position
    // still receives -1.
    return rc == 0 && landed >= 0.0 ? t1 - t0 : kNaN;
}

}  // namespace bench
