// What is playing: the tags of the playback that a host can read, merged as they come
// (GST_MESSAGE_TAG, newest value wins) and kept as text; the video's size and frame rate from
// the caps of the current video stream; the bitrates of the current audio and video streams from
// their own tags (playbin keeps the tags per stream); the answers of the pipeline's seeking
// query and whether it is live; the bitrate of the adaptive variant; and the statistics (the
// buffered range, the video sink's frame counts), refreshed by the playback thread. All of it is
// written on the playback thread and read by apGetMediaInfo from any thread, under mediaLock, as
// the text each name answers. Neither the pipeline nor any GStreamer object is kept or touched by
// a host call here, so the answers stay after the playback has ended.
#include <gst/base/gstbasesink.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "compat/hls_variant.h"
#include "core/state.h"
#include "core/stream.h"
#include "events/events.h"
#include "events/names.h"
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

// Every name apGetMediaInfo serves (events/names.h).
const auto &kNames = apevents::kMediaInfoNames;
constexpr size_t kToldNames = std::size(apevents::kMediaInfoNames) - apevents::kStatisticsNames;

// What the values are made from. Guarded by mediaLock.
struct Sources {
    std::map<std::string, std::string> tags;  // tag name, its text
    bool radioStream = false;                 // the stream carries ICY metadata
    int videoWidth = -1;                      // -1 unknown
    int videoHeight = -1;
    int rateNumerator = 0;                    // 0 unknown
    int rateDenominator = 1;
    gint64 audioBitrate = -1;                 // the current streams' own; -1 unknown
    gint64 videoBitrate = -1;
    std::string audioCodec;                   // the current streams' own; "" unknown
    std::string videoCodec;
    gint64 variantBitrate = -1;
    int seekable = -1;                        // the seeking query's answer; -1 not answered
    gint64 seekStart = -1;                    // nanoseconds; -1 unknown
    gint64 seekEnd = -1;
    int live = -1;                            // -1 not known yet
    gint64 bufferedNanos = -1;                // how far the buffer reaches past the position
    gint64 framesRendered = -1;
    gint64 framesDropped = -1;
};

std::mutex mediaLock;
Sources sources;                                   // guarded by mediaLock
std::map<std::string, std::string> published;      // guarded by mediaLock: name, value

// Set once an icydemux element has been added anywhere in the pipeline (an Internet radio stream
// with ICY metadata); cleared by mediaReset. Written on the streaming thread that plugs it, in
// playbin's deep-element-added signal, which comes before the element can post any tag.
std::atomic<int> icyDemuxAdded{0};
// A stream-tags message is on its way to the bus handler (coalesced like the tracks').
std::atomic<int> streamTagsPosted{0};
constexpr const char *kStreamTagsMessage = "apcore-stream-tags-changed";

// The video sink whose "stats" the statistics read (playback thread only; one reference).
GstElement *videoSink = nullptr;

// An HLS demuxer's master playlist, as it flowed into the demuxer (its sink pad's probe, a
// streaming thread), for the variant it starts with (compat/hls_variant.h). Guarded by
// manifestLock; the demuxer is held (one reference) until the playback ends.
std::mutex manifestLock;
GstElement *hlsDemuxer = nullptr;
std::string manifest;
bool manifestRead = false;  // playback thread only: the first variant was taken from it
constexpr size_t kManifestLimit = 256 * 1024;

GstPadProbeReturn onManifestData(GstPad *, GstPadProbeInfo *info, gpointer demuxer) {
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
    {
        std::lock_guard<std::mutex> guard(manifestLock);
        if (demuxer != hlsDemuxer) {
            gst_buffer_unmap(buffer, &map);
            return GST_PAD_PROBE_OK;
        }
        const size_t room = kManifestLimit - std::min(kManifestLimit, manifest.size());
        manifest.append(reinterpret_cast<const char *>(map.data), std::min(room, map.size));
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer) {
    GstElementFactory *factory = gst_element_get_factory(element);
    const gchar *name =
        factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    if (g_strcmp0(name, "icydemux") == 0) icyDemuxAdded.store(1);
    if (g_strcmp0(name, "hlsdemux") != 0 && g_strcmp0(name, "hlsdemux2") != 0) return;
    // decodebin may try one demuxer and then another (hlsdemux2, then hlsdemux, on a 1.22 that
    // has both): the newest is the one that plays.
    GstElement *previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(manifestLock);
        previous = hlsDemuxer;
        hlsDemuxer = static_cast<GstElement *>(gst_object_ref(element));
        manifest.clear();
    }
    if (previous != nullptr) gst_object_unref(previous);
    if (GstPad *pad = gst_element_get_static_pad(element, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onManifestData, element, nullptr);
        gst_object_unref(pad);
    }
}

// An unsigned property of element (guint on 1.22 and 1.26), 0 when it has none of that name.
guint64 unsignedProperty(GstElement *element, const char *name) {
    GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
    if (pspec == nullptr) return 0;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(pspec));
    g_object_get_property(G_OBJECT(element), name, &value);
    guint64 number = 0;
    if (G_VALUE_HOLDS_UINT(&value)) number = g_value_get_uint(&value);
    if (G_VALUE_HOLDS_UINT64(&value)) number = g_value_get_uint64(&value);
    g_value_unset(&value);
    return number;
}

// The bandwidth of the variant the HLS demuxer started with, once its master playlist is in;
// -1 when there is none (yet), or no HLS demuxer. Playback thread.
gint64 firstHlsVariant() {
    std::string text;
    GstElement *demuxer = nullptr;
    {
        std::lock_guard<std::mutex> guard(manifestLock);
        if (hlsDemuxer == nullptr || manifest.empty()) return -1;
        text = manifest;
        demuxer = static_cast<GstElement *>(gst_object_ref(hlsDemuxer));
    }
    // hlsdemux2's start-bitrate (bits per second) comes first; connection-speed is in kbit/s.
    guint64 start = unsignedProperty(demuxer, "start-bitrate");
    if (start == 0) start = unsignedProperty(demuxer, "connection-speed") * 1000;
    const gint64 bandwidth = gst1::hlsFirstVariant(gst1::hlsVariantBandwidths(text), start,
                                                   unsignedProperty(demuxer, "min-bitrate"));
    gst_object_unref(demuxer);
    return bandwidth;
}

// playbin's audio-tags-changed, video-tags-changed (streaming threads): one application message
// at a time to the bus handler.
void onStreamTagsChanged(GstElement *playbin, gint, gpointer) {
    if (streamTagsPosted.exchange(1) != 0) return;
    gst_element_post_message(playbin,
                             gst_message_new_application(GST_OBJECT(playbin),
                                                         gst_structure_new_empty(kStreamTagsMessage)));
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
bool keptText(const Sources &from, const char *tag, std::string &out) {
    const auto found = from.tags.find(tag);
    if (found == from.tags.end()) return false;
    out = found->second;
    return true;
}

std::string secondsText(gint64 nanos) {
    gchar text[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_formatd(text, sizeof text, "%.3f", apNanosToSeconds(nanos));
    return text;
}

// The value of name made from the sources, or false when it is not known.
bool valueOf(const Sources &from, const std::string &name, std::string &value) {
    for (const TagName &entry : kTagNames) {
        if (name != entry.name) continue;
        const std::string &streamCodec = name == "audio-codec"   ? from.audioCodec
                                         : name == "video-codec" ? from.videoCodec
                                                                 : std::string();
        if (!streamCodec.empty()) {
            value = streamCodec;
            return true;
        }
        if (name == "bitrate" && (from.audioBitrate > 0 || from.videoBitrate > 0)) {
            value = std::to_string((from.audioBitrate > 0 ? from.audioBitrate : 0) +
                                   (from.videoBitrate > 0 ? from.videoBitrate : 0));
            return true;
        }
        if (keptText(from, entry.tag, value)) return true;
        return entry.fallback != nullptr && keptText(from, entry.fallback, value);
    }
    const auto number = [&value](gint64 n) {
        if (n < 0) return false;
        value = std::to_string(n);
        return true;
    };
    if (name == "stream-title") return from.radioStream && keptText(from, GST_TAG_TITLE, value);
    if (name == "width") return number(from.videoWidth);
    if (name == "height") return number(from.videoHeight);
    if (name == "framerate") {
        if (from.rateNumerator <= 0) return false;
        gchar text[G_ASCII_DTOSTR_BUF_SIZE];
        const double rate = static_cast<double>(from.rateNumerator) / from.rateDenominator;
        g_ascii_formatd(text, sizeof text, "%.5g", rate);
        value = text;
        return true;
    }
    if (name == "audio-bitrate") return number(from.audioBitrate > 0 ? from.audioBitrate : -1);
    if (name == "video-bitrate") return number(from.videoBitrate > 0 ? from.videoBitrate : -1);
    if (name == "variant-bitrate") return number(from.variantBitrate > 0 ? from.variantBitrate : -1);
    if (name == "seekable") return number(from.seekable);
    if (name == "seek-start" || name == "seek-end") {
        const gint64 at = name == "seek-start" ? from.seekStart : from.seekEnd;
        if (from.seekable != 1 || at < 0) return false;
        value = secondsText(at);
        return true;
    }
    if (name == "live") return number(from.live);
    if (name == "buffered-seconds") {
        if (from.bufferedNanos < 0) return false;
        value = secondsText(from.bufferedNanos);
        return true;
    }
    if (name == "frames-rendered") return number(from.framesRendered);
    if (name == "frames-dropped") return number(from.framesDropped);
    return false;
}

// Makes every value again from the sources and appends the told names whose values changed.
// Called with mediaLock held.
void publish_locked(ChangedNames &changed) {
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        std::string value;
        const bool known = valueOf(sources, kNames[i], value);
        const auto found = published.find(kNames[i]);
        const bool was = found != published.end();
        if (known == was && (!known || found->second == value)) continue;
        if (known) {
            published[kNames[i]] = value;
        } else {
            published.erase(found);
        }
        if (i < kToldNames) {
            bool listed = false;
            for (const char *name : changed) listed = listed || name == kNames[i];
            if (!listed) changed.push_back(kNames[i]);
        }
    }
}

// Only the statistics (never told), for the refresh. Called with mediaLock held.
void publishStatistics_locked() {
    for (size_t i = kToldNames; i < sizeof kNames / sizeof kNames[0]; ++i) {
        std::string value;
        if (valueOf(sources, kNames[i], value)) {
            published[kNames[i]] = value;
        } else {
            published.erase(kNames[i]);
        }
    }
}

// When a host last read a statistic (g_get_monotonic_time; 0 never): the refresh reads them
// only while a host does.
std::atomic<gint64> statisticsReadMicros{0};
constexpr gint64 kStatisticsReadMicros = 2 * G_USEC_PER_SEC;

// What the current stream of a type says of itself in its own tags: its bitrate (the nominal
// one, else the parser's running estimate; -1 when none) and its codec ("" when none).
struct StreamFacts {
    gint64 bitrate = -1;
    bool estimated = false;  // the bitrate is the running estimate, not the nominal one
    std::string codec;
};

StreamFacts streamFacts(GstElement *playbin, const char *currentProperty, const char *tagsSignal,
                        const char *codecTag) {
    StreamFacts facts;
    gint current = -1;
    g_object_get(playbin, currentProperty, &current, nullptr);
    if (current < 0) return facts;
    GstTagList *tags = nullptr;
    g_signal_emit_by_name(playbin, tagsSignal, current, &tags);
    if (tags == nullptr) return facts;
    guint bitrate = 0;
    if (gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &bitrate) && bitrate > 0) {
        facts.bitrate = bitrate;
    } else if (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &bitrate) && bitrate > 0) {
        facts.bitrate = bitrate;
        facts.estimated = true;
    }
    tagText(tags, codecTag, facts.codec);
    gst_tag_list_unref(tags);
    return facts;
}

// A parser's running estimate (baseparse re-tags it every few frames while the stream plays,
// measured every 40 ms at the start of an H.264 stream) is kept until it moves by more than
// this fraction: a host is told of a bitrate that changed, not of every estimate.
constexpr double kEstimateStep = 0.1;

gint64 keptBitrate(gint64 kept, const StreamFacts &facts) {
    if (facts.bitrate <= 0 || !facts.estimated || kept <= 0) return facts.bitrate;
    const double moved = static_cast<double>(facts.bitrate - kept) / static_cast<double>(kept);
    return moved > kEstimateStep || moved < -kEstimateStep ? facts.bitrate : kept;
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

// The first base sink in element (itself, or inside it when it is a bin); a new reference.
GstElement *baseSinkIn(GstElement *element) {
    if (element == nullptr) return nullptr;
    if (GST_IS_BASE_SINK(element)) return static_cast<GstElement *>(gst_object_ref(element));
    if (!GST_IS_BIN(element)) return nullptr;
    GstElement *found = nullptr;
    GstIterator *children = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (found == nullptr && gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto *child = static_cast<GstElement *>(g_value_get_object(&item));
        if (GST_IS_BASE_SINK(child)) found = static_cast<GstElement *>(gst_object_ref(child));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
    return found;
}

// The time queued in one queue of the pipeline, or -1 when it is no queue: a queue2 (a network
// stream's buffer), or the least of a multiqueue's streams (decodebin's, behind the demuxer;
// its pads' "current-level-time" since GStreamer 1.18) that hold any data.
gint64 queuedIn(GstElement *element) {
    GstElementFactory *factory = gst_element_get_factory(element);
    const gchar *name =
        factory != nullptr ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
    if (g_strcmp0(name, "queue2") == 0) {
        guint64 level = 0;
        g_object_get(element, "current-level-time", &level, nullptr);
        return static_cast<gint64>(level);
    }
    if (g_strcmp0(name, "multiqueue") != 0) return -1;
    gint64 least = -1;
    GstIterator *pads = gst_element_iterate_sink_pads(element);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        GObject *pad = G_OBJECT(g_value_get_object(&item));
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "current-level-time") != nullptr) {
            guint64 level = 0;
            g_object_get(pad, "current-level-time", &level, nullptr);
            const auto time = static_cast<gint64>(level);
            if (least < 0 || time < least) least = time;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return least;
}

// How far the data the pipeline holds reaches ahead of what plays: the time queued in its
// queues, which lie in a row (a network stream's queue2 in front of the demuxer, decodebin's
// multiqueues behind each demuxer); a queue of bytes without times (the multiqueue in front of
// an HLS segment's own demuxer) adds nothing. -1 when the pipeline has no queue.
// The queues themselves are looked up at each preroll and track change (collectQueues) and
// kept, so that the refresh reads their levels alone. Playback thread only; one reference each.
std::vector<GstElement *> queues;

void releaseQueues() {
    for (GstElement *queue : queues) gst_object_unref(queue);
    queues.clear();
}

void collectQueues(GstElement *playbin) {
    releaseQueues();
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(playbin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = static_cast<GstElement *>(g_value_get_object(&item));
        if (queuedIn(element) >= 0) queues.push_back(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

gint64 queuedAhead() {
    gint64 total = -1;
    for (GstElement *queue : queues) {
        const gint64 time = queuedIn(queue);
        if (time >= 0) total = (total > 0 ? total : 0) + time;
    }
    return total;
}

// The answer of a seeking query in time, and its store into the sources (with mediaLock held).
struct SeekRange {
    bool answered = false;
    int seekable = 0;
    gint64 start = -1;
    gint64 end = -1;
};

SeekRange querySeekRange(GstElement *playbin) {
    SeekRange range;
    GstQuery *query = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean seekable = FALSE;
    range.answered = gst_element_query(playbin, query) != FALSE;
    if (range.answered) gst_query_parse_seeking(query, nullptr, &seekable, &range.start, &range.end);
    gst_query_unref(query);
    range.seekable = seekable ? 1 : 0;
    return range;
}

void storeSeekRange_locked(const SeekRange &range) {
    if (!range.answered) return;
    sources.seekable = range.seekable;
    sources.seekStart = range.seekable ? range.start : -1;
    sources.seekEnd = range.seekable ? range.end : -1;
}

// The sink the video is rendered by: playsink's (the host's choice or the automatic one), once
// the playback has made its video chain.
GstElement *findVideoSink(GstElement *playbin) {
    GstElement *chosen = nullptr;
    g_object_get(playbin, "video-sink", &chosen, nullptr);
    GstElement *sink = baseSinkIn(chosen);
    if (chosen != nullptr) gst_object_unref(chosen);
    if (sink != nullptr) return sink;
    GstElement *playsink = gst_bin_get_by_name(GST_BIN(playbin), "playsink");
    if (playsink == nullptr) return nullptr;
    g_object_get(playsink, "video-sink", &chosen, nullptr);
    gst_object_unref(playsink);
    sink = baseSinkIn(chosen);
    if (chosen != nullptr) gst_object_unref(chosen);
    return sink;
}

}  // namespace

void mediaWatchPipeline(GstElement *playbin) {
    g_signal_connect(playbin, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    g_signal_connect(playbin, "audio-tags-changed", G_CALLBACK(onStreamTagsChanged), nullptr);
    g_signal_connect(playbin, "video-tags-changed", G_CALLBACK(onStreamTagsChanged), nullptr);
}

bool mediaIsStreamTagsMessage(GstMessage *msg) {
    const GstStructure *structure = gst_message_get_structure(msg);
    if (structure == nullptr || !gst_structure_has_name(structure, kStreamTagsMessage)) return false;
    streamTagsPosted.store(0);
    return true;
}

void mediaReset() {
    icyDemuxAdded.store(0);
    streamTagsPosted.store(0);
    mediaPlaybackEnds();
    manifestRead = false;
    std::lock_guard<std::mutex> guard(mediaLock);
    sources = Sources();
    published.clear();
}

void mediaPlaybackEnds() {
    if (videoSink != nullptr) gst_object_unref(videoSink);
    videoSink = nullptr;
    releaseQueues();
    GstElement *demuxer = nullptr;
    {
        std::lock_guard<std::mutex> guard(manifestLock);
        demuxer = hlsDemuxer;
        hlsDemuxer = nullptr;
        manifest.clear();
    }
    if (demuxer != nullptr) gst_object_unref(demuxer);
}

void mediaMergeTags(GstMessage *msg, ChangedNames &changed) {
    GstTagList *tags = nullptr;
    gst_message_parse_tag(msg, &tags);
    if (tags == nullptr) return;
    std::map<std::string, std::string> incoming;
    for (const TagName &entry : kTagNames) {
        for (const char *tag : {entry.tag, entry.fallback}) {
            std::string text;
            if (tag != nullptr && tagText(tags, tag, text)) incoming[tag] = text;
        }
    }
    gst_tag_list_unref(tags);
    const bool icy = icyDemuxAdded.load() != 0;
    std::lock_guard<std::mutex> guard(mediaLock);
    for (const auto &entry : incoming) sources.tags[entry.first] = entry.second;
    sources.radioStream = icy;
    publish_locked(changed);
}

void mediaReadStreams(GstElement *playbin, ChangedNames &changed) {
    int width = -1;
    int height = -1;
    int num = 0;
    int den = 1;
    const bool hasCaps = readVideoCaps(playbin, width, height, num, den);
    const StreamFacts audio =
        streamFacts(playbin, "current-audio", "get-audio-tags", GST_TAG_AUDIO_CODEC);
    const StreamFacts video =
        streamFacts(playbin, "current-video", "get-video-tags", GST_TAG_VIDEO_CODEC);
    // The demuxer has had the whole master playlist once its streams are there.
    gint64 first = -1;
    if (!manifestRead && (hasCaps || !audio.codec.empty() || !video.codec.empty())) {
        manifestRead = true;
        first = firstHlsVariant();
    }
    std::lock_guard<std::mutex> guard(mediaLock);
    if (hasCaps) {
        sources.videoWidth = width;
        sources.videoHeight = height;
        sources.rateNumerator = num;
        sources.rateDenominator = den;
    }
    sources.audioBitrate = keptBitrate(sources.audioBitrate, audio);
    sources.videoBitrate = keptBitrate(sources.videoBitrate, video);
    sources.audioCodec = audio.codec;
    sources.videoCodec = video.codec;
    if (first > 0 && sources.variantBitrate <= 0) sources.variantBitrate = first;
    publish_locked(changed);
}

void mediaReadSeeking(GstElement *playbin, ChangedNames &changed) {
    const SeekRange range = querySeekRange(playbin);
    const int live = apIsLive(playbin) ? 1 : 0;
    collectQueues(playbin);
    std::lock_guard<std::mutex> guard(mediaLock);
    storeSeekRange_locked(range);
    sources.live = live;
    publish_locked(changed);
}

bool mediaStatisticsRead() {
    const gint64 last = statisticsReadMicros.load();
    return last != 0 && g_get_monotonic_time() - last < kStatisticsReadMicros;
}

void mediaSetVariant(gint64 bitsPerSecond, ChangedNames &changed) {
    std::lock_guard<std::mutex> guard(mediaLock);
    sources.variantBitrate = bitsPerSecond;
    publish_locked(changed);
}

void mediaReadStatistics(GstElement *playbin, bool statistics, ChangedNames &changed) {
    // A live window moves between prerolls; any other range changes only with the duration.
    bool live = false;
    {
        std::lock_guard<std::mutex> guard(mediaLock);
        live = sources.live == 1;
    }
    SeekRange range;
    if (live) range = querySeekRange(playbin);
    if (!statistics) {
        if (!live) return;
        std::lock_guard<std::mutex> guard(mediaLock);
        storeSeekRange_locked(range);
        publish_locked(changed);
        return;
    }
    const gint64 buffered = queuedAhead();
    if (videoSink == nullptr) videoSink = findVideoSink(playbin);
    gint64 rendered = -1;
    gint64 dropped = -1;
    if (videoSink != nullptr) {
        GstStructure *stats = nullptr;
        g_object_get(videoSink, "stats", &stats, nullptr);
        guint64 r = 0;
        guint64 d = 0;
        if (stats != nullptr && gst_structure_get_uint64(stats, "rendered", &r) &&
            gst_structure_get_uint64(stats, "dropped", &d)) {
            rendered = static_cast<gint64>(r);
            dropped = static_cast<gint64>(d);
        }
        if (stats != nullptr) gst_structure_free(stats);
    }
    std::lock_guard<std::mutex> guard(mediaLock);
    storeSeekRange_locked(range);
    sources.bufferedNanos = buffered;
    if (rendered >= 0) {
        sources.framesRendered = rendered;
        sources.framesDropped = dropped;
    }
    if (live) {
        publish_locked(changed);
    } else {
        publishStatistics_locked();
    }
}

}  // namespace apevents

namespace {

bool servedName(const char *name) {
    for (const char *known : apevents::kNames)
        if (std::strcmp(name, known) == 0) return true;
    return false;
}

bool statisticName(const char *name) {
    for (size_t i = apevents::kToldNames; i < sizeof apevents::kNames / sizeof apevents::kNames[0]; ++i)
        if (std::strcmp(name, apevents::kNames[i]) == 0) return true;
    return false;
}

}  // namespace

extern "C" APCORE_API int apGetMediaInfo(const char *name, char *buffer, size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0 || !servedName(name)) return -1;
    apEventsInfoWanted();
    if (statisticName(name)) apevents::statisticsReadMicros.store(g_get_monotonic_time());
    std::string value;
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(apevents::mediaLock);
        const auto found = apevents::published.find(name);
        known = found != apevents::published.end();
        if (known) value = found->second;
    }
    if (!known) {
        buffer[0] = '\0';
        return -2;
    }
    return apevents::copyOut(value, buffer, size);
}
