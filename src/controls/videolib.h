// The few calls of GStreamer's video library (libgstvideo-1.0, part of gst-plugins-base) that the
// window and the snapshot use, resolved at run time. The library links GStreamer's core only:
// the video library's development files cannot be installed for every target the library is
// built for (see scripts/packages/armhf.list), while its runtime library is always present
// where playbin is, since playbin's own video elements need it.
#pragma once

#include <gst/gst.h>

namespace videolib {

struct Api {
    gboolean (*isPrepareWindowHandleMessage)(GstMessage *message);
    void (*setWindowHandle)(gpointer overlay, guintptr handle);
    gboolean (*setRenderRectangle)(gpointer overlay, gint x, gint y, gint width, gint height);
    void (*expose)(gpointer overlay);
    GType (*overlayType)(void);
    GstSample *(*convertSample)(GstSample *sample, const GstCaps *toCaps, GstClockTime timeout,
                                GError **error);
};

// The resolved calls, or NULL when the video library is missing or lacks one of them (then the
// window and snapshot calls fail). Opened once per process and never closed.
const Api *api();

// Whether object implements the video overlay interface (playbin, playsink and the X sinks do).
bool isOverlay(const Api *video, gpointer object);

}  // namespace videolib
