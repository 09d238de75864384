// Helpers shared by the output-configuration tests.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "apcore.h"
#include "output/probe.h"
#include "support/harness.h"

namespace output_test {

// One kind of output element and the calls that configure it.
struct Kind {
    const char *label;  // "audio" or "video", as the library's messages name it
    int (*setSink)(const char *factoryName);
    int (*setBoolean)(const char *name, int value);
    const char *media3;   // a 3 s file with a stream of this kind
    const char *media10;  // the same, 10 s
};

inline const Kind kAudioKind{"audio", apSetAudioSink, apSetASPropertyBoolean, "t3.ogg", "t10.ogg"};
inline const Kind kVideoKind{"video", apSetVedioSink, apSetVSPropertyBoolean, "t3.webm",
                             "t10.webm"};

inline std::string kindName(const Kind &kind) { return kind.label; }
inline void PrintTo(const Kind &kind, std::ostream *os) { *os << kind.label; }

// A test run once for each kind of output, on a fresh pipeline with a 1 s gate (longer under
// emulation: readyTimeout).
class KindTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        testElementsInit();
        ap_out_probe_register();
        apInit(&kCountingCallbacks, readyTimeout(1));
        endCalls.store(0);
    }
    void TearDown() override { finishPlayback(); }

    const Kind &kind() const { return GetParam(); }
    bool isVideo() const { return std::strcmp(kind().label, "video") == 0; }
    const Kind &otherKind() const { return isVideo() ? kAudioKind : kVideoKind; }
};

// onPlaybackEnd that counts in endCalls (harness.h) and notes when it was first called, on
// whichever thread calls it.
inline std::atomic<std::chrono::steady_clock::rep> firstEndTicks{0};
inline void timedEnd(void) {
    std::chrono::steady_clock::rep none = 0;
    firstEndTicks.compare_exchange_strong(none,
                                          std::chrono::steady_clock::now().time_since_epoch().count());
    countEnd();
}
inline const ApCallbacks kTimedCallbacks = {timedEnd};
inline void resetEndCalls() {
    firstEndTicks.store(0);
    endCalls.store(0);
}
// Seconds from start to the first onPlaybackEnd (negative when there was none).
inline double secondsToFirstEnd(std::chrono::steady_clock::time_point start) {
    const auto ticks = firstEndTicks.load();
    if (ticks == 0) return -1.0;
    const std::chrono::steady_clock::time_point end{std::chrono::steady_clock::duration(ticks)};
    return std::chrono::duration<double>(end - start).count();
}

// The exact line a property call writes when no element of its kind is chosen: a backslash
// followed by 'v', not a vertical tab.
inline const std::string kNoSinkLine = "Please set up audio\\video-sink.\n";

// Set to 1 by GLib when the watched object is finalized (on whichever thread drops the last ref).
class FinalizeWatch {
public:
    explicit FinalizeWatch(GstElement *element) : object_(element) {
        g_object_weak_ref(G_OBJECT(element), notify, this);
    }
    ~FinalizeWatch() {
        // Nothing to undo once finalized; otherwise the object may outlive this watch.
        if (gone_.load() == 0) g_object_weak_unref(G_OBJECT(object_), notify, this);
    }
    FinalizeWatch(const FinalizeWatch &) = delete;
    FinalizeWatch &operator=(const FinalizeWatch &) = delete;
    bool gone() const { return gone_.load() != 0; }

private:
    static void notify(gpointer data, GObject *) {
        static_cast<FinalizeWatch *>(data)->gone_.store(1);
    }
    GstElement *object_;
    std::atomic<int> gone_{0};
};

// Holds one reference to an element and drops it at the end of its scope.
class ElementRef {
public:
    explicit ElementRef(GstElement *element = nullptr) : element_(element) {}
    ~ElementRef() { reset(); }
    ElementRef(const ElementRef &) = delete;
    ElementRef &operator=(const ElementRef &) = delete;
    GstElement *get() const { return element_; }
    explicit operator bool() const { return element_ != nullptr; }
    void reset(GstElement *element = nullptr) {
        if (element_ != nullptr) gst_object_unref(element_);
        element_ = element;
    }

private:
    GstElement *element_;
};

// The value of one of the pipeline's flags, looked up by its nick ("audio", "soft-volume", ...)
// on the pipeline's own flags type; 0 when unknown. Needs a pipeline made by apInit first.
inline guint playFlag(const char *nick) {
    GType type = g_type_from_name("GstPlayFlags");
    if (type == 0) return 0;
    GFlagsClass *klass = static_cast<GFlagsClass *>(g_type_class_ref(type));
    GFlagsValue *value = g_flags_get_value_by_nick(klass, nick);
    const guint bits = value != nullptr ? value->value : 0;
    g_type_class_unref(klass);
    return bits;
}

// Every bit the pipeline's flags type defines.
inline guint playFlagsMask() {
    GType type = g_type_from_name("GstPlayFlags");
    if (type == 0) return 0;
    GFlagsClass *klass = static_cast<GFlagsClass *>(g_type_class_ref(type));
    const guint mask = klass->mask;
    g_type_class_unref(klass);
    return mask;
}

// Counts the elements made by the factory named factoryName anywhere inside bin.
inline int countFromFactory(GstElement *bin, const char *factoryName) {
    int count = 0;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            GstElement *element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory *factory = gst_element_get_factory(element);
            if (factory != nullptr &&
                g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName) == 0)
                ++count;
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            count = 0;
            gst_iterator_resync(it);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return count;
}

// The caps on element's "sink" pad as text ("" when none yet).
inline std::string sinkCaps(GstElement *element) {
    std::string text;
    GstPad *pad = gst_element_get_static_pad(element, "sink");
    if (pad == nullptr) return text;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (caps != nullptr) {
        gchar *s = gst_caps_to_string(caps);
        text = s;
        g_free(s);
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    return text;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True when text has a line GLib or GStreamer would write for a warning or a critical.
inline bool hasGLibDiagnostic(const std::string &text) {
    return text.find("WARNING") != std::string::npos || text.find("CRITICAL") != std::string::npos ||
           text.find("Warning") != std::string::npos;
}

inline int lineCount(const std::string &text) {
    int n = 0;
    for (char c : text)
        if (c == '\n') ++n;
    return n;
}

}  // namespace output_test
