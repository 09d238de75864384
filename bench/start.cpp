// Start latency: apPlay until it returns, against a bare playbin's preroll (set_state(PLAYING)
// until ASYNC_DONE) with the same sinks, in the same process, and GstPlay's play until its
// PLAYING message.
//
//   bench-start --runs N --json FILE MEDIA...
//   bench-start --gstplay-check      exit status 0 when the GstPlay column can be measured
//
// Runs are interleaved (bare, apcore, GstPlay, bare, ...) after one unrecorded warm-up run of
// each, so drift and first-use costs (plugin loading) fall on no player in particular.
//
// apPlay returns once its pipeline is ready. "returns after its pipeline's preroll" is the time
// from apcore's own pipeline's first ASYNC_DONE (seen by a tracer hook) to apPlay's return: what
// the readiness gate adds to the preroll itself. Target: apPlay <= 1.05x bare + 0.5 ms (medians).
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
constexpr double kStartSeekWaitMs = 30.0;
constexpr double kTargetRatio = 1.05;
constexpr double kTargetSlackMs = 0.5;

struct ApRun {
    double latency = NAN;     // apPlay call to return
    double preroll = NAN;     // apPlay call to its pipeline's first ASYNC_DONE
    int asyncDones = 0;       // ASYNC_DONEs before apPlay returned (the start seek adds one)
    double startSeek = NAN;   // first to last ASYNC_DONE: the re-preroll after the start seek
    double nextCall = NAN;    // apGetPosition right after apPlay, until it returns
};

ApRun apcoreRun(const std::string &uri) {
    ApRun run;
    if (!bench::apcorePrepare(kTimeoutSeconds, true)) return run;
    bench::Tracer::armAsyncDone();
    const double t0 = nowMs();
    const int rc = apPlay(uri.c_str(), 0.0);
    const double t1 = nowMs();
    run.asyncDones = bench::Tracer::asyncDoneCount();
    // The next gated call waits for the start seek's re-preroll, if apPlay returned before it.
    const double position = rc == 1 ? apGetPosition() : -1.0;
    const double t2 = nowMs();
    // The start seek may still be re-prerolling after apPlay returned: give its ASYNC_DONE time.
    bench::sleepMs(kStartSeekWaitMs);
    if (rc == 1) {
        run.latency = t1 - t0;
        run.preroll = bench::Tracer::firstAsyncDoneMs() - t0;
        if (position >= 0.0) run.nextCall = t2 - t1;
        if (bench::Tracer::asyncDoneCount() > 1) {
            run.startSeek = bench::Tracer::lastAsyncDoneMs() - bench::Tracer::firstAsyncDoneMs();
        }
    }
    apStop();
    apInit(nullptr, kTimeoutSeconds);  // waits for the teardown, so the next run starts clean
    return run;
}

double bareRun(const std::string &uri) {
    bench::BarePlaybin playbin(uri, true);
    return playbin.play();
}

double playRun(const std::string &uri) {
    bench::PlayPeer peer(uri);
    return peer.play();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    if (options.has("gstplay-check")) return bench::PlayPeer::available() ? 0 : 1;
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 30);
    const bool withPlay = bench::PlayPeer::available();
    gst_init(nullptr, nullptr);
    bench::Tracer::install();

    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("gstplay").value(withPlay);
    json.key("files").beginObject();

    bench::printSection(out, std::string("1. start: apPlay -> return | bare playbin "
                                         "set_state(PLAYING) -> ASYNC_DONE") +
                                 (withPlay ? " | GstPlay play -> PLAYING" : ""));
    bench::printRow(out, "", "apcore", "bare", "ratio", withPlay ? "GstPlay" : "",
                    withPlay ? "ratio" : "");
    int failures = 0;
    int missed = 0;
    for (const std::string &path : options.positional()) {
        const std::string uri = bench::fileUri(path);
        const std::string kind = bench::extensionOf(path);
        // Warm-up: the first playback of a kind loads its plugins.
        bareRun(uri);
        apcoreRun(uri);
        if (withPlay) playRun(uri);

        std::vector<double> apLatency, apPreroll, apAfter, apAsyncDones, apStartSeek, apNext, bare,
            play;
        int apFailed = 0, bareFailed = 0, playFailed = 0;
        for (int i = 0; i < runs; ++i) {
            const double b = bareRun(uri);
            if (std::isnan(b)) ++bareFailed; else bare.push_back(b);
            const ApRun a = apcoreRun(uri);
            if (std::isnan(a.latency)) {
                ++apFailed;
            } else {
                apLatency.push_back(a.latency);
                apAsyncDones.push_back(a.asyncDones);
                if (!std::isnan(a.startSeek)) apStartSeek.push_back(a.startSeek);
                if (!std::isnan(a.nextCall)) apNext.push_back(a.nextCall);
                if (!std::isnan(a.preroll)) {
                    apPreroll.push_back(a.preroll);
                    apAfter.push_back(a.latency - a.preroll);
                }
            }
            if (withPlay) {
                const double p = playRun(uri);
                if (std::isnan(p)) ++playFailed; else play.push_back(p);
            }
        }
        failures += apFailed + bareFailed + playFailed;
        const bench::Stats sa = bench::summarize(apLatency);
        const bench::Stats sb = bench::summarize(bare);
        const bench::Stats sp = bench::summarize(play);
        const bench::Stats spre = bench::summarize(apPreroll);
        const bench::Stats safter = bench::summarize(apAfter);
        const bench::Stats sasync = bench::summarize(apAsyncDones);
        const bench::Stats sstartSeek = bench::summarize(apStartSeek);
        const bench::Stats snext = bench::summarize(apNext);

        char label[96];
        std::snprintf(label, sizeof label, "start %s, ms (median / p95, %d runs)", kind.c_str(),
                      runs);
        bench::printRow(out, label, bench::cell(sa), bench::cell(sb),
                        bench::ratioCell(sa.median, sb.median),
                        withPlay ? bench::cell(sp) : "",
                        withPlay ? bench::ratioCell(sp.median, sb.median) : "");
        bench::printRow(out, "  apcore's own pipeline: preroll, ms", bench::cell(spre), "", "");
        bench::printRow(out, "  its start seek's re-preroll, ms", bench::cell(sstartSeek),
                        "", "");
        bench::printRow(out, "  apPlay returns after that preroll, ms", bench::cell(safter, 2),
                        "", "");
        bench::printRow(out, "  then apGetPosition returns after, ms", bench::cell(snext, 2), "",
                        "");
        char rule[64];
        std::snprintf(rule, sizeof rule, "<= %.2fx bare + %.1f ms", kTargetRatio, kTargetSlackMs);
        const bench::Target target =
            bench::atMost(rule, sa.median, kTargetRatio * sb.median + kTargetSlackMs);
        bench::printTarget(out, target);
        if (!target.met) ++missed;
        if (apFailed + bareFailed + playFailed > 0) {
            char note[128];
            std::snprintf(note, sizeof note, "failed runs: apcore %d, bare %d, GstPlay %d",
                          apFailed, bareFailed, playFailed);
            bench::printNote(out, note);
        }

        json.key(kind).beginObject();
        json.key("file").value(path);
        json.key("apcore").beginObject();
        json.key("latency_ms").stats(sa);
        json.key("own_preroll_ms").stats(spre);
        json.key("after_own_preroll_ms").stats(safter);
        json.key("async_done_before_return").stats(sasync);
        json.key("start_seek_repreroll_ms").stats(sstartSeek);
        json.key("next_gated_call_ms").stats(snext);
        json.key("failed").value(apFailed);
        json.key("samples_ms").samples(apLatency);
        json.endObject();
        json.key("bare").beginObject();
        json.key("preroll_ms").stats(sb);
        json.key("failed").value(bareFailed);
        json.key("samples_ms").samples(bare);
        json.endObject();
        json.key("gstplay");
        if (withPlay) {
            json.beginObject();
            json.key("play_to_playing_ms").stats(sp);
            json.key("failed").value(playFailed);
            json.key("samples_ms").samples(play);
            json.endObject();
        } else {
            json.null();
        }
        json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
        json.key("ratio_p95").value(bench::ratio(sa.p95, sb.p95));
        json.key("gstplay_ratio_median").value(bench::ratio(sp.median, sb.median));
        json.key("target").target(target);
        json.endObject();
    }
    json.endObject();
    json.key("failures").value(failures);
    json.key("targets_missed").value(missed);
    json.endObject();
    if (!withPlay) {
        bench::printNote(out, "GstPlay: " + bench::PlayPeer::unavailableReason() +
                                  "; its column is skipped.");
    }
    return bench::finish(json, options, "bench-start", failures == 0);
}
