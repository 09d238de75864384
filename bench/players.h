// The two players every benchmark compares: apcore through its public calls, and a bare playbin
// driven the way a GStreamer application would, with the same output elements (fakesinks).
#pragma once

#include <gst/gst.h>

#include <string>

#include "apcore.h"

namespace bench {

// apInit (which also waits for the teardown of a previous playback) and the fakesinks for audio
// and video, with "sync" as given. Returns whether every call succeeded.
bool apcorePrepare(int timeoutSeconds, bool sync);
// The same with the host's callbacks for apInit.
bool apcorePrepare(const ApCallbacks *callbacks, int timeoutSeconds, bool sync);

// The flags apSeek uses, so that the bare seek does the same work.
constexpr GstSeekFlags kApSeekFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SKIP);

// playbin's flags: GStreamer's defaults, or those defaults without "soft-volume", the way apInit
// creates its pipeline (with that flag, 1.22's playsink keeps a volume element and its two pads
// alive after every pipeline).
enum class PlaybinFlags { Defaults, LikeApcore };

class BarePlaybin {
public:
    BarePlaybin(const std::string &uri, bool sync, PlaybinFlags flags = PlaybinFlags::Defaults);
    ~BarePlaybin();  // to NULL, then released
    BarePlaybin(const BarePlaybin &) = delete;
    BarePlaybin &operator=(const BarePlaybin &) = delete;

    // set_state(PLAYING), then waits for ASYNC_DONE. Milliseconds, or NaN on error or timeout.
    // Both calls return once the pipeline has reached PLAYING again (not timed).
    double play();
    // set_state(PLAYING) on a URI that cannot play: milliseconds until the pipeline refused the
    // state change or posted its ERROR; NaN when it prerolled instead or nothing came in time.
    double playUntilError();
    // A flushing seek with `flags` and no stop (set to none, as apSeek does), then waits for
    // ASYNC_DONE and queries the position (seconds, into *position). Milliseconds, or NaN.
    double seek(double seconds, GstSeekFlags flags, double *position);
    GstElement *element() const { return pipeline_; }

private:
    bool waitAsyncDone();
    void settle();
    GstElement *pipeline_;
    GstBus *bus_;
};

// One round of a seek benchmark on a running playback: a seek back to `from` (not timed),
// settleMs of playback, the timed seek to `to`, and settleMs again, so that no seek lands while
// the one before is still settling into PLAYING. The bare round times playbin.seek (to ASYNC_DONE
// and the position query); the apcore round times apSeek followed by apGetPosition. Each returns
// the milliseconds of the timed seek (NaN when it failed) and where it landed, into *position.
double bareSeekRound(BarePlaybin &playbin, double from, double to, GstSeekFlags flags,
                     double settleMs, double *position);
double apcoreSeekRound(double from, double to, double settleMs, double *position);

}  // namespace bench
