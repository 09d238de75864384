// GStreamer's MPEG-TS demuxer and seeks that are not ACCURATE.
//
// tsdemux (gst-plugins-bad, gst/mpegtsdemux/tsdemux.c, gst_ts_demux_do_seek) answers a seek by
// moving its byte offset to the clock reference SEEK_TIMESTAMP_OFFSET (2.5 s) before the target.
// Only an ACCURATE seek then makes each stream wait for a key frame and keeps the target as the
// segment's start (the decoders drop what comes before it); any other seek sets reset_segment,
// so calculate_and_push_newsegment starts the new segment at the first timestamp found after
// that offset and everything from there is played. KEY_UNIT, SNAP_* and SKIP are not looked at.
// A key-unit seek therefore lands about 2.5 s early (at the stream's first frame for a target
// below 2.5 s): measured on 1.22.0 with a bare playbin, targets 1.0 / 2.05 / 3.1 / 4.15 s land
// at 0.78 / 0.78 / 1.06 / 2.42 s in a file muxed with ffmpeg's default delay, and 1.0 / 2.1 s
// land at 0.08 s in one muxed from 0. The later tsdemux sources read have the same code, so the
// mend below is not tied to a version.
// Versions: needed on 1.22 and 1.26: on 1.26.2 a bare key-unit seek to 4.2 s still lands at
// 2.58 s (video only) or 2.50 s (with AAC), and an ACCURATE one at 4.20 s.
//
// The mend: with tsdemux in the pipeline, a seek that should land on a key unit is made ACCURATE.
// tsdemux keeps no index, so the key frame before a target is not known without decoding from
// it; an ACCURATE seek lands on the target itself, which is at or before the target and within a
// key interval of it, at the cost of decoding from that key frame (measured in docs/formats.md).
#pragma once

#include <cstring>

#include <gst/gst.h>

namespace gst1 {

constexpr const char *kEarlyKeyUnitDemuxers[] = {"tsdemux"};

// Whether an element of the pipeline comes from a demuxer whose key-unit seeks land early.
inline bool keyUnitSeekLandsEarly(GstElement *pipeline) {
    if (pipeline == nullptr || !GST_IS_BIN(pipeline)) return false;
    bool early = false;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done && !early) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            GstElementFactory *factory =
                gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
            const char *name =
                factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))
                                   : nullptr;
            for (const char *demuxer : kEarlyKeyUnitDemuxers) {
                if (name != nullptr && std::strcmp(name, demuxer) == 0) early = true;
            }
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(it);
            early = false;
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return early;
}

}  // namespace gst1
