// The bitrate cap of the adaptive demuxers (see adaptive.h).
#include "compat/adaptive.h"

namespace gst1 {

namespace {

// adaptivedemux's DEFAULT_BITRATE_LIMIT: the share of the measured bandwidth it chooses by. The
// demuxer's own property is not read from a source's thread (its getter takes its locks).
constexpr double kBitrateLimit = 0.8;
constexpr guint kBitsPerKbit = 1000;

bool hasMaxBitrate(GstElement *demuxer) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(demuxer), "max-bitrate");
    return pspec != nullptr && pspec->value_type == G_TYPE_UINT;
}

bool hasConnectionSpeed(GstElement *demuxer) {
    GParamSpec *pspec =
        g_object_class_find_property(G_OBJECT_GET_CLASS(demuxer), "connection-speed");
    return pspec != nullptr && pspec->value_type == G_TYPE_UINT;
}

guint kbits(guint64 bits) {
    const guint64 k = bits / kBitsPerKbit;
    return k == 0 ? 1 : k > G_MAXUINT ? G_MAXUINT : static_cast<guint>(k);
}

// One fragment source's watch: the bytes and time of the fragment in flight.
struct FragmentWatch {
    GWeakRef demuxer;
    guint capBits;
    guint64 bytes = 0;
    gint64 startMicros = -1;  // the first buffer's monotonic time, -1 between fragments
};

void freeWatch(gpointer data) {
    auto *watch = static_cast<FragmentWatch *>(data);
    g_weak_ref_clear(&watch->demuxer);
    delete watch;
}

// On GStreamer's own thread pool (gst_element_call_async), which holds the demuxer meanwhile.
void applySpeed(GstElement *demuxer, gpointer kbps) {
    g_object_set(demuxer, "connection-speed", GPOINTER_TO_UINT(kbps), nullptr);
}

GstPadProbeReturn onFragmentData(GstPad *, GstPadProbeInfo *info, gpointer data) {
    auto *watch = static_cast<FragmentWatch *>(data);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
        if (watch->startMicros < 0) {
            watch->startMicros = g_get_monotonic_time();
            watch->bytes = 0;
        }
        watch->bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
        return GST_PAD_PROBE_OK;
    }
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_EOS || watch->startMicros < 0)
        return GST_PAD_PROBE_OK;
    const gint64 micros = g_get_monotonic_time() - watch->startMicros;
    watch->startMicros = -1;
    const guint64 measured =
        micros > 0 ? gst_util_uint64_scale(watch->bytes, 8 * G_USEC_PER_SEC, static_cast<guint64>(micros))
                   : G_MAXUINT64;
    const auto usable = static_cast<guint64>(static_cast<double>(measured) * kBitrateLimit);
    const guint kbps = kbits(usable < watch->capBits ? usable : watch->capBits);
    auto *demuxer = static_cast<GstElement *>(g_weak_ref_get(&watch->demuxer));
    if (demuxer != nullptr) {
        gst_element_call_async(demuxer, applySpeed, GUINT_TO_POINTER(kbps), nullptr);
        gst_object_unref(demuxer);
    }
    return GST_PAD_PROBE_OK;
}

// The adaptive demuxer that source fetches for (its bin's parent), new ref, or NULL.
GstElement *demuxerOf(GstElement *source) {
    GstObject *bin = gst_object_get_parent(GST_OBJECT(source));
    if (bin == nullptr) return nullptr;
    GstObject *parent = gst_object_get_parent(bin);
    gst_object_unref(bin);
    if (parent == nullptr) return nullptr;
    if (GST_IS_ELEMENT(parent) && isAdaptiveDemuxer(GST_ELEMENT(parent)))
        return GST_ELEMENT(parent);
    gst_object_unref(parent);
    return nullptr;
}

// decodebin gives a demuxer playbin's connection speed (0) right after adding it, which would
// lift the cap before the manifest is read: the first change after capBitrate puts it back.
void restoreCap(GObject *demuxer, GParamSpec *, gpointer kbps) {
    g_signal_handlers_disconnect_by_func(demuxer, reinterpret_cast<gpointer>(restoreCap), kbps);
    g_object_set(demuxer, "connection-speed", GPOINTER_TO_UINT(kbps), nullptr);
}

}  // namespace

void capBitrate(GstElement *demuxer, guint bits) {
    if (hasMaxBitrate(demuxer)) {
        g_object_set(demuxer, "max-bitrate", bits, nullptr);
    } else if (bits > 0 && hasConnectionSpeed(demuxer)) {
        g_object_set(demuxer, "connection-speed", kbits(bits), nullptr);
        g_signal_connect(demuxer, "notify::connection-speed", G_CALLBACK(restoreCap),
                         GUINT_TO_POINTER(kbits(bits)));
    }
}

void watchFragmentSource(GstElement *source, guint bits) {
    if (bits == 0) return;
    GstElement *demuxer = demuxerOf(source);
    if (demuxer == nullptr) return;
    if (!hasMaxBitrate(demuxer) && hasConnectionSpeed(demuxer)) {
        GstPad *pad = gst_element_get_static_pad(source, "src");
        if (pad != nullptr) {
            auto *watch = new FragmentWatch;
            g_weak_ref_init(&watch->demuxer, demuxer);
            watch->capBits = bits;
            gst_pad_add_probe(pad,
                              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                           GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                              onFragmentData, watch, freeWatch);
            gst_object_unref(pad);
        }
    }
    gst_object_unref(demuxer);
}

}  // namespace gst1
