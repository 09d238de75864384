// The one place where the library's GStreamer calls meet the 1.x API.
//
// - The pipeline element comes from the "playbin" factory and keeps the element name "playbin2",
//   which is also the name its bus messages carry.
// - Duration and position queries take the format by value.
// - "connection-speed" is a guint64 property: varargs must carry a 64-bit value, or the argument
//   list shifts on 32-bit ARM.
// - Seek types are symbolic (their numeric values changed between major versions).
#pragma once

#include <gst/gst.h>

namespace gst1 {

constexpr const char *kPlaybinFactory = "playbin";
constexpr const char *kPlaybinName = "playbin2";

inline GstElement *makePlaybin() { return gst_element_factory_make(kPlaybinFactory, kPlaybinName); }

inline gboolean queryDuration(GstElement *element, gint64 *nanos) {
    return gst_element_query_duration(element, GST_FORMAT_TIME, nanos);
}

inline gboolean queryPosition(GstElement *element, gint64 *nanos) {
    return gst_element_query_position(element, GST_FORMAT_TIME, nanos);
}

inline void setConnectionSpeed(GstElement *playbin, guint64 kbps) {
    g_object_set(playbin, "connection-speed", kbps, nullptr);
}

// "No stop position" for a seek: GStreamer's invalid time read as a signed count.
constexpr gint64 kNoPosition = -1;

// A seek in time format whose start is set and whose stop is either left alone (stop < 0 and
// setStop false) or set to stop.
inline gboolean seek(GstElement *element, double rate, GstSeekFlags flags, gint64 start,
                     bool setStop, gint64 stop) {
    return gst_element_seek(element, rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, start,
                            setStop ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE, stop);
}

}  // namespace gst1
