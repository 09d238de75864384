// The GStreamer "play" library (GstPlay) as a third player in the start and seek benchmarks.
// Built in only where gstreamer-play-1.0 is installed (APBENCH_HAVE_GSTPLAY); elsewhere
// available() is false and the benchmarks leave its column empty.
//
// Its output goes to fakesinks with sync on, set on the playbin that GstPlay drives, the same
// sinks the other two players use. Completion is read from GstPlay's own message bus, the way
// an application learns of it: STATE_CHANGED to PLAYING after play, SEEK_DONE after a seek.
#pragma once

#include <string>

namespace bench {

class PlayPeer {
public:
    static bool available();

    explicit PlayPeer(const std::string &uri);
    ~PlayPeer();
    PlayPeer(const PlayPeer &) = delete;
    PlayPeer &operator=(const PlayPeer &) = delete;

    // gst_play_play, then waits for the PLAYING state message. Milliseconds, or NaN on failure.
    double play();
    // gst_play_seek, then waits for SEEK_DONE; *position (seconds) is read right after.
    double seek(double seconds, double *position);

private:
    struct Impl;
    Impl *impl_;
};

}  // namespace bench
