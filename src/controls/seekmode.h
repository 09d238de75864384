// How the library's seeks are made: the host's seek mode and the demuxers that need another way.
#pragma once

#include <gst/gst.h>

// The flags of apSeek for the pipeline, as the host's seek mode asks: FLUSH|KEY_UNIT|SKIP in
// the key-unit mode (FLUSH|ACCURATE where the pipeline's demuxer lands key-unit seeks early, see
// compat/tsdemux_seek.h), FLUSH|ACCURATE in the exact mode.
GstSeekFlags apSeekFlagsFor(GstElement *pipeline);

// The extra flags the start-position seek (FLUSH alone) takes for the pipeline: ACCURATE where
// its demuxer lands any seek that is not ACCURATE early, none otherwise.
GstSeekFlags apStartSeekExtraFlags(GstElement *pipeline);
