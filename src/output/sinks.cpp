// Output elements chosen by factory name, properties on them (boolean, or of any type from their
// text form), and the pipeline flags.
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

// A reference to the chosen output element of kind; NULL, with its line, when none is chosen.
GstElement *refChosenOutput(const OutputKind &kind) {
    GstElement *element;
    {
        std::lock_guard<std::mutex> guard(apStateLock());
        element = apRefField_locked(customData.*kind.field);
    }
    if (element == nullptr) apErr("Please set up audio\\video-sink.\n");
    return element;
}

// Whether a property can be set once its element exists.
bool writableAfterConstruction(const GParamSpec *pspec) {
    return pspec != nullptr && (pspec->flags & G_PARAM_WRITABLE) != 0 &&
           (pspec->flags & G_PARAM_CONSTRUCT_ONLY) == 0;
}

int setSinkBoolean(const OutputKind &kind, const char *name, int value) {
    if (name == nullptr) {
        apErr("The %s output element property name is NULL.\n", kind.label);
        return -1;
    }
    GstElement *element = refChosenOutput(kind);
    if (element == nullptr) return -1;
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    const bool settable = writableAfterConstruction(pspec) && pspec->value_type == G_TYPE_BOOLEAN;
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

// An integer property's value: decimal (or 0x hexadecimal) digits within the property's own
// range, nothing else. GStreamer's deserialisation of integers takes "" as 0 and wraps "-1"
// round to an unsigned maximum, which no host means.
bool parseInteger(const char *text, GParamSpec *pspec, GValue *value) {
    const bool hex = g_ascii_strncasecmp(text, "0x", 2) == 0;
    const guint base = hex ? 16 : 10;
    const char *digits = hex ? text + 2 : text;
    if (*digits == '\0' || g_ascii_isspace(*digits) || (hex && (*digits == '-' || *digits == '+')))
        return false;
    gint64 s = 0;
    guint64 u = 0;
    switch (G_TYPE_FUNDAMENTAL(pspec->value_type)) {
    case G_TYPE_INT: {
        const GParamSpecInt *r = G_PARAM_SPEC_INT(pspec);
        if (!g_ascii_string_to_signed(digits, base, r->minimum, r->maximum, &s, nullptr)) return false;
        g_value_set_int(value, static_cast<gint>(s));
        return true;
    }
    case G_TYPE_LONG: {
        const GParamSpecLong *r = G_PARAM_SPEC_LONG(pspec);
        if (!g_ascii_string_to_signed(digits, base, r->minimum, r->maximum, &s, nullptr)) return false;
        g_value_set_long(value, static_cast<glong>(s));
        return true;
    }
    case G_TYPE_INT64: {
        const GParamSpecInt64 *r = G_PARAM_SPEC_INT64(pspec);
        if (!g_ascii_string_to_signed(digits, base, r->minimum, r->maximum, &s, nullptr)) return false;
        g_value_set_int64(value, s);
        return true;
    }
    case G_TYPE_UINT: {
        const GParamSpecUInt *r = G_PARAM_SPEC_UINT(pspec);
        if (!g_ascii_string_to_unsigned(digits, base, r->minimum, r->maximum, &u, nullptr)) return false;
        g_value_set_uint(value, static_cast<guint>(u));
        return true;
    }
    case G_TYPE_ULONG: {
        const GParamSpecULong *r = G_PARAM_SPEC_ULONG(pspec);
        if (!g_ascii_string_to_unsigned(digits, base, r->minimum, r->maximum, &u, nullptr)) return false;
        g_value_set_ulong(value, static_cast<gulong>(u));
        return true;
    }
    case G_TYPE_UINT64: {
        const GParamSpecUInt64 *r = G_PARAM_SPEC_UINT64(pspec);
        if (!g_ascii_string_to_unsigned(digits, base, r->minimum, r->maximum, &u, nullptr)) return false;
        g_value_set_uint64(value, u);
        return true;
    }
    default: return false;
    }
}

bool isInteger(GParamSpec *pspec) {
    return G_IS_PARAM_SPEC_INT(pspec) || G_IS_PARAM_SPEC_UINT(pspec) ||
           G_IS_PARAM_SPEC_LONG(pspec) || G_IS_PARAM_SPEC_ULONG(pspec) ||
           G_IS_PARAM_SPEC_INT64(pspec) || G_IS_PARAM_SPEC_UINT64(pspec);
}

// Sets a property of any type from its text form, as a pipeline description gives it:
// GStreamer's deserialisation for the property's type (gst_value_deserialize_with_pspec, which
// also takes enum and flags nicks), then the property's own range check; integers as above. A value that fails
// either leaves the element as it was.
int setSinkProperty(const OutputKind &kind, const char *name, const char *value) {
    if (name == nullptr) {
        apErr("The %s output element property name is NULL.\n", kind.label);
        return -1;
    }
    if (value == nullptr) {
        apErr("The %s output element property value is NULL.\n", kind.label);
        return -1;
    }
    GstElement *element = refChosenOutput(kind);
    if (element == nullptr) return -1;
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (!writableAfterConstruction(pspec)) {
        apErr("The %s output element has no writable property '%s'.\n", kind.label, name);
        gst_object_unref(element);
        return -1;
    }
    GValue parsed = G_VALUE_INIT;
    g_value_init(&parsed, pspec->value_type);
    // g_param_value_validate answers TRUE when it had to change the value to fit the range.
    const bool ok = isInteger(pspec) ? parseInteger(value, pspec, &parsed)
                                     : gst_value_deserialize_with_pspec(&parsed, value, pspec) &&
                                           !g_param_value_validate(pspec, &parsed);
    if (ok) {
        g_object_set_property(G_OBJECT(element), name, &parsed);
    } else {
        apErr("The %s output element property '%s' cannot take the value '%s'.\n", kind.label,
              name, value);
    }
    g_value_unset(&parsed);
    gst_object_unref(element);
    return ok ? 0 : -1;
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

extern "C" APCORE_API int apSetASProperty(const char *name, const char *value) {
    return setSinkProperty(kAudio, name, value);
}

extern "C" APCORE_API int apSetVSProperty(const char *name, const char *value) {
    return setSinkProperty(kVideo, name, value);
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
