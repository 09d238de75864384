// The network options of apSetNetworkOption: kept for the process, applied to each playback's
// pipeline and to every network source made inside it.
#pragma once

#include <gst/gst.h>

namespace apconfig {

// Sets playbin's buffering options and watches it for the sources made inside it (the URI's own
// source, the fragment sources of the older adaptive demuxers, rtspsrc) and the adaptive
// demuxers, which get the options in force when they are added. Call once per pipeline, before
// it leaves the NULL state.
void applyNetworkOptions(GstElement *playbin);

}  // namespace apconfig
