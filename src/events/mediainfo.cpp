// What is playing: the tags of the playback that a host can read, merged as they come
// (GST_MESSAGE_TAG, newest value wins) and kept as text, and the video's size and frame rate from
// the caps of the current video stream. Written on the playback thread, read by apGetMediaInfo
// from any thread, under mediaLock. Neither the pipeline nor any GStreamer object is kept or
// touched by a host call here, so the answers stay after the playback has ended.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "events/internal.h"

namespace apevents {

namespace {

// The names apGetMediaInfo answers from a tag, and the tag (else its fallback) each is read
// from. These tags are the ones kept, each as its text.
struct TagName {
    const char *name;
    const char *tag;
    const char *fallback;
};
const TagName kTagNames[] = {
    {"title", GST_TAG_TITLE, nullptr},
    {"artist", GST_TAG_ARTIST, nullptr},
    {"album", GST_TAG_ALBUM, nullptr},
    {"genre", GST_TAG_GENRE, nullptr},
    {"container", GST_TAG_CONTAINER_FORMAT, nullptr},
    {"audio-codec", GST_TAG_AUDIO_CODEC, nullptr},
    {"video-codec", GST_TAG_VIDEO_CODEC, nullptr},
    {"bitrate", GST_TAG_BITRATE, GST_TAG_NOMINAL_BITRATE},
};

std::mutex mediaLock;
std::map<std::string, std::string> mediaTags;  // guarded by mediaLock: tag name, its text
bool radioStream = false;         // guarded by mediaLock: the stream carries ICY metadata
int videoWidth = -1;              // guarded by mediaLock; -1 unknown
int videoHeight = -1;
int rateNumerator = 0;            // 0 unknown
int rateDenominator = 1;

// Set once an icydemux element has been added anywhere in the pipeline (an Internet radio stream
// with ICY metadata); cleared by mediaReset. Written on the streaming thread that plugs it, in
// playbin's deep-element-added signal, which comes before the element can post any tag.
std::atomic<int> icyDemuxAdded{0};

void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer) {
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory != nullptr &&
        g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "icydemux") == 0)
        icyDemuxAdded.store(1);
}

// The tag's value as text ("" when absent): strings as they are, numbers in decimal.
bool tagText(const GstTagList *tags, const char *tag, std::string &out) {
    if (tags == nullptr) return false;
    gchar *text = nullptr;
    if (gst_tag_get_type(tag) == G_TYPE_STRING) {
        if (!gst_tag_list_get_string(tags, tag, &text) || text == nullptr) return false;
        out = validUtf8(text);
        g_free(text);
        return true;
    }
    guint number = 0;
    if (gst_tag_list_get_uint(tags, tag, &number) && number > 0) {
        out = std::to_string(number);
        return true;
    }
    return false;
}

// The kept text of tag, if any.
bool keptText(const char *tag, std::string &out) {
    const auto found = mediaTags.find(tag);
    if (found == mediaTags.end()) return false;
    out = found->second;
    return true;
}

// The video stream's caps as the playback renders them (the decoded picture).
bool readVideoCaps(GstElement *playbin, int &width, int &height, int &num, int &den) {
    gint current = -1;
    g_object_get(playbin, "current-video", &current, nullptr);
    if (current < 0) return false;
    GstPad *pad = nullptr;
    g_signal_emit_by_name(playbin, "get-video-pad", current, &pad);
    if (pad == nullptr) return false;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (caps == nullptr) return false;
    bool known = false;
    if (gst_caps_get_size(caps) > 0) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        known = gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height);
        if (!gst_structure_get_fraction(s, "framerate", &num, &den) || den == 0) {
            num = 0;
            den = 1;
        }
    }
    gst_caps_unref(caps);
    return known;
}

}  // namespace

void mediaWatchPipeline(GstElement *playbin) {
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
}

void mediaReset() {
    icyDemuxAdded.store(0);
    std::lock_guard<std::mutex> guard(mediaLock);
    mediaTags.clear();
    radioStream = false;
    videoWidth = -1;
    videoHeight = -1;
    rateNumerator = 0;
    rateDenominator = 1;
}

bool mediaMergeTags(GstMessage *msg) {
    GstTagList *tags = nullptr;
    gst_message_parse_tag(msg, &tags);
    if (tags == nullptr) return false;
    std::map<std::string, std::string> incoming;
    for (const TagName &entry : kTagNames) {
        for (const char *tag : {entry.tag, entry.fallback}) {
            std::string text;
            if (tag != nullptr && tagText(tags, tag, text)) incoming[tag] = text;
        }
    }
    gst_tag_list_unref(tags);
    const bool icy = icyDemuxAdded.load() != 0;
    bool changed = false;
    std::lock_guard<std::mutex> guard(mediaLock);
    for (const auto &entry : incoming) {
        std::string &kept = mediaTags[entry.first];
        if (kept != entry.second) {
            kept = entry.second;
            changed = true;
        }
    }
    if (icy != radioStream) changed = true;
    radioStream = icy;
    return changed;
}

bool mediaReadCaps(GstElement *playbin) {
    int width = -1;
    int height = -1;
    int num = 0;
    int den = 1;
    if (!readVideoCaps(playbin, width, height, num, den)) return false;
    std::lock_guard<std::mutex> guard(mediaLock);
    const bool changed = width != videoWidth || height != videoHeight || num != rateNumerator ||
                         den != rateDenominator;
    videoWidth = width;
    videoHeight = height;
    rateNumerator = num;
    rateDenominator = den;
    return changed;
}

}  // namespace apevents

namespace {

// The value of one name, or false when it is not known; *unknownName for a name not served.
bool mediaValue(const char *name, std::string &value, bool &unknownName) {
    unknownName = false;
    std::lock_guard<std::mutex> guard(apevents::mediaLock);
    for (const apevents::TagName &entry : apevents::kTagNames) {
        if (g_strcmp0(name, entry.name) != 0) continue;
        if (apevents::keptText(entry.tag, value)) return true;
        return entry.fallback != nullptr && apevents::keptText(entry.fallback, value);
    }
    if (g_strcmp0(name, "stream-title") == 0) {
        return apevents::radioStream && apevents::keptText(GST_TAG_TITLE, value);
    }
    if (g_strcmp0(name, "width") == 0 || g_strcmp0(name, "height") == 0) {
        const int number = name[0] == 'w' ? apevents::videoWidth : apevents::videoHeight;
        if (number < 0) return false;
        value = std::to_string(number);
        return true;
    }
    if (g_strcmp0(name, "framerate") == 0) {
        if (apevents::rateNumerator <= 0) return false;
        gchar text[G_ASCII_DTOSTR_BUF_SIZE];
        const double rate = static_cast<double>(apevents::rateNumerator) / apevents::rateDenominator;
        g_ascii_formatd(text, sizeof text, "%.5g", rate);
        value = text;
        return true;
    }
    unknownName = true;
    return false;
}

}  // namespace

extern "C" APCORE_API int apGetMediaInfo(const char *name, char *buffer, size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0) return -1;
    std::string value;
    bool unknownName = false;
    const bool known = mediaValue(name, value, unknownName);
    if (unknownName) return -1;
    if (!known) {
        buffer[0] = '\0';
        return -2;
    }
    return apevents::copyOut(value, buffer, size);
}
