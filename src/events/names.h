// The names apGetMediaInfo answers, shared by the engine (src/events/mediainfo.cpp) and the
// front, which answers them itself when no player process is there to ask.
#pragma once

#include <cstddef>

namespace apevents {

// In the order one reading lists the changed ones. The last kStatisticsNames are statistics
// that change with every frame: they are read, never told.
inline constexpr const char *kMediaInfoNames[] = {
    "title", "artist", "album", "genre", "stream-title", "container", "audio-codec",
    "video-codec", "bitrate", "audio-bitrate", "video-bitrate", "variant-bitrate", "width",
    "height", "framerate", "seekable", "seek-start", "seek-end", "live", "buffered-seconds",
    "frames-rendered", "frames-dropped"};
inline constexpr size_t kStatisticsNames = 3;

}  // namespace apevents
