// Seek latency: apSeek to a later position followed by a gated call (apGetPosition), against a
// bare flushing seek with the same flags, start and stop (none) waiting for ASYNC_DONE (then a
// position query), and GstPlay's seek until its SEEK_DONE message.
// Targets: apSeek + apGetPosition <= 1.2x the bare seek + 0.5 ms, at the median and at the p95.
//
//   bench-seek --runs N --from SECONDS --to SECONDS [--settle MS] --json FILE MEDIA...
//
// Each player keeps one real-time playback (fakesinks, sync on) per file. Every run first seeks
// back to --from (not timed) and lets the playback run --settle ms, then times the seek to --to
// and lets it run --settle ms again, so that no seek lands while the previous one is still
// settling into PLAYING. The first run of each block is a warm-up and is not recorded.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "play_peer.h"
#include "players.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 5;
constexpr double kTargetRatio = 1.2;
constexpr double kTargetSlackMs = 0.5;
// A position read right after the seek counts as landed when it is this close to the target
// (the playback runs on for the time the call took; key frames in the media are 1 s apart).
constexpr double kLandedSeconds = 0.5;

struct Series {
    std::vector<double> latency;    // seek until the completion the player offers
    std::vector<double> seekCall;   // apcore only: apSeek alone
    std::vector<double> repreroll;  // apcore only: seek until its pipeline's ASYNC_DONE
    std::vector<double> position;   // position read at completion, seconds
    int failed = 0;
    int notLanded = 0;
};

void note(Series &series, double to, double latency, double position) {
    if (std::isnan(latency)) {
        ++series.failed;
        return;
    }
    series.latency.push_back(latency);
    series.position.push_back(position);
    if (!(std::fabs(position - to) <= kLandedSeconds)) ++series.notLanded;
}

Series apcoreSeries(const std::string &uri, int runs, double from, double to, double settle) {
    Series series;
    if (!bench::apcorePrepare(kTimeoutSeconds, true) || apPlay(uri.c_str(), 0.0) != 1) {
        series.failed = runs;
        apInit(nullptr, kTimeoutSeconds);
        return series;
    }
    for (int i = 0; i <= runs; ++i) {
        apSeek(from);
        apGetPosition();
        bench::sleepMs(settle);
        bench::Tracer::armAsyncDone();
        const double t0 = nowMs();
        const int rc = apSeek(to);
        const double t1 = nowMs();
        const double position = apGetPosition();
        const double t2 = nowMs();
        bench::sleepMs(settle);
        if (i == 0) continue;
        note(series, to, rc == 0 && position >= 0.0 ? t2 - t0 : NAN, position);
        if (rc == 0) {
            series.seekCall.push_back(t1 - t0);
            const double done = bench::Tracer::firstAsyncDoneMs();
            if (!std::isnan(done)) series.repreroll.push_back(done - t0);
        }
    }
    apStop();
    apInit(nullptr, kTimeoutSeconds);
    return series;
}

Series bareSeries(const std::string &uri, int runs, double from, double to, double settle) {
    Series series;
    bench::BarePlaybin playbin(uri, true);
    if (std::isnan(playbin.play())) {
        series.failed = runs;
        return series;
    }
    for (int i = 0; i <= runs; ++i) {
        double position = NAN;
        const double latency =
            bench::bareSeekRound(playbin, from, to, bench::kApSeekFlags, settle, &position);
        if (i > 0) note(series, to, latency, position);
    }
    return series;
}

Series playSeries(const std::string &uri, int runs, double from, double to, double settle) {
    Series series;
    bench::PlayPeer peer(uri);
    if (std::isnan(peer.play())) {
        series.failed = runs;
        return series;
    }
    for (int i = 0; i <= runs; ++i) {
        peer.seek(from, nullptr);
        bench::sleepMs(settle);
        double position = NAN;
        const double latency = peer.seek(to, &position);
        bench::sleepMs(settle);
        if (i > 0) note(series, to, latency, position);
    }
    return series;
}

void writeSeries(bench::Json &json, const Series &s) {
    json.beginObject();
    json.key("latency_ms").stats(bench::summarize(s.latency));
    if (!s.seekCall.empty()) json.key("seek_call_ms").stats(bench::summarize(s.seekCall));
    if (!s.repreroll.empty()) json.key("repreroll_ms").stats(bench::summarize(s.repreroll));
    json.key("position_s").stats(bench::summarize(s.position));
    json.key("failed").value(s.failed);
    json.key("not_landed").value(s.notLanded);
    json.key("samples_ms").samples(s.latency);
    json.endObject();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 30);
    const double from = options.getDouble("from", 1.0);
    const double to = options.getDouble("to", 6.0);
    const double settle = options.getDouble("settle", 30.0);
    const bool withPlay = bench::PlayPeer::available();
    gst_init(nullptr, nullptr);
    bench::Tracer::install();

    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("from_s").value(from);
    json.key("to_s").value(to);
    json.key("gstplay").value(withPlay);
    json.key("files").beginObject();

    char title[160];
    std::snprintf(title, sizeof title,
                  "2. seek %.3g s -> %.3g s while playing: apSeek + apGetPosition | bare flushing "
                  "seek -> ASYNC_DONE%s",
                  from, to, withPlay ? " | GstPlay seek -> SEEK_DONE" : "");
    bench::printSection(out, title);
    bench::printRow(out, "", "apcore", "bare", "ratio", withPlay ? "GstPlay" : "",
                    withPlay ? "ratio" : "");
    int failures = 0;
    int notLanded = 0;
    int missed = 0;
    for (const std::string &path : options.positional()) {
        const std::string uri = bench::fileUri(path);
        const std::string kind = bench::extensionOf(path);
        const Series bare = bareSeries(uri, runs, from, to, settle);
        const Series ap = apcoreSeries(uri, runs, from, to, settle);
        const Series play = withPlay ? playSeries(uri, runs, from, to, settle) : Series{};
        failures += bare.failed + ap.failed + play.failed;
        notLanded += bare.notLanded + ap.notLanded + play.notLanded;

        const bench::Stats sa = bench::summarize(ap.latency);
        const bench::Stats sb = bench::summarize(bare.latency);
        const bench::Stats sp = bench::summarize(play.latency);
        char label[96];
        std::snprintf(label, sizeof label, "seek %s, ms (median / p95, %d runs)", kind.c_str(),
                      runs);
        bench::printRow(out, label, bench::cell(sa), bench::cell(sb),
                        bench::ratioCell(sa.median, sb.median), withPlay ? bench::cell(sp) : "",
                        withPlay ? bench::ratioCell(sp.median, sb.median) : "");
        bench::printRow(out, "  apSeek alone returns after, ms",
                        bench::cell(bench::summarize(ap.seekCall), 2), "", "");
        bench::printRow(out, "  apcore's pipeline re-prerolled after, ms",
                        bench::cell(bench::summarize(ap.repreroll)), "", "");
        bench::printRow(out, "  position read at completion, s",
                        bench::cell(bench::summarize(ap.position), 3),
                        bench::cell(bench::summarize(bare.position), 3), "",
                        withPlay ? bench::cell(bench::summarize(play.position), 3) : "");
        char rule[64];
        std::snprintf(rule, sizeof rule, "<= %.2fx bare + %.1f ms", kTargetRatio, kTargetSlackMs);
        const bench::Target target =
            bench::atMost(rule, sa.median, kTargetRatio * sb.median + kTargetSlackMs);
        bench::printTarget(out, target);
        if (!target.met) ++missed;
        std::snprintf(rule, sizeof rule, "p95 <= %.2fx bare p95 + %.1f ms", kTargetRatio,
                      kTargetSlackMs);
        const bench::Target targetP95 =
            bench::atMost(rule, sa.p95, kTargetRatio * sb.p95 + kTargetSlackMs);
        bench::printTarget(out, targetP95);
        if (!targetP95.met) ++missed;
        if (ap.failed + bare.failed + play.failed + ap.notLanded + bare.notLanded +
                play.notLanded > 0) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "failed runs: apcore %d, bare %d, GstPlay %d; position not within "
                          "%.1f s of the target: apcore %d, bare %d, GstPlay %d",
                          ap.failed, bare.failed, play.failed, kLandedSeconds, ap.notLanded,
                          bare.notLanded, play.notLanded);
            bench::printNote(out, text);
        }

        json.key(kind).beginObject();
        json.key("file").value(path);
        json.key("apcore");
        writeSeries(json, ap);
        json.key("bare");
        writeSeries(json, bare);
        json.key("gstplay");
        if (withPlay) writeSeries(json, play); else json.null();
        json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
        json.key("ratio_p95").value(bench::ratio(sa.p95, sb.p95));
        json.key("gstplay_ratio_median").value(bench::ratio(sp.median, sb.median));
        json.key("target").target(target);
        json.key("target_p95").target(targetP95);
        json.endObject();
    }
    json.endObject();
    json.key("failures").value(failures);
    json.key("not_landed").value(notLanded);
    json.key("targets_missed").value(missed);
    json.endObject();
    if (!withPlay) {
        bench::printNote(out, "GstPlay: " + bench::PlayPeer::unavailableReason() +
                                  "; its column is skipped.");
    }
    return bench::finish(json, options, "bench-seek", failures == 0);
}
