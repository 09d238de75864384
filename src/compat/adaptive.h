// What the adaptive demuxers (HLS, DASH, Smooth Streaming) of GStreamer 1.x take from the
// library, per version.
//
// - "connection-speed": every 1.x adaptive demuxer (adaptivedemux of gst-plugins-bad, and
//   adaptivedemux2 of gst-plugins-good, from 1.22 on) takes a value other than 0 as the
//   bandwidth itself and stops measuring its own; decodebin passes playbin's value on to them.
//   So playbin's connection-speed stays 0 (the default) and the demuxers adapt to what they get.
// - A cap on the variant: adaptivedemux2's demuxers and the older dashdemux have "max-bitrate"
//   (bits/s, 0 for none). The older hlsdemux (GStreamer 1.22 to 1.26) has none: there the cap
//   is made of its "connection-speed" (see capWithoutMaxBitrate below).
// - Which demuxer plays: adaptivedemux2's hlsdemux2 and dashdemux2 (1.22 to 1.26) rank above the
//   older ones but refuse to start in playbin, which is not streams-aware ("Element requires a
//   streams-aware context."); decodebin then plugs the older hlsdemux and dashdemux of
//   gst-plugins-bad. The library's playbin therefore plays HLS and DASH with those.
// - HTTP: the older demuxers fetch fragments with the URI source of their scheme (souphttpsrc),
//   made inside them and added in a bin of their own, so the pipeline's deep-element-added sees
//   it and its properties can be set (the demuxer sets "extra-headers" to its Referer and
//   Cache-Control before). What they fetch with their GstUriDownloader (hlsdemux's media
//   playlists and keys, live manifests' refreshes, dashdemux's UTC timing) comes from a
//   souphttpsrc that is never in the pipeline: nothing of the library's reaches it. adaptivedemux2, where a streams-aware pipeline plays it, fetches with
//   libsoup directly, on a session of its own (10 s timeout, the system's TLS trust and proxy
//   resolver); it takes only the User-Agent (and cookies, referer) that the manifest's source
//   sent, from that source's "http-headers" event: extra headers, a proxy, a CA file and a
//   timeout would not reach its fragments.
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

// Caps the variant an adaptive demuxer chooses at bits per second (0: no cap): its
// "max-bitrate" where it has one, else its connection speed (below). Call when
// the demuxer is added to the pipeline (it has not read its manifest yet).
void capBitrate(GstElement *demuxer, guint bits);

// The older hlsdemux (GStreamer 1.22 to 1.26) has no "max-bitrate". A non-zero
// "connection-speed" is the bandwidth it chooses by (the highest variant at or below it, also
// at the start), so the cap starts as the connection speed (put back once after decodebin gives
// the demuxer playbin's 0, which it does right after adding it); each fragment's download then sets
// it to the lower of the cap and the bandwidth that fragment measured (times the demuxer's
// default bitrate-limit, 0.8), as the demuxer's own estimate would: the stream adapts below the
// cap and never goes above it. The fragment sources are watched from the pipeline's
// deep-element-added (watchFragmentSource); the new speed is set on GStreamer's own thread pool
// (gst_element_call_async), never from the source's thread, since the demuxer's property setter
// takes the locks its own teardown holds while it waits for that thread, nor from the playback
// thread, which a live manifest's refresh (made holding the demuxer's lock) could hold up.
// Watches source if it fetches fragments for such a demuxer and a cap is set.
void watchFragmentSource(GstElement *source, guint bits);

}  // namespace gst1
