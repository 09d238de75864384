// Volume and mute, the media's tracks and subtitles.
//
// Volume. The pipelines go without playbin's soft-volume flag (compat/gst1.h: GStreamer 1.22's
// playsink takes a reference to its own volume element that it never gives back). The volume is
// playbin's "volume" and "mute" (its stream-volume interface), which playsink passes to an audio
// output that has a volume of its own (the GstStreamVolume interface), such as pulsesink: the
// sound server's stream volume. Any other output (alsasink, the fakesinks, the automatic choice)
// is given one when its playback starts: the library puts it into a bin of its own, behind a
// "volume" element (which has that interface), and hands the bin to playbin as its audio sink.
// The volume element then sits right in front of the output, after playsink's queue, as
// playsink's own soft volume would (a change is heard after the output's buffer, not after the
// second of audio that queue holds), and playbin releases it with the pipeline.
// The setting belongs to the host, not to a playback: it is kept from call to call, before apInit
// and across playbacks, and every change goes to the running playback at once.
//
// Tracks are playbin's: n-audio/n-video/n-text, current-audio/-video/-text, and the tags that
// get-audio-tags/get-video-tags/get-text-tags give for one stream. A choice is a store of
// current-*, which playbin's stream selectors carry out without restarting anything.
#include <gst/base/gsttypefindhelper.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "compat/gst1.h"
#include "controls/controls.h"
#include "core/state.h"
#include "core/text.h"
#include "events/events.h"

namespace {

constexpr double kMaxVolume = 10.0;           // playbin's own upper end
constexpr const char *kVolumeName = "apvolume";  // the library's volume element
constexpr const char *kOutputName = "apaudio";   // the bin that holds it and the output

// The host's settings and the playback's route to its output, guarded by controlsLock(). The
// lock is held across the property stores that apply a setting, so two host threads' changes
// reach the pipeline in the order they were stored; it is never held across a wait.
struct Settings {
    double volume = 1.0;
    int mute = 0;
    char *subtitleUri = nullptr;  // for the next apPlay only; owned
};
Settings settings;

std::mutex &controlsLock() {
    static std::mutex lock;
    return lock;
}

// Set by apStop's success, cleared when a playback starts: a track call after apStop fails even
// before the teardown has taken the pipeline out of reach.
std::atomic<int> stopped{0};

struct TrackKind {
    const char *count;
    const char *current;
    const char *tagsSignal;
    const char *padSignal;
    const char *codecTag;
};

const TrackKind *trackKind(int type) {
    static const TrackKind kinds[] = {
        {"n-audio", "current-audio", "get-audio-tags", "get-audio-pad", GST_TAG_AUDIO_CODEC},
        {"n-video", "current-video", "get-video-tags", "get-video-pad", GST_TAG_VIDEO_CODEC},
        {"n-text", "current-text", "get-text-tags", "get-text-pad", GST_TAG_SUBTITLE_CODEC},
    };
    if (type < AP_TRACK_AUDIO || type > AP_TRACK_SUBTITLE) return nullptr;
    return &kinds[type];
}

bool hasStreamVolume(GstElement *element) {
    const GType streamVolume = g_type_from_name("GstStreamVolume");
    return element != nullptr && streamVolume != 0 &&
           G_TYPE_CHECK_INSTANCE_TYPE(element, streamVolume) &&
           g_object_class_find_property(G_OBJECT_GET_CLASS(element), "volume") != nullptr &&
           g_object_class_find_property(G_OBJECT_GET_CLASS(element), "mute") != nullptr;
}

// Gives the pipeline the current settings: playbin passes them to its output's volume (or keeps
// them for the output it has not made yet). Called with controlsLock() held.
void applyVolume_locked(GstElement *playbin) {
    g_object_set(playbin, "volume", settings.volume, "mute", settings.mute != 0 ? TRUE : FALSE,
                 nullptr);
}

// The output in a bin of the library's own behind a volume element: "apaudio" with a ghost
// "sink" pad. output may be NULL (the automatic choice, autoaudiosink, as playbin's own). NULL
// when an element cannot be made or linked, and then the output is left as it was.
GstElement *outputWithVolume(GstElement *output) {
    GstElement *volume = gst_element_factory_make("volume", kVolumeName);
    // One reference of our own to the output either way (a made one is sunk at once).
    GstElement *sink = output;
    if (sink == nullptr) sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (sink != nullptr) gst_object_ref_sink(sink);
    if (volume == nullptr || sink == nullptr) {
        if (volume != nullptr) gst_object_unref(gst_object_ref_sink(volume));
        if (sink != nullptr) gst_object_unref(sink);
        return nullptr;
    }
    GstElement *bin = gst_bin_new(kOutputName);
    gst_bin_add_many(GST_BIN(bin), volume, sink, nullptr);
    gst_object_unref(sink);  // the bin holds it (an output of the host's: its record does too)
    GstPad *pad = gst_element_get_static_pad(volume, "sink");
    const bool linked = gst_element_link(volume, sink) && pad != nullptr &&
                        gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    if (pad != nullptr) gst_object_unref(pad);
    if (!linked) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    return bin;
}

// Marks a pipeline whose playback has started (apInit's next pipeline has no mark yet).
GQuark startedMark() {
    static const GQuark quark = g_quark_from_static_string("apcore-playback-started");
    return quark;
}

// Whether pipeline is the running playback's: its playback has started and prerolled, its end
// has not begun, and apStop has not been called on it.
bool inPlayback(const PipelineRef &pipeline) {
    return pipeline && g_object_get_qdata(G_OBJECT(pipeline.get()), startedMark()) != nullptr &&
           apPrerolled.load() != 0 && apPlaybackOver.load() == 0 && stopped.load() == 0;
}

guint textFlag(GstElement *playbin, guint *flags) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(playbin), "flags");
    if (pspec == nullptr || !G_IS_PARAM_SPEC_FLAGS(pspec)) return 0;
    const GFlagsValue *text =
        g_flags_get_value_by_nick(G_PARAM_SPEC_FLAGS(pspec)->flags_class, "text");
    if (text == nullptr) return 0;
    g_object_get(playbin, "flags", flags, nullptr);
    return text->value;
}

// Copies text into buffer as core/text.h does; returns its whole length.
size_t copyText(const char *text, char *buffer, size_t size) {
    return apCopyUtf8(text, std::strlen(text), buffer, size);
}

// A tag's string value, or "" (to be freed).
gchar *tagString(const GstTagList *tags, const char *tag) {
    gchar *value = nullptr;
    if (tags != nullptr && gst_tag_list_get_string(tags, tag, &value) && value != nullptr)
        return value;
    g_free(value);
    return g_strdup("");
}

// playsink's subtitle renderer (a subtitleoverlay named "suboverlay"), or NULL when the playback
// renders no subtitles.
GstElement *subtitleRenderer(GstElement *playbin) {
    GstElement *overlay = gst_bin_get_by_name(GST_BIN(playbin), "suboverlay");
    if (overlay != nullptr &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(overlay), "silent") == nullptr) {
        gst_object_unref(overlay);
        overlay = nullptr;
    }
    return overlay;
}

// A codec name from the caps of a stream that carries no codec tag (demuxers tag subtitle
// streams rarely): the names GStreamer's own codec descriptions use for the subtitle formats,
// else the media type itself.
gchar *codecFromCaps(GstElement *playbin, const TrackKind &kind, int index) {
    GstPad *pad = nullptr;
    g_signal_emit_by_name(playbin, kind.padSignal, index, &pad);
    if (pad == nullptr) return g_strdup("");
    GstCaps *caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (caps == nullptr || gst_caps_is_empty(caps)) {
        if (caps != nullptr) gst_caps_unref(caps);
        return g_strdup("");
    }
    static const struct {
        const char *mediaType;
        const char *name;
    } kNames[] = {{"text/x-raw", "Timed Text"},
                  {"application/x-ssa", "SubStation Alpha"},
                  {"application/x-ass", "Advanced SubStation Alpha"},
                  {"subpicture/x-dvb", "DVB subtitles"},
                  {"subpicture/x-dvd", "DVD subtitles"},
                  {"subpicture/x-pgs", "PGS subtitles"},
                  {"application/x-teletext", "Teletext"},
                  {"application/x-subtitle", "Subtitle"},
                  {"application/x-subtitle-vtt", "WebVTT"}};
    const char *mediaType = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gchar *name = nullptr;
    for (const auto &known : kNames)
        if (std::strcmp(mediaType, known.mediaType) == 0) name = g_strdup(known.name);
    if (name == nullptr) name = g_strdup(mediaType);
    gst_caps_unref(caps);
    return name;
}

// Whether GStreamer's type finders take the start of the file at path for subtitles (the types
// its subtitle parsers read). A file they take for anything else, a Matroska file say, would be
// demuxed as a second media and end the playback with an error.
bool isSubtitleFile(const char *path) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    guint8 head[4096];
    const size_t length = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    if (length == 0) return false;
    GstCaps *caps = gst_type_find_helper_for_data(nullptr, head, length, nullptr);
    if (caps == nullptr) return false;
    const char *type = gst_caps_is_empty(caps) ? ""
                                               : gst_structure_get_name(gst_caps_get_structure(caps, 0));
    const bool subtitles = g_str_has_prefix(type, "application/x-subtitle") ||
                           std::strcmp(type, "application/x-ssa") == 0 ||
                           std::strcmp(type, "application/x-ass") == 0;
    gst_caps_unref(caps);
    return subtitles;
}

// A subtitle location as a URI: a path is made absolute; a local file (a path or a file:// URI)
// must be a regular file that holds subtitles; a URI of another scheme is taken as it is. NULL
// when it is refused.
gchar *subtitleUriFor(const char *location) {
    gchar *path = nullptr;
    gchar *uri = nullptr;
    if (gst_uri_is_valid(location)) {
        if (!g_str_has_prefix(location, "file:")) return g_strdup(location);
        path = g_filename_from_uri(location, nullptr, nullptr);
        uri = g_strdup(location);
    } else if (*location != '\0') {
        path = g_strdup(location);
        uri = gst_filename_to_uri(location, nullptr);
    }
    const bool usable = path != nullptr && uri != nullptr &&
                        g_file_test(path, G_FILE_TEST_IS_REGULAR) && isSubtitleFile(path);
    g_free(path);
    if (!usable) {
        g_free(uri);
        return nullptr;
    }
    return uri;
}

}  // namespace

void apControlsBeforePlay(GstElement *playbin) {
    g_object_set_qdata(G_OBJECT(playbin), startedMark(), GINT_TO_POINTER(1));
    stopped.store(0);
    GstElement *sink = nullptr;
    g_object_get(playbin, "audio-sink", &sink, nullptr);
    if (!hasStreamVolume(sink)) {
        if (GstElement *bin = outputWithVolume(sink)) g_object_set(playbin, "audio-sink", bin, nullptr);
    }
    if (sink != nullptr) gst_object_unref(sink);
    std::lock_guard<std::mutex> guard(controlsLock());
    applyVolume_locked(playbin);
    if (settings.subtitleUri != nullptr) {
        g_object_set(playbin, "suburi", settings.subtitleUri, nullptr);
        g_free(settings.subtitleUri);
        settings.subtitleUri = nullptr;
    }
}

void apControlsOnStop() { stopped.store(1); }

extern "C" APCORE_API int apSetVolume(double volume) {
    if (!std::isfinite(volume) || volume < 0.0 || volume > kMaxVolume) return -1;
    PipelineRef pipeline;
    std::lock_guard<std::mutex> guard(controlsLock());
    settings.volume = volume;
    if (pipeline) applyVolume_locked(pipeline.get());
    return 0;
}

extern "C" APCORE_API double apGetVolume(void) {
    std::lock_guard<std::mutex> guard(controlsLock());
    return settings.volume;
}

extern "C" APCORE_API int apSetMute(int mute) {
    PipelineRef pipeline;
    std::lock_guard<std::mutex> guard(controlsLock());
    settings.mute = mute != 0 ? 1 : 0;
    if (pipeline) applyVolume_locked(pipeline.get());
    return 0;
}

extern "C" APCORE_API int apGetMute(void) {
    std::lock_guard<std::mutex> guard(controlsLock());
    return settings.mute;
}

extern "C" APCORE_API int apGetTrackCount(int type) {
    const TrackKind *kind = trackKind(type);
    PipelineRef pipeline;
    if (kind == nullptr || !inPlayback(pipeline)) return -1;
    gint count = 0;
    g_object_get(pipeline.get(), kind->count, &count, nullptr);
    return count;
}

extern "C" APCORE_API int apGetTrackInfo(int type, int index, char *language, size_t languageSize,
                                         char *codec, size_t codecSize) {
    const TrackKind *kind = trackKind(type);
    PipelineRef pipeline;
    if (kind == nullptr || !inPlayback(pipeline) || index < 0) return -1;
    gint count = 0;
    g_object_get(pipeline.get(), kind->count, &count, nullptr);
    if (index >= count) return -1;
    GstTagList *tags = nullptr;
    g_signal_emit_by_name(pipeline.get(), kind->tagsSignal, index, &tags);
    gchar *code = tagString(tags, GST_TAG_LANGUAGE_CODE);
    gchar *name = tagString(tags, kind->codecTag);
    if (*name == '\0') {
        g_free(name);
        name = tagString(tags, GST_TAG_CODEC);
    }
    if (*name == '\0') {
        g_free(name);
        name = codecFromCaps(pipeline.get(), *kind, index);
    }
    if (std::strcmp(code, "und") == 0) *code = '\0';  // ISO 639-2 "undetermined"
    const size_t languageLength = copyText(code, language, languageSize);
    const size_t codecLength = copyText(name, codec, codecSize);
    g_free(code);
    g_free(name);
    if (tags != nullptr) gst_tag_list_unref(tags);
    const size_t longer = languageLength > codecLength ? languageLength : codecLength;
    return longer > static_cast<size_t>(G_MAXINT) ? G_MAXINT : static_cast<int>(longer);
}

extern "C" APCORE_API int apGetCurrentTrack(int type) {
    const TrackKind *kind = trackKind(type);
    PipelineRef pipeline;
    if (kind == nullptr || !inPlayback(pipeline)) return -1;
    gint count = 0;
    gint current = -1;
    // playbin answers 0 for a type the media has none of (an Ogg or WAV file's "current-text").
    g_object_get(pipeline.get(), kind->count, &count, kind->current, &current, nullptr);
    return current < 0 || current >= count ? -1 : current;
}

extern "C" APCORE_API int apSetCurrentTrack(int type, int index) {
    const TrackKind *kind = trackKind(type);
    bool textSwitched = false;
    {
        PipelineRef pipeline;
        if (kind == nullptr || !inPlayback(pipeline) || index < 0) return -1;
        gint count = 0;
        gint current = -1;
        g_object_get(pipeline.get(), kind->count, &count, kind->current, &current, nullptr);
        if (index >= count) return -1;
        g_object_set(pipeline.get(), kind->current, index, nullptr);
        if (current != index) apEventsCurrentTrackRequested(pipeline.get());
        textSwitched = type == AP_TRACK_SUBTITLE && current != index;
    }
    // The call returns once the switch has settled (compat/gst1.h), holding nothing meanwhile.
    if (textSwitched) gst1::waitForTextSwitch();
    return 0;
}

extern "C" APCORE_API int apSetSubtitles(int on) {
    PipelineRef pipeline;
    if (!pipeline) return -1;
    guint flags = 0;
    const guint text = textFlag(pipeline.get(), &flags);
    if (text == 0) return -1;
    // During a playback that renders subtitles, the renderer is told to show them or not: a
    // change of the flags there would make playsink rebuild its text chain, which GStreamer 1.22
    // does at the cost of two stream-synchronizer pads that it never releases.
    if (inPlayback(pipeline) && (flags & text) != 0) {
        if (GstElement *overlay = subtitleRenderer(pipeline.get())) {
            g_object_set(overlay, "silent", on != 0 ? FALSE : TRUE, nullptr);
            gst_object_unref(overlay);
            return 0;
        }
    }
    const guint wanted = on != 0 ? (flags | text) : (flags & ~text);
    if (wanted != flags) g_object_set(pipeline.get(), "flags", wanted, nullptr);
    return 0;
}

extern "C" APCORE_API int apGetSubtitles(void) {
    PipelineRef pipeline;
    if (!pipeline) return -1;
    guint flags = 0;
    const guint text = textFlag(pipeline.get(), &flags);
    if (text == 0) return -1;
    if ((flags & text) == 0) return 0;
    gboolean silent = FALSE;
    if (inPlayback(pipeline)) {
        if (GstElement *overlay = subtitleRenderer(pipeline.get())) {
            g_object_get(overlay, "silent", &silent, nullptr);
            gst_object_unref(overlay);
        }
    }
    return silent ? 0 : 1;
}

extern "C" APCORE_API int apSetSubtitleFile(const char *uri) {
    gchar *resolved = nullptr;
    if (uri != nullptr) {
        resolved = subtitleUriFor(uri);
        if (resolved == nullptr) return -1;
    }
    std::lock_guard<std::mutex> guard(controlsLock());
    g_free(settings.subtitleUri);
    settings.subtitleUri = resolved;
    return 0;
}
