// Gated calls that cannot pass: how long a call that times out takes and how much CPU it uses
// while it waits, and how soon apPlay fails on a start that cannot succeed.
//
//   bench-gate --runs N --timeout-runs N [--timeout SECONDS] --not-media FILE --json FILE
//
// Timeouts (--timeout-runs runs, apInit(callbacks, --timeout)): apPlay on a source whose preroll
// never ends within the run (the test source "aptest://?delay=...", registered in this program),
// which returns 0 after the timeout; then apGetPosition on that same playback, which fails after
// the timeout. The bare counterpart is a playbin on the same source waiting as long for its
// ASYNC_DONE on the bus. Each wait is read three ways: wall time, the CPU time of the calling
// thread, and that of the whole process (the test source's own wait, which both players share,
// included). Targets: the timeout +- 20 ms; at most 2 ms of CPU on the calling thread (a wait that
// polls in short steps or spins uses more); at most 2 ms of process CPU beyond the bare wait's.
//
// Failing starts (--runs runs, interleaved after a warm-up): apPlay on a file that is not media
// until it returns 0, against a bare playbin's set_state(PLAYING) until its ERROR (or the
// refused state change) and GstPlay's play until its ERROR message; and the same for a file that
// does not exist, which the pipeline refuses to start. Target: <= 1.2x bare + 5 ms (medians).
// Every failed call must fail the way a timed-out one does: apPlay returns 0 and onPlaybackEnd
// has been called once.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "play_peer.h"
#include "players.h"
#include "support/testelements.h"

namespace {

using bench::nowMs;

constexpr const char *kNeverReadyUri = "aptest://?duration=600000&delay=600000";
constexpr double kTimeoutToleranceMs = 20.0;
constexpr double kWaitCpuMs = 2.0;
constexpr double kFailRatio = 1.2;
constexpr double kFailSlackMs = 5.0;

std::atomic<int> gEnds{0};
void onPlaybackEnd() { gEnds.fetch_add(1); }
const ApCallbacks kCallbacks = {onPlaybackEnd};

// One timed call: wall time, the calling thread's CPU time and the process's.
struct Sample {
    double wall = NAN;
    double threadCpu = NAN;
    double processCpu = NAN;
};

template <typename Fn>
Sample measure(Fn fn) {
    Sample s;
    const double c0 = bench::threadCpuMs();
    const double p0 = bench::processCpuMs();
    const double t0 = nowMs();
    const bool ok = fn();
    const double t1 = nowMs();
    const double c1 = bench::threadCpuMs();
    const double p1 = bench::processCpuMs();
    if (ok) {
        s.wall = t1 - t0;
        s.threadCpu = c1 - c0;
        s.processCpu = p1 - p0;
    }
    return s;
}

struct Series {
    std::vector<double> wall, threadCpu, processCpu;
    int failed = 0;
    void add(const Sample &s) {
        if (std::isnan(s.wall)) {
            ++failed;
            return;
        }
        wall.push_back(s.wall);
        threadCpu.push_back(s.threadCpu);
        processCpu.push_back(s.processCpu);
    }
};

void writeSeries(bench::Json &json, const Series &s) {
    json.beginObject();
    json.key("wall_ms").stats(bench::summarize(s.wall));
    json.key("thread_cpu_ms").stats(bench::summarize(s.threadCpu));
    json.key("process_cpu_ms").stats(bench::summarize(s.processCpu));
    json.key("failed").value(s.failed);
    json.key("samples_ms").samples(s.wall);
    json.endObject();
}

// The library's failure lines go to standard error; they are expected here and would break up
// the table, so they go to /dev/null while the players run. Returns the saved descriptor.
int quietStderr() {
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, STDERR_FILENO);
        close(devnull);
    }
    return saved;
}

void restoreStderr(int saved) {
    if (saved < 0) return;
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
}

// ---- timeouts ----

struct TimeoutRuns {
    Series play, position, bare;
    std::vector<double> teardown;  // apInit ending the never-ready playback
    int wrongResults = 0;          // a call that did not fail as a timeout does
};

void timeoutRun(TimeoutRuns &r, int timeoutSeconds) {
    const double timeoutMs = timeoutSeconds * 1000.0;
    {
        bench::BarePlaybin playbin(kNeverReadyUri, true);
        GstBus *bus = gst_element_get_bus(playbin.element());
        gst_element_set_state(playbin.element(), GST_STATE_PLAYING);
        r.bare.add(measure([&] {
            GstMessage *msg = gst_bus_timed_pop_filtered(
                bus, static_cast<GstClockTime>(timeoutMs * GST_MSECOND),
                static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
            if (msg == nullptr) return true;
            gst_message_unref(msg);
            return false;
        }));
        gst_object_unref(bus);
    }

    if (!bench::apcorePrepare(&kCallbacks, timeoutSeconds, true)) {
        ++r.play.failed;
        return;
    }
    int ends = gEnds.load();
    r.play.add(measure([&] { return apPlay(kNeverReadyUri, 0.0) == 0; }));
    if (gEnds.load() != ends + 1) ++r.wrongResults;
    ends = gEnds.load();
    r.position.add(measure([&] { return apGetPosition() == -1.0; }));
    if (gEnds.load() != ends + 1) ++r.wrongResults;
    const double t0 = nowMs();
    apInit(nullptr, timeoutSeconds);
    r.teardown.push_back(nowMs() - t0);
}

// ---- failing starts ----

struct FailRuns {
    std::vector<double> ap, bare, play;
    int apFailed = 0, bareFailed = 0, playFailed = 0;
    int wrongResults = 0;
};

double apcoreFailingStart(const std::string &uri, int timeoutSeconds, int &wrong) {
    if (!bench::apcorePrepare(&kCallbacks, timeoutSeconds, true)) return NAN;
    const int ends = gEnds.load();
    const double t0 = nowMs();
    const int rc = apPlay(uri.c_str(), 0.0);
    const double elapsed = nowMs() - t0;
    if (rc != 0 || gEnds.load() != ends + 1) ++wrong;
    return rc == 0 ? elapsed : NAN;
}

FailRuns failRuns(const std::string &uri, int runs, int timeoutSeconds, bool withPlay) {
    FailRuns r;
    int ignored = 0;
    // Warm-up: the first playback of a kind loads its plugins.
    bench::BarePlaybin(uri, true).playUntilError();
    apcoreFailingStart(uri, timeoutSeconds, ignored);
    if (withPlay) bench::PlayPeer(uri).playUntilError();
    for (int i = 0; i < runs; ++i) {
        const double b = bench::BarePlaybin(uri, true).playUntilError();
        if (std::isnan(b)) ++r.bareFailed; else r.bare.push_back(b);
        const double a = apcoreFailingStart(uri, timeoutSeconds, r.wrongResults);
        if (std::isnan(a)) ++r.apFailed; else r.ap.push_back(a);
        if (withPlay) {
            const double p = bench::PlayPeer(uri).playUntilError();
            if (std::isnan(p)) ++r.playFailed; else r.play.push_back(p);
        }
    }
    apInit(nullptr, timeoutSeconds);  // ends the last failed playback
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 10);
    const int timeoutRuns = options.getInt("timeout-runs", 3);
    const int timeoutSeconds = options.getInt("timeout", 1);
    const std::string notMedia = options.get("not-media", "");
    const bool withPlay = bench::PlayPeer::available();
    gst_init(nullptr, nullptr);
    ap_test_elements_register();
    const double timeoutMs = timeoutSeconds * 1000.0;

    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("timeout_runs").value(timeoutRuns);
    json.key("timeout_s").value(timeoutSeconds);
    json.key("gstplay").value(withPlay);
    int failures = 0;
    int missed = 0;
    int wrong = 0;

    // Timeouts.
    const int saved = quietStderr();
    TimeoutRuns t;
    {
        // Warm-up: loads the test source and the sinks.
        bench::BarePlaybin playbin(kNeverReadyUri, true);
        gst_element_set_state(playbin.element(), GST_STATE_PLAYING);
        bench::sleepMs(50);
    }
    for (int i = 0; i < timeoutRuns; ++i) timeoutRun(t, timeoutSeconds);
    restoreStderr(saved);
    failures += t.play.failed + t.position.failed + t.bare.failed;
    wrong += t.wrongResults;

    char title[200];
    std::snprintf(title, sizeof title,
                  "6. a gated call that times out (apInit timeout %d s, a source that never "
                  "prerolls) | bare: a wait as long for ASYNC_DONE",
                  timeoutSeconds);
    bench::printSection(out, title);
    bench::printRow(out, "", "apcore", "bare", "ratio");
    json.key("timeout").beginObject();
    const bench::Stats bareWall = bench::summarize(t.bare.wall);
    const bench::Stats bareProcess = bench::summarize(t.bare.processCpu);
    struct Call {
        const char *key;
        const char *name;
        const Series *series;
    };
    for (const Call &c : {Call{"apPlay", "apPlay -> 0", &t.play},
                          Call{"apGetPosition", "then apGetPosition -> -1", &t.position}}) {
        const bench::Stats wall = bench::summarize(c.series->wall);
        const bench::Stats threadCpu = bench::summarize(c.series->threadCpu);
        const bench::Stats processCpu = bench::summarize(c.series->processCpu);
        char label[96];
        std::snprintf(label, sizeof label, "%s, ms (%d runs)", c.name, timeoutRuns);
        bench::printRow(out, label, bench::cell(wall), bench::cell(bareWall),
                        bench::ratioCell(wall.median, bareWall.median));
        bench::printRow(out, "  CPU of the calling thread, ms", bench::cell(threadCpu, 2),
                        bench::cell(bench::summarize(t.bare.threadCpu), 2), "");
        bench::printRow(out, "  CPU of the process, ms", bench::cell(processCpu, 2),
                        bench::cell(bareProcess, 2),
                        bench::ratioCell(processCpu.median, bareProcess.median));
        char rule[64];
        std::snprintf(rule, sizeof rule, "the timeout +- %.0f ms", kTimeoutToleranceMs);
        const bench::Target onTime =
            bench::within(rule, wall.median, timeoutMs, kTimeoutToleranceMs);
        std::snprintf(rule, sizeof rule, "thread CPU <= %.0f ms", kWaitCpuMs);
        // Every run, not just the median: one spinning wait is one too many.
        const bench::Target idleThread = bench::atMost(rule, threadCpu.max, kWaitCpuMs);
        std::snprintf(rule, sizeof rule, "process CPU <= bare + %.0f ms", kWaitCpuMs);
        const bench::Target idleProcess =
            bench::atMost(rule, processCpu.median, bareProcess.median + kWaitCpuMs);
        bench::printTarget(out, onTime);
        bench::printTarget(out, idleThread, 2);
        bench::printTarget(out, idleProcess, 2);
        missed += !onTime.met + !idleThread.met + !idleProcess.met;
        json.key(c.key).beginObject();
        json.key("apcore");
        writeSeries(json, *c.series);
        json.key("target_time").target(onTime);
        json.key("target_thread_cpu_max").target(idleThread);
        json.key("target_process_cpu").target(idleProcess);
        json.endObject();
    }
    json.key("bare");
    writeSeries(json, t.bare);
    json.key("teardown_ms").stats(bench::summarize(t.teardown));
    json.key("not_as_a_timeout").value(t.wrongResults);
    json.endObject();
    bench::printRow(out, "  apInit ending that playback, ms",
                    bench::cell(bench::summarize(t.teardown), 2), "", "");

    // Failing starts.
    std::snprintf(title, sizeof title,
                  "7. a start that fails: apPlay -> 0 | bare set_state(PLAYING) -> ERROR%s",
                  withPlay ? " | GstPlay play -> ERROR" : "");
    bench::printSection(out, title);
    bench::printRow(out, "", "apcore", "bare", "ratio", withPlay ? "GstPlay" : "",
                    withPlay ? "ratio" : "");
    json.key("failing_start").beginObject();
    const std::string tmp = bench::makeTempDir("apbench-gate");
    const std::string missing = tmp + "/no-such-file.ogg";
    struct Kind {
        const char *key;
        const char *label;
        std::string path;
    };
    const Kind kinds[] = {
        {"not_media", "a file that is not media", notMedia},
        {"missing", "a file that does not exist", missing},
    };
    for (const Kind &k : kinds) {
        if (k.path.empty()) continue;
        const int quiet = quietStderr();
        const FailRuns r = failRuns(bench::fileUri(k.path), runs, timeoutSeconds, withPlay);
        restoreStderr(quiet);
        failures += r.apFailed + r.bareFailed + r.playFailed;
        wrong += r.wrongResults;
        const bench::Stats sa = bench::summarize(r.ap);
        const bench::Stats sb = bench::summarize(r.bare);
        const bench::Stats sp = bench::summarize(r.play);
        char label[96];
        std::snprintf(label, sizeof label, "%s, ms (%d runs)", k.label, runs);
        bench::printRow(out, label, bench::cell(sa, 2), bench::cell(sb, 2),
                        bench::ratioCell(sa.median, sb.median),
                        withPlay ? bench::cell(sp, 2) : "",
                        withPlay ? bench::ratioCell(sp.median, sb.median) : "");
        char rule[64];
        std::snprintf(rule, sizeof rule, "<= %.1fx bare + %.0f ms", kFailRatio, kFailSlackMs);
        const bench::Target target =
            bench::atMost(rule, sa.median, kFailRatio * sb.median + kFailSlackMs);
        bench::printTarget(out, target, 2);
        missed += !target.met;
        if (r.apFailed + r.bareFailed + r.playFailed > 0) {
            char note[128];
            std::snprintf(note, sizeof note, "failed runs: apcore %d, bare %d, GstPlay %d",
                          r.apFailed, r.bareFailed, r.playFailed);
            bench::printNote(out, note);
        }
        json.key(k.key).beginObject();
        json.key("apcore_ms").stats(sa);
        json.key("apcore_samples_ms").samples(r.ap);
        json.key("bare_ms").stats(sb);
        json.key("bare_samples_ms").samples(r.bare);
        json.key("gstplay_ms");
        if (withPlay) json.stats(sp); else json.null();
        json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
        json.key("gstplay_ratio_median").value(bench::ratio(sp.median, sb.median));
        json.key("not_as_a_timeout").value(r.wrongResults);
        json.key("target").target(target);
        json.endObject();
    }
    rmdir(tmp.c_str());
    json.endObject();

    if (wrong > 0) {
        bench::printNote(out, "calls that did not fail the way a timeout does (result, or "
                              "onPlaybackEnd not called once): " + std::to_string(wrong));
    }
    if (!withPlay) {
        bench::printNote(out, "GstPlay: " + bench::PlayPeer::unavailableReason() +
                                  "; its column is skipped.");
    }
    json.key("failures").value(failures);
    json.key("not_as_a_timeout").value(wrong);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-gate", failures == 0 && wrong == 0);
}
