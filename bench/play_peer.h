// The GStreamer "play" library (GstPlay) as a third player in the benchmarks. Its runtime library
// is opened at run time (see gstplay_api.h); where it is missing, available() is false, the
// benchmarks leave its column empty and say why (unavailableReason()).
//
// Its output goes to fakesinks with sync on, set on the playbin that GstPlay drives, the same
// sinks the other two players use. Completion is read from GstPlay's own message bus, the way
// an application learns of it: STATE_CHANGED to PLAYING after play, SEEK_DONE after a seek,
// ERROR for a start that fails.
#pragma once

#include <string>

namespace bench {

class PlayPeer {
public:
    static bool available();
    static std::string unavailableReason();

    explicit PlayPeer(const std::string &uri);
    ~PlayPeer();  // stop, wait for STOPPED, release
    PlayPeer(const PlayPeer &) = delete;
    PlayPeer &operator=(const PlayPeer &) = delete;

    // gst_play_play, then waits for the PLAYING state message. Milliseconds, or NaN on failure.
    double play();
    // gst_play_play on a URI that cannot play, then waits for the ERROR message. Milliseconds, or
    // NaN when it played or nothing came within the wait.
    double playUntilError();
    // gst_play_seek, then waits for SEEK_DONE; *position (seconds) is read right after.
    double seek(double seconds, double *position);

private:
    struct Impl;
    Impl *impl_;
};

}  // namespace bench
