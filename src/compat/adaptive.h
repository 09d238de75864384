// What the adaptive demuxers (HLS, DASH, Smooth Streaming) of GStreamer 1.x take from the
// library, per version.
//
// - "connection-speed": every 1.x adaptive demuxer (adaptivedemux of gst-plugins-bad, and
//   adaptivedemux2 of gst-plugins-good, from 1.22 on) takes a value other than 0 as the
//   bandwidth itself and stops measuring its own; decodebin passes playbin's value on to them.
//   So playbin's connection-speed stays 0 (the default) and the demuxers adapt to what they get.
// - A cap on the variant: adaptivedemux2's hlsdemux2, dashdemux2 and mssdemux2 (GStreamer 1.22
//   to 1.26, ranked above the older ones, so picked where installed) and the older dashdemux
//   have "max-bitrate" (bits/s, 0 for none). The older hlsdemux (1.22 to 1.26) has none: there a
//   cap cannot be set, and its stream adapts without one.
// - HTTP: the older demuxers fetch fragments with the URI source of their scheme (souphttpsrc),
//   made inside them and added in a bin of their own, so the pipeline's deep-element-added sees
//   it and its properties can be set. adaptivedemux2 (1.22 and 1.26) fetches with libsoup
//   directly, on a session of its own (10 s timeout, the system's TLS trust and proxy
//   resolver); it takes only the User-Agent (and cookies, referer) that the manifest's source
//   sent, from that source's "http-headers" event: extra headers, a proxy, a CA file and a
//   timeout do not reach its fragments.
#pragma once

#include <gst/gst.h>

namespace gst1 {

// Whether element is an adaptive streaming demuxer (its factory's class names it so).
inline bool isAdaptiveDemuxer(GstElement *element) {
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory == nullptr) return false;
    const gchar *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass != nullptr && g_strstr_len(klass, -1, "Demuxer") != nullptr &&
           g_strstr_len(klass, -1, "Adaptive") != nullptr;
}

// Caps the variant an adaptive demuxer chooses at bits per second (0: no cap). Returns whether
// the demuxer has a cap to set (not the older hlsdemux).
inline bool setMaxBitrate(GstElement *demuxer, guint bits) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(demuxer), "max-bitrate");
    if (pspec == nullptr || pspec->value_type != G_TYPE_UINT) return false;
    g_object_set(demuxer, "max-bitrate", bits, nullptr);
    return true;
}

}  // namespace gst1
