// Output elements chosen by factory name, boolean properties on them, and the pipeline flags.
#include "core/log.h"
#include "core/state.h"

namespace {

// The pointer to member lets one setter serve both outputs: kind.field picks which CustomData
// member is read or replaced, and label only fills in the messages.
struct OutputKind {
    const char *label;        // "audio" or "video"
    GstElement *CustomData::*field;
};

constexpr OutputKind kAudio{"audio", &CustomData::audioSink};
constexpr OutputKind kVideo{"video", &CustomData::videoSink};

// A NULL name returns before anything changes. A name that yields no element still replaces the
// stored sink with null, so a failed call also drops the earlier choice.
int setSink(const OutputKind &kind, const char *factoryName) {
    if (factoryName == nullptr) {
        apErr("The %s output element name is NULL.\n", kind.label);
        return -1;
    }
    GstElement *element = nullptr;
    // Before GStreamer is initialised no factory can be used, so element stays null and the call
    // ends in the failure below.
    if (gst_is_initialized()) {
        element = gst_element_factory_make(factoryName, factoryName);
        // A new element has a floating reference; sinking it makes that reference the record's
        // own, to be released when the sink is replaced.
        if (element != nullptr) gst_object_ref_sink(element);
    }
    GstElement *replaced;
    {
        // The lock covers just the swap. The old element is released after it, since a last unref
        // runs the element's own cleanup.
        std::lock_guard<std::mutex> guard(apStateLock());
        replaced = customData.*kind.field;
        customData.*kind.field = element;
    }
    // The record held its own reference; a pipeline that took the element holds another.
    if (replaced != nullptr) gst_object_unref(replaced);
    if (element == nullptr) {
        apErr("The %s output element(%s) could not be created.\n", kind.label, factoryName);
        return -1;
    }
    return 0;
}

int setSinkBoolean(const OutputKind &kind, const char *name, int value) {
    if (name == nullptr) {
        apErr("The %s output element property name is NULL.\n", kind.label);
        return -1;
    }
    GstElement *element;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        // The reference is taken under the lock, so a concurrent setSink cannot free the element
        // while its property is being set.
        element = apRefField_locked(customData.*kind.field);
    }
    if (element == nullptr) {
        apErr("Please set up audio\\video-sink.\n");
        return -1;
    }
    // g_object_set reports a bad property name or type only as a GLib warning, so the property is
    // checked first to give the caller a -1.
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    const bool settable = pspec != nullptr && pspec->value_type == G_TYPE_BOOLEAN &&
                          (pspec->flags & G_PARAM_WRITABLE) != 0 &&
                          (pspec->flags & G_PARAM_CONSTRUCT_ONLY) == 0;
    if (settable) {
        const gboolean flag = value != 0 ? TRUE : FALSE;
        g_object_set(element, name, flag, nullptr);
    } else {
        apErr("The %s output element has no writable boolean property '%s'.\n", kind.label,
                   name);
    }
    gst_object_unref(element);
    return settable ? 0 : -1;
}

}  // namespace

extern "C" APCORE_API int apSetAudioSink(const char *factoryName) {
    return setSink(kAudio, factoryName);
}

extern "C" APCORE_API int apSetVedioSink(const char *factoryName) {
    return setSink(kVideo, factoryName);
}

extern "C" APCORE_API int apSetASPropertyBoolean(const char *name, int value) {
    return setSinkBoolean(kAudio, name, value);
}

extern "C" APCORE_API int apSetVSPropertyBoolean(const char *name, int value) {
    return setSinkBoolean(kVideo, name, value);
}

extern "C" APCORE_API int apSetPBFlags(int flags) {
    PipelineRef pipeline;
    if (!pipeline) {
        apErr("Playbin2 could not be created.\n");
        return -1;
    }
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(pipeline.get()), "flags");
    const guint bits = static_cast<guint>(flags);
    // Bits outside the property's own mask are refused: with a mask of 0x3, flags 0x5 leave 0x4
    // and the call fails.
    if (pspec == nullptr || !G_IS_PARAM_SPEC_FLAGS(pspec) ||
        (bits & ~G_PARAM_SPEC_FLAGS(pspec)->flags_class->mask) != 0) {
        apErr("The pipeline flags 0x%x name undefined bits.\n", bits);
        return -1;
    }
    g_object_set(pipeline.get(), "flags", bits, nullptr);
    return 0;
}
