// Snapshot time: apSnapshotToBuffer (the frame on show as PNG into the host's buffer) against a
// bare playbin doing the same: its "sample" property, gst_video_convert_sample to image/png, and
// a copy of the PNG into a buffer of the caller's.
// Target: apcore <= 1.1x bare + 1 ms (medians), paused and playing.
//
//   bench-snapshot --runs N --json FILE MEDIA...
//
// Each player keeps one real-time playback (fakesinks, sync on) per file; the two take turns
// run by run, so that drift in the machine's load falls on neither. Paused, every run converts
// the same frame; playing, each run takes the frame on show at that moment. The first run of
// each block is a warm-up and is not recorded.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 5;
constexpr double kTargetRatio = 1.1;
constexpr double kTargetSlackMs = 1.0;
constexpr GstClockTime kConvertTimeout = 5 * GST_SECOND;
constexpr std::size_t kBufferSize = 8 * 1024 * 1024;

// gst_video_convert_sample from the video library's runtime library (its development files are
// not there for every target the benchmarks are built for).
using ConvertSample = GstSample *(*)(GstSample *, const GstCaps *, GstClockTime, GError **);
ConvertSample convertSample() {
    static ConvertSample fn = [] {
        ConvertSample resolved = nullptr;
        void *handle = dlopen("libgstvideo-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
        void *symbol = handle != nullptr ? dlsym(handle, "gst_video_convert_sample") : nullptr;
        std::memcpy(&resolved, &symbol, sizeof symbol);
        return resolved;
    }();
    return fn;
}

// The bare snapshot: milliseconds, or NaN when it failed.
double bareSnapshot(GstElement *playbin, std::vector<char> &buffer) {
    const double t0 = nowMs();
    GstSample *frame = nullptr;
    g_object_get(playbin, "sample", &frame, nullptr);
    if (frame == nullptr) return NAN;
    GstCaps *png = gst_caps_new_empty_simple("image/png");
    GstSample *converted = convertSample()(frame, png, kConvertTimeout, nullptr);
    gst_caps_unref(png);
    gst_sample_unref(frame);
    if (converted == nullptr) return NAN;
    GstMapInfo map;
    bool ok = false;
    if (gst_buffer_map(gst_sample_get_buffer(converted), &map, GST_MAP_READ)) {
        ok = map.size <= buffer.size();
        if (ok) std::memcpy(buffer.data(), map.data, map.size);
        gst_buffer_unmap(gst_sample_get_buffer(converted), &map);
    }
    gst_sample_unref(converted);
    const double elapsed = nowMs() - t0;
    return ok ? elapsed : NAN;
}

double apcoreSnapshot(std::vector<char> &buffer) {
    size_t length = 0;
    const double t0 = nowMs();
    const int result = apSnapshotToBuffer(buffer.data(), buffer.size(), &length);
    const double elapsed = nowMs() - t0;
    return result == 0 ? elapsed : NAN;
}

bool waitPaused(GstElement *playbin) {
    gst_element_set_state(playbin, GST_STATE_PAUSED);
    GstState state = GST_STATE_NULL;
    return gst_element_get_state(playbin, &state, nullptr, 5 * GST_SECOND) !=
               GST_STATE_CHANGE_FAILURE &&
           state == GST_STATE_PAUSED;
}

struct Block {
    std::vector<double> ap, bare;
    int failed = 0;
};

void note(std::vector<double> &samples, double ms, bool record, int &failed) {
    if (std::isnan(ms)) {
        ++failed;
    } else if (record) {
        samples.push_back(ms);
    }
}

// One file: both players playing in real time, then both paused.
void measure(const std::string &uri, int runs, Block &paused, Block &playing) {
    std::vector<char> buffer(kBufferSize);
    bench::BarePlaybin bare(uri, true);
    const bool apOk = bench::apcorePrepare(kTimeoutSeconds, true) && apPlay(uri.c_str(), 0.0) == 1 &&
                      apPause(1) == 0;
    const bool bareOk = !std::isnan(bare.play());
    if (!apOk || !bareOk) {
        paused.failed += runs;
        playing.failed += runs;
        apInit(nullptr, kTimeoutSeconds);
        return;
    }
    bench::sleepMs(300);
    // Who goes first changes run by run (the second finds the caches warm).
    const auto pair = [&](Block &block, bool record, bool apFirst) {
        if (apFirst) note(block.ap, apcoreSnapshot(buffer), record, block.failed);
        note(block.bare, bareSnapshot(bare.element(), buffer), record, block.failed);
        if (!apFirst) note(block.ap, apcoreSnapshot(buffer), record, block.failed);
    };
    for (int i = 0; i <= runs; ++i) {
        pair(playing, i > 0, i % 2 == 0);
        bench::sleepMs(20);
    }
    if (apPause(0) != 0 || !waitPaused(bare.element())) {
        paused.failed += runs;
    } else {
        for (int i = 0; i <= runs; ++i) pair(paused, i > 0, i % 2 == 0);
    }
    apInit(nullptr, kTimeoutSeconds);  // ends the playback
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 30);
    gst_init(nullptr, nullptr);
    bench::Json json;
    json.beginObject();
    bench::printSection(out, "Snapshot: apSnapshotToBuffer | playbin \"sample\" + "
                             "gst_video_convert_sample to PNG (bare)");
    bench::printRow(out, "", "apcore", "bare", "ratio");
    int failures = 0;
    int missed = 0;
    if (convertSample() == nullptr) {
        bench::printNote(out, "libgstvideo-1.0.so.0 has no gst_video_convert_sample");
        json.key("failures").value(1);
        json.endObject();
        return bench::finish(json, options, "bench-snapshot", false);
    }
    json.key("files").beginObject();
    for (const std::string &path : options.positional()) {
        Block paused, playing;
        measure(bench::fileUri(path), runs, paused, playing);
        failures += paused.failed + playing.failed;
        json.key(bench::extensionOf(path)).beginObject();
        const struct {
            const char *key;
            const char *label;
            const Block *block;
        } rows[] = {{"paused", "paused", &paused}, {"playing", "playing", &playing}};
        for (const auto &r : rows) {
            const bench::Stats sa = bench::summarize(r.block->ap);
            const bench::Stats sb = bench::summarize(r.block->bare);
            char label[96];
            std::snprintf(label, sizeof label, "%s, %s, ms (%d runs)",
                          bench::extensionOf(path).c_str(), r.label, runs);
            bench::printRow(out, label, bench::cell(sa, 2), bench::cell(sb, 2),
                            bench::ratioCell(sa.median, sb.median));
            char rule[64];
            std::snprintf(rule, sizeof rule, "<= %.1fx bare + %.0f ms", kTargetRatio,
                          kTargetSlackMs);
            const bench::Target target =
                bench::atMost(rule, sa.median, kTargetRatio * sb.median + kTargetSlackMs);
            bench::printTarget(out, target, 2);
            if (!target.met) ++missed;
            json.key(r.key).beginObject();
            json.key("apcore_ms").stats(sa);
            json.key("bare_ms").stats(sb);
            json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
            json.key("target").target(target);
            json.key("failed").value(r.block->failed);
            json.endObject();
        }
        json.endObject();
    }
    json.endObject();
    if (failures > 0) bench::printNote(out, "failed runs: " + std::to_string(failures));
    json.key("failures").value(failures);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-snapshot", failures == 0);
}
