// What the media information of version 1.2 costs a host: apGetMediaInfo of a name against the
// GStreamer calls behind that name, made by a host on a bare playbin of the same media in the
// same run (each player plays it in real time into fakesinks, sync on).
//   "seekable"         | a seeking query in time on the playbin
//   "frames-rendered"  | the video sink's "stats" and its "rendered" field
//   "video-bitrate"    | get-video-tags of the current video stream and its bitrate tag
//   "buffered-seconds" | the queues' "current-level-time" over the whole pipeline
// Target: each median <= 1.0x bare (apGetMediaInfo copies what the playback thread keeps).
// The playback thread's refresh of these values (every 250 ms while a host reads them) shows in
// the CPU of a whole playback: bench-events' CPU rows, with a callback registered.
//
//   bench-mediainfo --calls N --json FILE MEDIA
#include <gst/gst.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 5;
constexpr double kTargetRatio = 1.0;
constexpr double kSettleMs = 500.0;  // the playback thread has refreshed the values by then

// One call timed on its own, in microseconds.
template <typename Call>
std::vector<double> timeCalls(int calls, Call call) {
    std::vector<double> out;
    out.reserve(static_cast<size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        const double t0 = nowMs();
        call();
        out.push_back((nowMs() - t0) * 1000.0);
    }
    return out;
}

// The bare player's video sink: the fakesink that is playbin's "video-sink".
GstElement *videoSinkOf(GstElement *playbin) {
    GstElement *sink = nullptr;
    g_object_get(playbin, "video-sink", &sink, nullptr);
    return sink;
}

bool isQueue(GstElement *element) {
    GstElementFactory *factory = gst_element_get_factory(element);
    const char *name = factory != nullptr ? GST_OBJECT_NAME(factory) : "";
    return g_strcmp0(name, "queue2") == 0 || g_strcmp0(name, "multiqueue") == 0;
}

// What a host does for "buffered-seconds" by hand: every queue's level in time.
guint64 queuedByHand(GstElement *playbin) {
    guint64 total = 0;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(playbin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = static_cast<GstElement *>(g_value_get_object(&item));
        if (isQueue(element)) {
            GstIterator *pads = gst_element_iterate_sink_pads(element);
            GValue pad = G_VALUE_INIT;
            while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                GObject *object = G_OBJECT(g_value_get_object(&pad));
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), "current-level-time")) {
                    guint64 level = 0;
                    g_object_get(object, "current-level-time", &level, nullptr);
                    total += level;
                }
                g_value_reset(&pad);
            }
            g_value_unset(&pad);
            gst_iterator_free(pads);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return total;
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int calls = options.getInt("calls", 2000);
    gst_init(nullptr, nullptr);
    if (options.positional().empty()) {
        std::fprintf(stderr, "bench-mediainfo: no MEDIA\n");
        return 2;
    }
    const std::string uri = bench::fileUri(options.positional().front());
    int failures = 0;
    std::string unknown;  // names the media gives no value for (the call still copies "")

    struct Row {
        const char *name;
        std::vector<double> ap;
        std::vector<double> bare;
    };
    std::vector<Row> rows = {{"seekable", {}, {}},
                             {"frames-rendered", {}, {}},
                             {"video-bitrate", {}, {}},
                             {"buffered-seconds", {}, {}}};

    if (bench::apcorePrepare(kTimeoutSeconds, true) && apPlay(uri.c_str(), 0.0) == 1) {
        char value[64];
        // The first calls ask for the values (the statistics are kept while a host reads them).
        for (const Row &row : rows) apGetMediaInfo(row.name, value, sizeof value);
        bench::sleepMs(kSettleMs);
        for (Row &row : rows) {
            const int known = apGetMediaInfo(row.name, value, sizeof value);
            if (known == -1) ++failures;
            if (known == -2) unknown += std::string(unknown.empty() ? "" : ", ") + row.name;
            row.ap = timeCalls(calls, [&] { apGetMediaInfo(row.name, value, sizeof value); });
        }
        apStop();
    } else {
        ++failures;
    }
    apInit(nullptr, kTimeoutSeconds);

    {
        bench::BarePlaybin playbin(uri, true);
        if (std::isnan(playbin.play())) {
            ++failures;
        } else {
            GstElement *pipeline = playbin.element();
            bench::sleepMs(kSettleMs);
            rows[0].bare = timeCalls(calls, [&] {
                GstQuery *query = gst_query_new_seeking(GST_FORMAT_TIME);
                gboolean seekable = FALSE;
                if (gst_element_query(pipeline, query))
                    gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
                gst_query_unref(query);
            });
            GstElement *sink = videoSinkOf(pipeline);
            rows[1].bare = timeCalls(calls, [&] {
                GstStructure *stats = nullptr;
                g_object_get(sink, "stats", &stats, nullptr);
                guint64 rendered = 0;
                if (stats != nullptr) {
                    gst_structure_get_uint64(stats, "rendered", &rendered);
                    gst_structure_free(stats);
                }
            });
            if (sink != nullptr) gst_object_unref(sink);
            rows[2].bare = timeCalls(calls, [&] {
                gint current = -1;
                g_object_get(pipeline, "current-video", &current, nullptr);
                GstTagList *tags = nullptr;
                g_signal_emit_by_name(pipeline, "get-video-tags", current, &tags);
                guint bitrate = 0;
                if (tags != nullptr) {
                    gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &bitrate);
                    gst_tag_list_unref(tags);
                }
            });
            rows[3].bare = timeCalls(calls, [&] { (void)queuedByHand(pipeline); });
        }
    }

    bench::printSection(out, "9. what plays: apGetMediaInfo of a 1.2 name | the GStreamer calls "
                             "behind it on a bare playbin (" +
                                 bench::extensionOf(options.positional().front()) + ")");
    bench::printRow(out, "", "apcore", "bare", "ratio");
    bench::Json json;
    json.beginObject();
    json.key("calls").value(calls);
    int missed = 0;
    for (const Row &row : rows) {
        const bench::Stats sa = bench::summarize(row.ap);
        const bench::Stats sb = bench::summarize(row.bare);
        char label[96];
        std::snprintf(label, sizeof label, "\"%s\", us (median / p95, %d calls)", row.name, calls);
        bench::printRow(out, label, bench::cell(sa, 2), bench::cell(sb, 2),
                        bench::ratioCell(sa.median, sb.median));
        char rule[64];
        std::snprintf(rule, sizeof rule, "<= %.2fx bare", kTargetRatio);
        const bench::Target target = bench::atMost(rule, sa.median, kTargetRatio * sb.median);
        bench::printTarget(out, target, 2);
        if (!target.met) ++missed;
        json.key(row.name).beginObject();
        json.key("apcore_us").stats(sa);
        json.key("bare_us").stats(sb);
        json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
        json.key("target").target(target);
        json.endObject();
    }
    if (failures > 0) bench::printNote(out, "failed runs: " + std::to_string(failures));
    if (!unknown.empty()) bench::printNote(out, "not known for this media: " + unknown);
    json.key("failures").value(failures);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-mediainfo", failures == 0);
}
