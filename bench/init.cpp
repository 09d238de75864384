// apInit: the first call in a process, with a cold registry (GST_REGISTRY naming a file that
// does not exist yet, so GStreamer scans every plugin) and a warm one; later calls in the same
// process; and the call after a playback, which waits for that playback's teardown.
//
//   bench-init --media FILE [--cold N] [--warm N] [--later N] [--after N] --json FILE
//
// The bare counterpart of apInit is what it does for GStreamer: gst_init and a new playbin
// (gst_element_factory_make, ref_sink; a later call drops the previous one). After a playback,
// the bare counterpart sets the old playbin to NULL, drops it and makes a new one; timed with
// apStop before apInit, apcore is held to <= 1.3x that + 0.3 ms (medians). GstPlay's counterpart stops its
// player, waits for STOPPED, releases it and makes a new one for the next media.
// First calls run in child processes of their own (this program in a child mode), one at a
// time; the later calls run in this process.
#include <unistd.h>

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
constexpr double kStopInitRatio = 1.3;
constexpr double kStopInitSlackMs = 0.3;

GstElement *newPlaybin() {
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    if (playbin != nullptr) gst_object_ref_sink(playbin);
    return playbin;
}

// Child mode: one first call, its duration written to --figures.
int childMain(const bench::Options &options) {
    const bool isAp = options.get("child", "") == "apcore";
    bench::takeReportStream();
    const double t0 = nowMs();
    if (isAp) {
        apInit(nullptr, kTimeoutSeconds);
    } else {
        gst_init(nullptr, nullptr);
        GstElement *playbin = newPlaybin();
        if (playbin == nullptr) return 1;
    }
    const double elapsed = nowMs() - t0;
    return bench::writeFigures(options.get("figures", ""), {{"first_ms", elapsed}}) ? 0 : 1;
}

double firstCall(const std::string &self, const char *which, const std::string &registry,
                 const std::string &figuresPath) {
    std::vector<std::string> env;
    if (!registry.empty()) {
        env.push_back("GST_REGISTRY=" + registry);
        // The emulator's wrapper sets GST_REGISTRY from this one.
        env.push_back("APCORE_ARMHF_REGISTRY=" + registry);
    }
    const int pid = bench::spawnChild(
        bench::targetCommand({self, "--child", which, "--figures", figuresPath}), env,
        "/dev/null", "");
    const bench::ChildResult result = bench::waitChild(pid, nowMs());
    const bench::Figures figures = bench::readFigures(figuresPath);
    std::remove(figuresPath.c_str());
    const auto it = figures.find("first_ms");
    return result.exitCode == 0 && it != figures.end() ? it->second : NAN;
}

void push(std::vector<double> &samples, double value, int &failures) {
    if (std::isnan(value)) ++failures; else samples.push_back(value);
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    if (options.has("child")) return childMain(options);

    FILE *out = bench::takeReportStream();
    const int coldRuns = options.getInt("cold", 5);
    const int warmRuns = options.getInt("warm", 10);
    const int laterRuns = options.getInt("later", 50);
    const int afterRuns = options.getInt("after", 30);
    const std::string uri = bench::fileUri(options.get("media", ""));
    const std::string self = bench::selfPath();
    const std::string tmp = bench::makeTempDir("apbench-init");
    const std::string figuresPath = tmp + "/figures";
    int failures = 0;

    // Cold: every run gets a registry file of its own that does not exist yet.
    std::vector<double> coldAp, coldBare;
    for (int i = 0; i < coldRuns; ++i) {
        for (const char *which : {"bare", "apcore"}) {
            const std::string registry = tmp + "/registry-" + which + std::to_string(i) + ".bin";
            const double ms = firstCall(self, which, registry, figuresPath);
            push(std::string(which) == "apcore" ? coldAp : coldBare, ms, failures);
            std::remove(registry.c_str());
        }
    }
    // Warm: the user's registry, brought up to date by one unrecorded run first.
    firstCall(self, "bare", "", figuresPath);
    std::vector<double> warmAp, warmBare;
    for (int i = 0; i < warmRuns; ++i) {
        push(warmBare, firstCall(self, "bare", "", figuresPath), failures);
        push(warmAp, firstCall(self, "apcore", "", figuresPath), failures);
    }
    rmdir(tmp.c_str());

    // Later calls, in this process.
    gst_init(nullptr, nullptr);
    apInit(nullptr, kTimeoutSeconds);
    std::vector<double> laterAp, laterBare;
    GstElement *previous = newPlaybin();
    for (int i = 0; i < laterRuns; ++i) {
        double t0 = nowMs();
        apInit(nullptr, kTimeoutSeconds);
        laterAp.push_back(nowMs() - t0);
        t0 = nowMs();
        gst_init(nullptr, nullptr);
        GstElement *next = newPlaybin();
        if (previous != nullptr) gst_object_unref(previous);
        previous = next;
        laterBare.push_back(nowMs() - t0);
    }
    if (previous != nullptr) gst_object_unref(previous);

    // After a playback: apcore's apInit waits for the teardown that apStop started. The three
    // players take turns, so that drift in the machine's load falls on none in particular.
    std::vector<double> afterAp, stopInitAp, afterBare, afterPlay;
    const bool withPlay = bench::PlayPeer::available();
    for (int i = 0; i < afterRuns; ++i) {
        if (bench::apcorePrepare(kTimeoutSeconds, true) && apPlay(uri.c_str(), 0.0) == 1) {
            // A gated call first, so the start seek's re-preroll is over (the bare pipeline has
            // settled into PLAYING too) and apStop passes its gate at once.
            apGetPosition();
            const double t0 = nowMs();
            const int stopped = apStop();
            const double t1 = nowMs();
            apInit(nullptr, kTimeoutSeconds);
            const double t2 = nowMs();
            if (stopped == 0) {
                afterAp.push_back(t2 - t1);
                stopInitAp.push_back(t2 - t0);
            } else {
                ++failures;
            }
        } else {
            ++failures;
        }

        auto *playbin = new bench::BarePlaybin(uri, true);
        if (std::isnan(playbin->play())) ++failures;
        double t0 = nowMs();
        delete playbin;  // to NULL and released
        GstElement *next = newPlaybin();
        afterBare.push_back(nowMs() - t0);
        if (next != nullptr) gst_object_unref(next);

        if (!withPlay) continue;
        auto *peer = new bench::PlayPeer(uri);
        if (std::isnan(peer->play())) ++failures;
        t0 = nowMs();
        delete peer;  // stopped, STOPPED seen, released
        auto *nextPeer = new bench::PlayPeer(uri);
        afterPlay.push_back(nowMs() - t0);
        delete nextPeer;
    }

    struct Row {
        const char *key;
        const char *label;
        const std::vector<double> *ap;
        const std::vector<double> *bare;
        int runs;
        const std::vector<double> *play;
    };
    const Row rows[] = {
        {"first_cold", "first call, cold registry", &coldAp, &coldBare, coldRuns, nullptr},
        {"first_warm", "first call, warm registry", &warmAp, &warmBare, warmRuns, nullptr},
        {"later", "later calls", &laterAp, &laterBare, laterRuns, nullptr},
        {"after_playback", "after apStop (waits for teardown)", &afterAp, &afterBare,
         afterRuns, nullptr},
        {"stop_and_init", "apStop + apInit after a playback", &stopInitAp, &afterBare, afterRuns,
         &afterPlay},
    };
    bench::printSection(out, std::string("5. apInit | gst_init + a new playbin (bare)") +
                                 (withPlay ? " | GstPlay stop + unref + gst_play_new" : ""));
    bench::printRow(out, "", "apcore", "bare", "ratio", withPlay ? "GstPlay" : "",
                    withPlay ? "ratio" : "");
    bench::Json json;
    json.beginObject();
    int missed = 0;
    for (const Row &r : rows) {
        const bench::Stats sa = bench::summarize(*r.ap);
        const bench::Stats sb = bench::summarize(*r.bare);
        char label[96];
        std::snprintf(label, sizeof label, "%s, ms (%d runs)", r.label, r.runs);
        const int decimals = sb.median < 1.0 ? 3 : 1;
        const bool playCell = withPlay && r.play != nullptr;
        const bench::Stats sp = bench::summarize(playCell ? *r.play : std::vector<double>{});
        bench::printRow(out, label, bench::cell(sa, decimals), bench::cell(sb, decimals),
                        bench::ratioCell(sa.median, sb.median),
                        playCell ? bench::cell(sp, decimals) : "",
                        playCell ? bench::ratioCell(sp.median, sb.median) : "");
        json.key(r.key).beginObject();
        json.key("apcore_ms").stats(sa);
        json.key("bare_ms").stats(sb);
        json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
        if (r.play != nullptr) {
            json.key("gstplay_ms");
            if (playCell) json.stats(sp); else json.null();
            json.key("gstplay_ratio_median").value(bench::ratio(sp.median, sb.median));
        }
        if (r.play != nullptr) {
            char rule[64];
            std::snprintf(rule, sizeof rule, "<= %.2fx bare + %.1f ms", kStopInitRatio,
                          kStopInitSlackMs);
            const bench::Target target =
                bench::atMost(rule, sa.median, kStopInitRatio * sb.median + kStopInitSlackMs);
            bench::printTarget(out, target, 2);
            json.key("target").target(target);
            if (!target.met) ++missed;
        }
        json.endObject();
    }
    if (failures > 0) bench::printNote(out, "failed runs: " + std::to_string(failures));
    if (!withPlay) {
        bench::printNote(out, "GstPlay: " + bench::PlayPeer::unavailableReason() +
                                  "; its column is skipped.");
    }
    json.key("failures").value(failures);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-init", failures == 0);
}
