// Key-unit against exact seeks, per format: apSeek in each seek mode followed by a gated call
// (apGetPosition), against a bare flushing seek with the flags the library uses for that mode
// and file, waiting for ASYNC_DONE (then a position query). In the key-unit mode those flags are
// FLUSH|KEY_UNIT|SKIP, and FLUSH|ACCURATE for MPEG-TS (GStreamer's tsdemux lands any other seek
// about 2.5 s early); in the exact mode FLUSH|ACCURATE. Where a bare FLUSH|KEY_UNIT|SKIP seek
// lands is reported beside them (for MPEG-TS, that is the early landing the library avoids).
// Target: each mode's apSeek + apGetPosition <= 1.1x the same bare seek + 1 ms (medians).
//
//   bench-seekmode --runs N --from SECONDS --to SECONDS [--settle MS] --json FILE MEDIA...
//
// As bench-seek: one real-time playback (fakesinks, sync on) per file and player; every run
// seeks back to --from (not timed), lets the playback run --settle ms, times the seek to --to and
// lets it run again. The two players run at the same time and take turns, run by run, so that a
// change in the machine's load weighs on both. The first run of each is a warm-up, not recorded.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

constexpr int kTimeoutSeconds = 5;
constexpr double kTargetRatio = 1.1;
constexpr double kTargetSlackMs = 1.0;

constexpr GstSeekFlags kExactFlags =
    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);

// The flags apSeek uses for a file in a mode (src/controls/seekmode.cpp).
GstSeekFlags libraryFlags(const std::string &kind, int mode) {
    if (mode == AP_SEEK_EXACT || kind == "ts") return kExactFlags;
    return bench::kApSeekFlags;
}

struct Series {
    std::vector<double> latency;
    std::vector<double> position;
    int failed = 0;
};

// A timed seek's latency (NaN when it failed) and where it landed.
void note(Series &series, double latency, double position) {
    if (std::isnan(latency)) {
        ++series.failed;
        return;
    }
    series.latency.push_back(latency);
    series.position.push_back(position);
}

// One run of each player, alternately, so that a machine whose load changes during the
// benchmark weighs on both alike: each keeps its real-time playback of the file meanwhile.
struct Pair {
    Series apcore;
    Series bare;
};

Pair pairedSeries(const std::string &uri, int mode, GstSeekFlags bareFlags, int runs,
                  double from, double to, double settle) {
    Pair pair;
    apSetSeekMode(mode);
    bench::BarePlaybin playbin(uri, true);
    const bool bareOk = !std::isnan(playbin.play());
    const bool apOk = bench::apcorePrepare(kTimeoutSeconds, true) && apPlay(uri.c_str(), 0.0) == 1;
    if (!bareOk || !apOk) {
        pair.apcore.failed = pair.bare.failed = runs;
        apInit(nullptr, kTimeoutSeconds);
        apSetSeekMode(AP_SEEK_KEY_UNIT);
        return pair;
    }
    for (int i = 0; i <= runs; ++i) {
        double barePosition = NAN;
        const double bareLatency =
            bench::bareSeekRound(playbin, from, to, bareFlags, settle, &barePosition);
        double position = NAN;
        const double latency = bench::apcoreSeekRound(from, to, settle, &position);
        if (i == 0) continue;
        note(pair.bare, bareLatency, barePosition);
        note(pair.apcore, latency, position);
    }
    apStop();
    apInit(nullptr, kTimeoutSeconds);
    apSetSeekMode(AP_SEEK_KEY_UNIT);
    return pair;
}

Series bareSeries(const std::string &uri, GstSeekFlags flags, int runs, double from, double to,
                  double settle) {
    Series series;
    bench::BarePlaybin playbin(uri, true);
    if (std::isnan(playbin.play())) {
        series.failed = runs;
        return series;
    }
    for (int i = 0; i <= runs; ++i) {
        double position = NAN;
        const double latency = bench::bareSeekRound(playbin, from, to, flags, settle, &position);
        if (i > 0) note(series, latency, position);
    }
    return series;
}

void writeSeries(bench::Json &json, const Series &s) {
    json.beginObject();
    json.key("latency_ms").stats(bench::summarize(s.latency));
    json.key("position_s").stats(bench::summarize(s.position));
    json.key("failed").value(s.failed);
    json.key("samples_ms").samples(s.latency);
    json.endObject();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 30);
    const double from = options.getDouble("from", 1.0);
    const double to = options.getDouble("to", 6.5);
    const double settle = options.getDouble("settle", 30.0);
    gst_init(nullptr, nullptr);

    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("from_s").value(from);
    json.key("to_s").value(to);
    json.key("files").beginObject();

    char title[160];
    std::snprintf(title, sizeof title,
                  "2b. seek mode: key-unit and exact apSeek %.3g s -> %.3g s while playing, "
                  "+ apGetPosition | bare seek, same flags -> ASYNC_DONE",
                  from, to);
    bench::printSection(out, title);
    bench::printRow(out, "", "apcore", "bare", "ratio", "lands at (apcore / bare)", "");
    int failures = 0;
    int missed = 0;
    for (const std::string &path : options.positional()) {
        const std::string uri = bench::fileUri(path);
        const std::string kind = bench::extensionOf(path);
        json.key(kind).beginObject();
        json.key("file").value(path);
        const Series rawKeyUnit = bareSeries(uri, bench::kApSeekFlags, runs, from, to, settle);
        failures += rawKeyUnit.failed;
        for (const int mode : {AP_SEEK_KEY_UNIT, AP_SEEK_EXACT}) {
            const char *modeName = mode == AP_SEEK_EXACT ? "exact" : "key_unit";
            const Pair pair =
                pairedSeries(uri, mode, libraryFlags(kind, mode), runs, from, to, settle);
            const Series &bare = pair.bare;
            const Series &ap = pair.apcore;
            failures += bare.failed + ap.failed;
            const bench::Stats sa = bench::summarize(ap.latency);
            const bench::Stats sb = bench::summarize(bare.latency);
            char label[96];
            std::snprintf(label, sizeof label, "%s %s, ms (median / p95, %d runs)", kind.c_str(),
                          mode == AP_SEEK_EXACT ? "exact" : "key-unit", runs);
            char landed[64];
            std::snprintf(landed, sizeof landed, "%.3f / %.3f s",
                          bench::summarize(ap.position).median,
                          bench::summarize(bare.position).median);
            bench::printRow(out, label, bench::cell(sa), bench::cell(sb),
                            bench::ratioCell(sa.median, sb.median), landed, "");
            char rule[64];
            std::snprintf(rule, sizeof rule, "<= %.2fx bare + %.1f ms", kTargetRatio,
                          kTargetSlackMs);
            const bench::Target target =
                bench::atMost(rule, sa.median, kTargetRatio * sb.median + kTargetSlackMs);
            bench::printTarget(out, target);
            if (!target.met) ++missed;
            if (ap.failed + bare.failed > 0) {
                char text[96];
                std::snprintf(text, sizeof text, "failed runs: apcore %d, bare %d", ap.failed,
                              bare.failed);
                bench::printNote(out, text);
            }
            json.key(modeName).beginObject();
            json.key("apcore");
            writeSeries(json, ap);
            json.key("bare");
            writeSeries(json, bare);
            json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
            json.key("target").target(target);
            json.endObject();
        }
        char text[128];
        std::snprintf(text, sizeof text,
                      "a bare FLUSH|KEY_UNIT|SKIP seek to %.3g s lands at %.3f s (%.1f ms)", to,
                      bench::summarize(rawKeyUnit.position).median,
                      bench::summarize(rawKeyUnit.latency).median);
        bench::printNote(out, text);
        json.key("bare_key_unit_flags");
        writeSeries(json, rawKeyUnit);
        json.endObject();
    }
    json.endObject();
    json.key("failures").value(failures);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-seekmode", failures == 0);
}
