// The bare side of the soak: a playbin driven with GStreamer's own calls, as a small host would
// write it without the library (states, a preroll wait, a key-unit seek, buffering by the bus's
// percentages), into the same fakesinks with sync on.
#include <dlfcn.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "player.h"
#include "soak.h"

namespace {

// Drives a GStreamer playbin directly through the Player interface. init() builds a fresh
// pipeline, sinks and flags are then set on it, and play() sets the URI, waits for preroll,
// optionally seeks and asks for PLAYING. End, error and buffering messages are seen only when the
// host calls poll(), which records the first two in atomics and pauses or resumes the pipeline for
// the third. hostPlay_ carries the host's last wish into that resume, so a refilled buffer does
// not override a pause. Without a pipeline, the calls that need one return -1 or do nothing.
class BarePlayer : public Player {
public:
    const char *side() const override { return "bare"; }
    void start() override {
        // GStreamer's soup plugin uses a libsoup already loaded, else libsoup 3, whose
        // cancellation race crashes HTTP zapping within a few hundred zaps. The library loads
        // libsoup 2.4 first (src/compat/soup.cpp); so does the bare side, unless
        // SOAK_BARE_LIBSOUP=3 asks to see the crash.
        const char *soup = getenv("SOAK_BARE_LIBSOUP");
        // Only the exact value "3" skips the preload. A failed dlopen is not checked, so start()
        // still goes on to gst_init.
        if (soup == nullptr || strcmp(soup, "3") != 0) dlopen("libsoup-2.4.so.1", RTLD_NOW | RTLD_LOCAL);
        gst_init(nullptr, nullptr);
    }
    void init(int timeoutSeconds) override {
        if (pipeline_ != nullptr) stop();
        timeout_ = timeoutSeconds > 0 ? timeoutSeconds : 0;
        pipeline_ = gst_element_factory_make("playbin", "soak-playbin");
        if (pipeline_ == nullptr) return;
        // Takes ownership of the floating reference the factory returns; stop() gives it back.
        gst_object_ref_sink(pipeline_);
        // The library's default: GStreamer's flags less soft-volume.
        guint flags = 0;
        g_object_get(pipeline_, "flags", &flags, nullptr);
        const int softVolume = soakFlagBits("soft-volume");
        // The test for a positive value matters: a result of -1 inverted would be 0, and the AND
        // would clear the whole flag set.
        if (softVolume > 0) flags &= ~static_cast<guint>(softVolume);
        g_object_set(pipeline_, "flags", flags, nullptr);
        // Sinks belong to one pipeline, so they have to be chosen again after each init() and
        // before play().
        audio_ = video_ = nullptr;
        ended_.store(false);
        failed_.store(false);
        live_ = buffering_ = false;
        hostPlay_.store(true);
    }
    int setAudioSink(const char *factory) override { return setSink(factory, "audio-sink", &audio_); }
    int setVideoSink(const char *factory) override { return setSink(factory, "video-sink", &video_); }
    int setAudioBoolean(const char *name, int value) override { return setBoolean(audio_, name, value); }
    int setVideoBoolean(const char *name, int value) override { return setBoolean(video_, name, value); }
    int setFlags(const std::string &nicks) override {
        const int bits = soakFlagBits(nicks);
        if (pipeline_ == nullptr || bits < 0) return -1;
        g_object_set(pipeline_, "flags", static_cast<guint>(bits), nullptr);
        return 0;
    }
    // Returns 1 once prerolled or live, and 0 on failure or when the wait runs out. A timeout
    // still goes on to request PLAYING, so failed() is what tells the two zeros apart.
    int play(const std::string &uri, double fraction) override {
        if (pipeline_ == nullptr) return -1;
        g_object_set(pipeline_, "uri", uri.c_str(), nullptr);
        GstStateChangeReturn change = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
        if (change == GST_STATE_CHANGE_FAILURE) {
            failed_.store(true);
            return 0;
        }
        // PAUSED is normally reached asynchronously, so this blocks until preroll or the timeout.
        // A timeout of 0 only samples the state and may give ASYNC at once.
        change = gst_element_get_state(pipeline_, nullptr, nullptr, static_cast<GstClockTime>(timeout_) * GST_SECOND);
        if (change == GST_STATE_CHANGE_FAILURE) {
            failed_.store(true);
            return 0;
        }
        // A live source yields no data in PAUSED, so it reports NO_PREROLL. That counts as ready,
        // but rules out the start seek here and the buffering pauses in poll().
        live_ = change == GST_STATE_CHANGE_NO_PREROLL;
        const bool ready = change != GST_STATE_CHANGE_ASYNC;
        gint64 length = 0;
        if (ready && !live_ && fraction > 0.0 &&
            gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &length) && length > 0) {
            // The fraction scales a length in nanoseconds: 0.5 of a 10 s stream seeks to
            // 5000000000, then snaps to a key frame.
            gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH |
                                                              GST_SEEK_FLAG_KEY_UNIT),
                                    static_cast<gint64>(fraction * static_cast<double>(length)));
            // The flushing seek discards the prerolled data, so preroll is awaited a second time
            // before PLAYING.
            gst_element_get_state(pipeline_, nullptr, nullptr, static_cast<GstClockTime>(timeout_) * GST_SECOND);
        }
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        return ready ? 1 : 0;
    }
    int pause(int play) override {
        if (pipeline_ == nullptr) return -1;
        if (gst_element_set_state(pipeline_, play ? GST_STATE_PLAYING : GST_STATE_PAUSED) ==
            GST_STATE_CHANGE_FAILURE)
            return -1;
        hostPlay_.store(play != 0);
        playing_.store(play != 0);
        return 0;
    }
    int isPlaying() override { return playing_.load() ? 1 : 0; }
    double duration() override { return query(true); }
    double position() override { return query(false); }
    int seek(double seconds) override {
        if (pipeline_ == nullptr) return -1;
        const double length = query(true);
        // The negated comparison also catches NaN. With a length of 10, both -1 and 12 go to 0,
        // while 10 itself is kept. When the length is unknown, query() gives no positive value and
        // the upper bound is not applied.
        if (!(seconds >= 0.0) || (length > 0.0 && seconds > length)) seconds = 0.0;
        return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                       static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH |
                                                                 GST_SEEK_FLAG_KEY_UNIT),
                                       static_cast<gint64>(seconds * GST_SECOND))
                   ? 0
                   : -1;
    }
    int rate(double value) override {
        if (pipeline_ == nullptr || value == 0.0) return -1;
        gint64 at = 0;
        if (!gst_element_query_position(pipeline_, GST_FORMAT_TIME, &at)) return -1;
        const GstSeekFlags flags =
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
        // A negative rate plays a segment from its stop back to its start, so the current position
        // becomes the stop. At 8 s with rate -1 the segment is 0 to 8 s and playback runs from 8
        // down to 0. Forward, the position is the start and the stop is left unchanged.
        const gboolean done =
            value > 0.0 ? gst_element_seek(pipeline_, value, GST_FORMAT_TIME, flags,
                                           GST_SEEK_TYPE_SET, at, GST_SEEK_TYPE_NONE, 0)
                        : gst_element_seek(pipeline_, value, GST_FORMAT_TIME, flags,
                                           GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, at);
        return done ? 0 : -1;
    }
    int stop() override {
        if (pipeline_ == nullptr) return -1;
        // An element must be in NULL before its last reference is dropped, so this comes ahead of
        // the unref.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        return 0;
    }
    void poll() override {
        if (pipeline_ == nullptr) return;
        GstBus *bus = gst_element_get_bus(pipeline_);
        // gst_bus_pop does not wait, so the loop drains what is queued and returns.
        while (GstMessage *message = gst_bus_pop(bus)) {
            switch (GST_MESSAGE_TYPE(message)) {
                case GST_MESSAGE_EOS: ended_.store(true); break;
                case GST_MESSAGE_ERROR: failed_.store(true); break;
                case GST_MESSAGE_BUFFERING: {
                    gint percent = 100;
                    gst_message_parse_buffering(message, &percent);
                    // Leaves only the switch, so the message is still unreferenced below.
                    if (live_) break;
                    // Acts on the edges only: for 40, 70, 100 it pauses at 40, ignores 70 and
                    // resumes at 100. playing_ is untouched, so isPlaying() does not show these
                    // pauses.
                    if (percent < 100 && !buffering_) {
                        buffering_ = true;
                        gst_element_set_state(pipeline_, GST_STATE_PAUSED);
                    } else if (percent >= 100 && buffering_) {
                        buffering_ = false;
                        if (hostPlay_.load()) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
                    }
                    break;
                }
                default: break;
            }
            gst_message_unref(message);
        }
        gst_object_unref(bus);
    }
    bool reachedEnd() override { return ended_.load(); }
    bool failed() override { return failed_.load(); }

private:
    int setSink(const char *factory, const char *property, GstElement **chosen) {
        if (pipeline_ == nullptr || factory == nullptr) return -1;
        GstElement *sink = gst_element_factory_make(factory, factory);
        *chosen = sink;
        if (sink == nullptr) return -1;
        // playbin takes over the new sink's floating reference; the stored pointer is only
        // borrowed.
        g_object_set(pipeline_, property, sink, nullptr);
        return 0;
    }
    static int setBoolean(GstElement *sink, const char *name, int value) {
        if (sink == nullptr || name == nullptr) return -1;
        // g_object_set merely warns about an unknown property, so the name and type are checked
        // first to give the caller a -1.
        GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(sink), name);
        if (pspec == nullptr || G_PARAM_SPEC_VALUE_TYPE(pspec) != G_TYPE_BOOLEAN) return -1;
        g_object_set(sink, name, value != 0 ? TRUE : FALSE, nullptr);
        return 0;
    }
    // Returns seconds, so 1500000000 becomes 1.5. No pipeline gives -1, an unanswered query 0, and
    // a negative answer a tiny negative number that callers can tell from both.
    double query(bool length) {
        if (pipeline_ == nullptr) return -1.0;
        gint64 value = 0;
        const gboolean known =
            length ? gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &value)
                   : gst_element_query_position(pipeline_, GST_FORMAT_TIME, &value);
        if (!known) return 0.0;
        return value < 0 ? -0.000000001 : static_cast<double>(value) / GST_SECOND;
    }

    GstElement *pipeline_ = nullptr;
    GstElement *audio_ = nullptr;
    GstElement *video_ = nullptr;
    // Seconds allowed for each of the two state waits in play(); init() turns negative values into
    // 0.
    int timeout_ = 0;
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> playing_{false};
    bool live_ = false;
    // True between the pause made for a low buffer and the message that reports 100 percent.
    bool buffering_ = false;
    std::atomic<bool> hostPlay_{true};  // set by pause() on either host thread, read by poll()
};

}  // namespace

// Returns a heap object with no pipeline yet; start() and then init() have to run before play()
// can work.
Player *makePlayer() { return new BarePlayer(); }
