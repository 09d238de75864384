// The host's own window for the video (controls/window.cpp).
#pragma once

#include <gst/gst.h>

// Installs the bus's synchronous handler, which answers the video sink's request for a window
// with the host's window (and its render rectangle). Called by the playback thread for each
// playback's bus before the pipeline starts.
void apWindowWatchBus(GstBus *bus);
