// Events to the host and what it can pull: the state, buffering, the last error, and the end.
//
// Delivery: one callback and its user pointer, read under callbackLock and called without it.
// apSetEventCallback waits until no other thread runs a callback any more, so a callback it has
// replaced or unregistered is never called again once it returns (a callback that replaces itself
// from inside is still running, on its own thread, when the call returns: that is the one
// exception). Every event is made on the playback thread, from the bus handler or the thread's
// start and end, with no lock of the library held while the host's callback runs.
//
// The record (state, percentage, last error) is written on the playback thread and read by the
// pull calls from any thread, under recordLock (short: copies only).
#include "events/events.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "compat/gst1.h"
#include "core/callbacks.h"
#include "core/state.h"
#include "events/internal.h"

using apevents::ErrorRecord;

namespace {

// ---- Delivery ---------------------------------------------------------------------------------

std::mutex callbackLock;
ApEventCallback eventCallback = nullptr;  // guarded by callbackLock
void *eventUser = nullptr;                // guarded by callbackLock
struct EventCalls;
CallbackCalls<EventCalls> eventCalls;     // the calls running, counted under callbackLock

std::atomic<uint64_t> playbackCount{0};

void deliver(ApEvent &event) {
    event.size = sizeof(ApEvent);
    event.playback = playbackCount.load();
    ApEventCallback callback;
    void *user;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        callback = eventCallback;
        user = eventUser;
        if (callback == nullptr) return;
        eventCalls.begin_locked();
    }
    eventCalls.run(callbackLock, [&] { callback(&event, user); });
}

// Whether a host listens. Work that asks the pipeline something only for an event (the duration
// query) is left undone without one: the fifteen calls then meet exactly the pipeline they met
// before the events existed (a source that answers only its first queries, say).
bool listening() {
    std::lock_guard<std::mutex> guard(callbackLock);
    return eventCallback != nullptr;
}

ApEvent newEvent(int kind) {
    ApEvent event;
    std::memset(&event, 0, sizeof event);
    event.kind = kind;
    return event;
}

// ---- The record ----------------------------------------------------------------------------

std::mutex recordLock;
std::atomic<int> hostState{AP_STATE_IDLE};
std::atomic<int> bufferingPercent{100};
ErrorRecord lastError;  // guarded by recordLock

// Playback thread only.
int endReason = 0;         // the first reason met: AP_END_EOS or AP_END_ERROR; 0 = stopped
ErrorRecord endError;      // the error that ended it
std::string missingPlugin; // the last missing-plugin description of this playback
bool durationDirty = false;
bool seekInFlight = false; // a host's flushing seek has not prerolled yet
int hostSeeksSeen = 0;     // hostSeeks as the last RESET_TIME found it

// Counted by apSeek and apRate before their seek (host threads): a RESET_TIME (the flush of a
// seek) that finds the count grown is a host seek's. The start seek's flush may be handled only
// after the start has settled, so "settled" alone cannot tell the two apart.
std::atomic<int> hostSeeks{0};
gint64 lastDuration = -1;

// The network source's data, written by its pad probe (a streaming thread).
std::atomic<gint64> lastDataMicros{0};  // g_get_monotonic_time of its last buffer; 0 for none
std::atomic<guint> sourceTimeout{0};    // its "timeout" property, seconds (0 unknown)
std::atomic<int> tracksPosted{0};       // a tracks message is on its way to the bus handler

constexpr const char *kTracksMessage = "apcore-tracks-changed";

void setState(int state) {
    if (hostState.exchange(state) == state) return;
    ApEvent event = newEvent(AP_EVENT_STATE);
    event.state = state;
    deliver(event);
}

void fillError(ApError &out, const ErrorRecord &record) {
    out.category = record.category;
    out.domain = record.domain.c_str();
    out.code = record.code;
    out.message = record.message.c_str();
    out.debug = record.debug.c_str();
    out.source = record.source.c_str();
    out.missing = record.missing.c_str();
}

void reportError(const ErrorRecord &record) {
    {
        std::lock_guard<std::mutex> guard(recordLock);
        lastError = record;
    }
    if (endReason == 0) {
        endReason = AP_END_ERROR;
        endError = record;
    }
    ApError error;
    fillError(error, record);
    ApEvent event = newEvent(AP_EVENT_ERROR);
    event.error = &error;
    deliver(event);
}

apevents::ErrorContext errorContext() {
    apevents::ErrorContext context;
    context.uri = fpargs.uri != nullptr ? fpargs.uri : "";
    context.missing = missingPlugin;
    const gint64 last = lastDataMicros.load();
    context.dataFlowed = last != 0;
    if (last != 0) context.idleSeconds = static_cast<double>(g_get_monotonic_time() - last) / 1e6;
    context.sourceTimeoutSeconds = sourceTimeout.load();
    return context;
}

void onErrorMessage(GstMessage *msg) {
    reportError(apevents::classifyError(msg, errorContext()));
}

void checkDuration(GstElement *playbin) {
    if (!listening()) return;
    gint64 duration = -1;
    if (!gst1::queryDuration(playbin, &duration) || duration < 0) return;
    durationDirty = false;
    if (duration == lastDuration) return;
    lastDuration = duration;
    ApEvent event = newEvent(AP_EVENT_DURATION);
    event.seconds = apNanosToSeconds(duration);
    deliver(event);
}

void onStateChanged(GstMessage *msg, GstElement *playbin) {
    if (GST_MESSAGE_SRC(msg) != GST_OBJECT(playbin)) return;
    GstState oldState = GST_STATE_VOID_PENDING;
    GstState newState = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    gst_message_parse_state_changed(msg, &oldState, &newState, &pending);
    if (pending != GST_STATE_VOID_PENDING) return;  // on its way elsewhere (a preroll, a seek)
    const bool heldForBuffering =
        customData.buffering.load() != 0 && customData.hostPaused.load() == 0;
    if (newState == GST_STATE_PLAYING) {
        setState(AP_STATE_PLAYING);
    } else if (newState == GST_STATE_PAUSED) {
        setState(heldForBuffering ? AP_STATE_BUFFERING : AP_STATE_PAUSED);
    }
}

// A buffering round runs from a percentage below 100 to the next 100. While the pipeline is held
// for it (or has not prerolled yet) nothing is played out of the buffer, but queue2 re-estimates
// the incoming rate as data comes, and its percentage can fall (measured at the start of a
// throttled HTTP stream: 26, 25, 23, 18, 9, 0 within 4 ms). The host is told the highest so far
// in the round then, each value once; a live stream that keeps playing is told each as it comes.
void onBuffering(GstMessage *msg) {
    gint percent = 0;
    gst_message_parse_buffering(msg, &percent);
    percent = CLAMP(percent, 0, 100);
    const bool held = customData.buffering.load() != 0 || apPrerolled.load() == 0;
    // The percentage last told, which is the last one seen too (one not told equals it): below
    // 100 while a round is under way.
    const int previous = bufferingPercent.load();
    if (held && previous < 100 && percent < previous) percent = previous;
    if (percent != previous || percent == 100 || !held) {
        bufferingPercent.store(percent);
        ApEvent event = newEvent(AP_EVENT_BUFFERING);
        event.percent = percent;
        deliver(event);
    }
    // The core has just paused the pipeline for buffering (or resumed it): a host's own pause
    // stays a pause through it.
    if (customData.hostPaused.load() != 0) {
        if (hostState.load() != AP_STATE_STARTING) setState(AP_STATE_PAUSED);
    } else if (customData.buffering.load() != 0) {
        setState(AP_STATE_BUFFERING);
    }
}

void onAsyncDone(GstMessage *msg, GstElement *playbin) {
    if (GST_MESSAGE_SRC(msg) != GST_OBJECT(playbin)) return;
    checkDuration(playbin);
    if (apevents::mediaReadCaps(playbin)) {
        ApEvent tags = newEvent(AP_EVENT_TAGS);
        deliver(tags);
    }
    // A host seek's preroll: the sinks posted RESET_TIME at its flush (a pause posts none).
    if (!seekInFlight) return;
    seekInFlight = false;
    gint64 position = 0;
    ApEvent event = newEvent(AP_EVENT_SEEK_DONE);
    event.seconds = gst1::queryPosition(playbin, &position) ? apNanosToSeconds(position) : 0.0;
    deliver(event);
}

void onElementMessage(GstMessage *msg) {
    const GstStructure *structure = gst_message_get_structure(msg);
    if (structure == nullptr || !gst_structure_has_name(structure, "missing-plugin")) return;
    // What gst_missing_plugin_message_get_description answers: the message's own description
    // (GStreamer's elements always set it), else the kind and detail.
    const gchar *name = gst_structure_get_string(structure, "name");
    if (name != nullptr) {
        missingPlugin = name;
        return;
    }
    const gchar *type = gst_structure_get_string(structure, "type");
    missingPlugin = type != nullptr ? type : "plug-in";
}

// ---- Signals of the pipeline (streaming threads): marshalled to the bus handler ------------

void postTracksChanged(GstElement *playbin, gpointer) {
    if (tracksPosted.exchange(1) != 0) return;
    gst_element_post_message(playbin, gst_message_new_application(
                                          GST_OBJECT(playbin), gst_structure_new_empty(kTracksMessage)));
}

GstPadProbeReturn onSourceData(GstPad *, GstPadProbeInfo *, gpointer) {
    lastDataMicros.store(g_get_monotonic_time());
    return GST_PAD_PROBE_OK;
}

void onSourceSetup(GstElement *, GstElement *source, gpointer) {
    GParamSpec *timeout = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "timeout");
    if (timeout != nullptr && G_PARAM_SPEC_VALUE_TYPE(timeout) == G_TYPE_UINT) {
        guint seconds = 0;
        g_object_get(source, "timeout", &seconds, nullptr);
        sourceTimeout.store(seconds);
    }
    GstPad *pad = gst_element_get_static_pad(source, "src");
    if (pad == nullptr) return;
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                        GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onSourceData, nullptr, nullptr);
    gst_object_unref(pad);
}

}  // namespace

// ---- Hooks ---------------------------------------------------------------------------------

void apEventsOnInit() { hostState.store(AP_STATE_IDLE); }

void apEventsHostSeekRequested() { hostSeeks.fetch_add(1); }

void apEventsPlaybackBegins() {
    playbackCount.fetch_add(1);
    endReason = 0;
    endError = ErrorRecord();
    missingPlugin.clear();
    seekInFlight = false;
    hostSeeksSeen = hostSeeks.load();
    durationDirty = false;
    lastDuration = -1;
    lastDataMicros.store(0);
    sourceTimeout.store(0);
    tracksPosted.store(0);
    bufferingPercent.store(100);
    {
        std::lock_guard<std::mutex> guard(recordLock);
        lastError = ErrorRecord();
    }
    apevents::mediaReset();
    hostState.store(AP_STATE_IDLE);
    setState(AP_STATE_STARTING);
}

void apEventsPipelineStarting(GstElement *playbin) {
    g_signal_connect(playbin, "source-setup", G_CALLBACK(onSourceSetup), nullptr);
    g_signal_connect(playbin, "audio-changed", G_CALLBACK(postTracksChanged), nullptr);
    g_signal_connect(playbin, "video-changed", G_CALLBACK(postTracksChanged), nullptr);
    g_signal_connect(playbin, "text-changed", G_CALLBACK(postTracksChanged), nullptr);
    apevents::mediaWatchPipeline(playbin);
}

void apEventsStartRefused(GstBus *bus) {
    // The loop never ran: what the failed state change posted is still on the bus.
    bool reported = false;
    const GstMessageType types = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT);
    while (GstMessage *msg = bus != nullptr ? gst_bus_pop_filtered(bus, types) : nullptr) {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ELEMENT) {
            onElementMessage(msg);
        } else if (!reported) {
            onErrorMessage(msg);
            reported = true;
        }
        gst_message_unref(msg);
    }
    if (!reported) reportError(apevents::classifyError(nullptr, errorContext()));
}

void apEventsOnMessage(GstMessage *msg, GstElement *playbin) {
    switch (GST_MESSAGE_TYPE(msg)) {
    case GST_MESSAGE_EOS:
        if (endReason == 0) endReason = AP_END_EOS;
        break;
    case GST_MESSAGE_ERROR:
        onErrorMessage(msg);
        break;
    case GST_MESSAGE_BUFFERING:
        onBuffering(msg);
        break;
    case GST_MESSAGE_STATE_CHANGED:
        onStateChanged(msg, playbin);
        if (durationDirty && GST_MESSAGE_SRC(msg) == GST_OBJECT(playbin)) checkDuration(playbin);
        break;
    case GST_MESSAGE_RESET_TIME: {
        const int requested = hostSeeks.load();
        if (requested != hostSeeksSeen) {
            hostSeeksSeen = requested;
            seekInFlight = true;
        }
        break;
    }
    case GST_MESSAGE_ASYNC_DONE:
        onAsyncDone(msg, playbin);
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        durationDirty = true;
        checkDuration(playbin);
        break;
    case GST_MESSAGE_TAG:
        if (apevents::mediaMergeTags(msg)) {
            ApEvent event = newEvent(AP_EVENT_TAGS);
            deliver(event);
        }
        break;
    case GST_MESSAGE_ELEMENT:
        onElementMessage(msg);
        break;
    case GST_MESSAGE_APPLICATION: {
        const GstStructure *structure = gst_message_get_structure(msg);
        if (structure == nullptr || !gst_structure_has_name(structure, kTracksMessage)) break;
        tracksPosted.store(0);
        const bool changed = apevents::mediaReadCaps(playbin);
        ApEvent event = newEvent(AP_EVENT_TRACKS);
        deliver(event);
        if (changed) {
            ApEvent tags = newEvent(AP_EVENT_TAGS);
            deliver(tags);
        }
        break;
    }
    default:
        break;
    }
}

void apEventsPlaybackEnds() {
    setState(AP_STATE_ENDED);
    bufferingPercent.store(100);
    ApEvent event = newEvent(AP_EVENT_END);
    ApError error;
    event.endReason = endReason != 0 ? endReason : AP_END_STOPPED;
    if (event.endReason == AP_END_ERROR) {
        fillError(error, endError);
        event.error = &error;
    }
    deliver(event);
}

void apEventsPlaybackAbandoned(uint64_t count) {
    ApEvent event = newEvent(AP_EVENT_ABANDONED);
    event.abandoned = count;
    deliver(event);
    apEventsPlaybackEnds();
}

// ---- The calls -----------------------------------------------------------------------------

extern "C" APCORE_API int apSetEventCallback(ApEventCallback callback, void *user) {
    std::unique_lock<std::mutex> lock(callbackLock);
    eventCallback = callback;
    eventUser = callback != nullptr ? user : nullptr;
    eventCalls.waitForOthers(lock);
    return 0;
}

extern "C" APCORE_API int apGetState(void) { return hostState.load(); }

extern "C" APCORE_API int apGetBufferingPercent(void) { return bufferingPercent.load(); }

extern "C" APCORE_API int apGetLastError(char *text, size_t size) {
    ErrorRecord error;
    {
        std::lock_guard<std::mutex> guard(recordLock);
        error = lastError;
    }
    if (text != nullptr && size > 0) apevents::copyOut(error.message, text, size);
    return error.category;
}
