// The few calls of GStreamer's "play" library (GstPlay) that the benchmarks make, declared here
// rather than taken from its development package, which is not installed: the runtime library
// (libgstplay-1.0.so.0, from the "bad" plugin set) is opened with dlopen where it exists.
//
// The types are opaque; the enumerations are the library's ABI as of GStreamer 1.20 and are
// checked against its registered GEnum types when the library is opened.
#pragma once

#include <gst/gst.h>

namespace bench {
namespace gstplay {

struct GstPlay;                 // a GstObject
struct GstPlayVideoRenderer;    // an interface; the benchmarks pass none

enum Message {
    MESSAGE_URI_LOADED = 0,
    MESSAGE_POSITION_UPDATED = 1,
    MESSAGE_DURATION_CHANGED = 2,
    MESSAGE_STATE_CHANGED = 3,
    MESSAGE_BUFFERING = 4,
    MESSAGE_END_OF_STREAM = 5,
    MESSAGE_ERROR = 6,
    MESSAGE_WARNING = 7,
    MESSAGE_SEEK_DONE = 12,
};

enum State {
    STATE_STOPPED = 0,
    STATE_BUFFERING = 1,
    STATE_PAUSED = 2,
    STATE_PLAYING = 3,
};

// The entry points, resolved from the runtime library.
struct Api {
    GstPlay *(*play_new)(GstPlayVideoRenderer *renderer);
    GstElement *(*get_pipeline)(GstPlay *play);        // new reference
    void (*set_uri)(GstPlay *play, const gchar *uri);
    GstBus *(*get_message_bus)(GstPlay *play);         // new reference
    void (*play)(GstPlay *play);
    void (*stop)(GstPlay *play);
    void (*seek)(GstPlay *play, GstClockTime position);
    GstClockTime (*get_position)(GstPlay *play);
    gboolean (*is_play_message)(GstMessage *msg);
    void (*message_parse_type)(GstMessage *msg, int *type);
    void (*message_parse_state_changed)(GstMessage *msg, int *state);
};

// The entry points, or NULL when the runtime library (or one of them) is missing or its
// enumerations differ from the ones above. Opened once; call after gst_init().
const Api *api();
// Why api() is NULL ("" when it is not).
const char *unavailableReason();

}  // namespace gstplay
}  // namespace bench
