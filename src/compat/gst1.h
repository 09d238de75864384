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

// GStreamer 1.22's playsink keeps its software volume element alive after every pipeline that
// used the "soft-volume" flag (one element and two pads per playback, with an output that has no
// volume of its own): its audio chain takes the element with g_object_get(..., "volume-element")
// (a new reference), and its teardown gives back chain->volume only when it came from the output
// (sink_volume). The library's pipelines go without that flag; the volume calls use the output's
// own volume, or a volume element of the library's own in front of it (controls/tracks.cpp).
// A host may still set the flag with the flags call.
// Versions: needed on 1.22 (1.22.0: 3 GstVolume and 6 pads left over 3 pipelines). 1.26.2 leaves
// none, and the mend is kept there too by measurement: the library's volume element costs
// nothing over a bare soft-volume playbin on 1.26.2 (make bench: a volume change until heard
// 0.97x), and one set of default flags (GStreamer's less soft-volume) serves hosts on both.
inline void dropSoftVolume(GstElement *playbin) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(playbin), "flags");
    if (pspec == nullptr || !G_IS_PARAM_SPEC_FLAGS(pspec)) return;
    const GFlagsValue *soft =
        g_flags_get_value_by_nick(G_PARAM_SPEC_FLAGS(pspec)->flags_class, "soft-volume");
    if (soft == nullptr) return;
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    g_object_set(playbin, "flags", flags & ~soft->value, nullptr);
}

inline gboolean queryDuration(GstElement *element, gint64 *nanos) {
    return gst_element_query_duration(element, GST_FORMAT_TIME, nanos);
}

inline gboolean queryPosition(GstElement *element, gint64 *nanos) {
    return gst_element_query_position(element, GST_FORMAT_TIME, nanos);
}

inline void setConnectionSpeed(GstElement *playbin, guint64 kbps) {
    g_object_set(playbin, "connection-speed", kbps, nullptr);
}

// For a URI that GStreamer's HTTP source plays (http, https, icy, icyx): makes its elements use
// libsoup 2.4 instead of 3 (whose cancel race crashes a zapping host) unless the process has
// loaded a libsoup already; see soup.cpp. Call before the pipeline gets the URI: the soup
// plugin chooses its libsoup once, when it is first loaded.
// Versions: a libsoup fault, not GStreamer's: needed with libsoup 3 before 3.6.6 / 3.7.1, that
// is with GStreamer 1.22 on Debian 12 (libsoup 3.2.3) and 1.26 on Debian 13 (libsoup 3.6.5).
void preferLibsoup2(const char *uri);

// GStreamer 1.22's playbin deadlocks when a flushing seek reaches it within a few tens of
// milliseconds of a switch of its current text stream (its text chain is still taking in the
// switch; a bare playbin does the same; measured: a seek 20 ms after the switch hangs it, 100 ms
// after it does not). Waits out that time after a switch; call it holding no lock.
// Versions: needed on 1.22 and 1.26 (scripts/gst-faults, a bare playbin, two runs of 10: a seek
// 20 ms after the switch hangs 20 of 20 trials on 1.22.0 and 19 of 20 on 1.26.2, one 200 ms after
// it none on either).
constexpr gulong kTextSwitchSettleMicros = 200000;
inline void waitForTextSwitch() { g_usleep(kTextSwitchSettleMicros); }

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
