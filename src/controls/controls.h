// The library's calls into the controls of the additions (volume, tracks and subtitles), made by
// the lifecycle at fixed points of a playback.
#pragma once

#include <gst/gst.h>

// On the playback thread, once the outputs are handed to playbin and before it starts: gives
// the playback the host's volume and mute (through the output's own volume, or a volume element
// of the library's own as playbin's audio filter) and the subtitle file chosen for it.
void apControlsBeforePlay(GstElement *playbin);

// After apStop succeeded: the track calls refuse the stopped playback from here on.
void apControlsOnStop();
