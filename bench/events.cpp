// What the events cost: the start, the seek and the CPU of a whole real-time playback with an
// event callback registered (one that reads the state and the buffering percentage on every
// event, as a host's status line would), against a bare playbin doing the same in the same run.
//
//   bench-events --runs N --reps R --json FILE MEDIA...
//   bench-events --child apcore|quiet|bare URI   (one playback to its end, for the CPU rows)
//
// start: apPlay until it returns | bare set_state(PLAYING) until ASYNC_DONE (target as
//        bench-start's: <= 1.05x bare + 0.5 ms, medians)
// seek:  apSeek + apGetPosition | bare flushing seek until ASYNC_DONE (target as bench-seek's:
//        <= 1.2x bare + 0.5 ms)
// cpu:   user+system CPU of a child that plays the file to its end with fakesinks synchronised
//        to the clock: apcore with the callback | the same without an event callback | a bare
//        playbin; every child of one repetition runs at the same time (they mostly wait for the
//        clock). Target: with the callback <= 1.02x without it (what the events cost); the ratio
//        to the bare playbin is shown beside it.
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 5;
constexpr double kStartRatio = 1.05;
constexpr double kSeekRatio = 1.2;
constexpr double kSlackMs = 0.5;
constexpr double kCpuRatio = 1.02;
constexpr double kSettleMs = 30.0;

std::atomic<int> eventCount{0};
std::atomic<int> endCount{0};

// A host's status line: the state and the percentage on every event.
void onEvent(const ApEvent *event, void *) {
    eventCount.fetch_add(1);
    (void)apGetState();
    (void)apGetBufferingPercent();
    if (event->kind == AP_EVENT_END) endCount.fetch_add(1);
}

double apcoreStart(const std::string &uri) {
    if (!bench::apcorePrepare(kTimeoutSeconds, true)) return NAN;
    const double t0 = nowMs();
    const int rc = apPlay(uri.c_str(), 0.0);
    const double t1 = nowMs();
    bench::sleepMs(kSettleMs);
    apStop();
    apInit(nullptr, kTimeoutSeconds);
    return rc == 1 ? t1 - t0 : NAN;
}

double bareStart(const std::string &uri) {
    bench::BarePlaybin playbin(uri, true);
    return playbin.play();
}

std::vector<double> apcoreSeeks(const std::string &uri, int runs, double from, double to) {
    std::vector<double> samples;
    if (!bench::apcorePrepare(kTimeoutSeconds, true) || apPlay(uri.c_str(), 0.0) != 1) {
        apInit(nullptr, kTimeoutSeconds);
        return samples;
    }
    for (int i = 0; i <= runs; ++i) {
        const double latency = bench::apcoreSeekRound(from, to, kSettleMs, nullptr);
        if (i > 0 && !std::isnan(latency)) samples.push_back(latency);
    }
    apStop();
    apInit(nullptr, kTimeoutSeconds);
    return samples;
}

std::vector<double> bareSeeks(const std::string &uri, int runs, double from, double to) {
    std::vector<double> samples;
    bench::BarePlaybin playbin(uri, true);
    if (std::isnan(playbin.play())) return samples;
    for (int i = 0; i <= runs; ++i) {
        const double latency =
            bench::bareSeekRound(playbin, from, to, bench::kApSeekFlags, kSettleMs, nullptr);
        if (i > 0 && !std::isnan(latency)) samples.push_back(latency);
    }
    return samples;
}

// A row of apcore against the bare playbin and its target (<= ratio x bare + kSlackMs, medians),
// with the same figures as the JSON object `key`.
bench::Target compare(FILE *out, bench::Json &json, const char *key, const std::string &what,
                      int runs, const bench::Stats &ap, const bench::Stats &bare, double ratio) {
    char label[96];
    std::snprintf(label, sizeof label, "%s, ms (%d runs)", what.c_str(), runs);
    bench::printRow(out, label, bench::cell(ap), bench::cell(bare),
                    bench::ratioCell(ap.median, bare.median));
    char rule[64];
    std::snprintf(rule, sizeof rule, "<= %.2fx bare + %.1f ms", ratio, kSlackMs);
    const bench::Target target = bench::atMost(rule, ap.median, ratio * bare.median + kSlackMs);
    bench::printTarget(out, target);
    json.key(key).beginObject();
    json.key("apcore_ms").stats(ap);
    json.key("bare_ms").stats(bare);
    json.key("ratio_median").value(bench::ratio(ap.median, bare.median));
    json.key("target").target(target);
    json.endObject();
    return target;
}

// Child modes: one playback to its end, seen by onPlaybackEnd in both apcore modes (so that the
// two differ by the event callback alone). Exit status 0 when it ended at end of stream.
std::mutex endLock;
std::condition_variable endSeen;
bool ended = false;

void onPlaybackEnd(void) {
    {
        std::lock_guard<std::mutex> guard(endLock);
        ended = true;
    }
    endSeen.notify_all();
}

int childApcore(const std::string &uri, bool withEvents) {
    apSetLog(AP_LOG_SILENT, nullptr, nullptr);
    if (withEvents) apSetEventCallback(onEvent, nullptr);
    const ApCallbacks callbacks = {onPlaybackEnd};
    if (!bench::apcorePrepare(&callbacks, kTimeoutSeconds, true) || apPlay(uri.c_str(), 0.0) != 1)
        return 1;
    {
        std::unique_lock<std::mutex> lock(endLock);
        endSeen.wait_for(lock, std::chrono::seconds(60), [] { return ended; });
    }
    apInit(nullptr, kTimeoutSeconds);  // waits for the teardown (and the END event)
    std::fprintf(stderr, "events delivered: %d\n", eventCount.load());
    if (!ended) return 1;
    return !withEvents || (endCount.load() == 1 && eventCount.load() > 2) ? 0 : 1;
}

int childBare(const std::string &uri) {
    gst_init(nullptr, nullptr);
    bench::BarePlaybin playbin(uri, true);
    if (std::isnan(playbin.play())) return 1;
    GstBus *bus = gst_element_get_bus(playbin.element());
    GstMessage *msg = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool eos = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    return eos ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    if (options.has("child")) {
        const std::vector<std::string> &args = options.positional();
        if (args.empty()) return 2;
        const std::string mode = options.get("child", "");
        if (mode == "apcore" || mode == "quiet") return childApcore(args[0], mode == "apcore");
        return childBare(args[0]);
    }
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 30);
    const int reps = options.getInt("reps", 3);
    const double from = options.getDouble("from", 1.0);
    const double to = options.getDouble("to", 6.0);
    gst_init(nullptr, nullptr);
    apSetEventCallback(onEvent, nullptr);

    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("reps").value(reps);
    json.key("files").beginObject();
    bench::printSection(out, "events: with an event callback registered (state and percentage "
                             "read on every event) | bare playbin");
    bench::printRow(out, "", "apcore", "bare", "ratio");
    int missed = 0;
    int failures = 0;
    for (const std::string &path : options.positional()) {
        const std::string uri = bench::fileUri(path);
        const std::string kind = bench::extensionOf(path);
        bareStart(uri);
        apcoreStart(uri);
        std::vector<double> apStart, bareStartMs;
        for (int i = 0; i < runs; ++i) {
            const double b = bareStart(uri);
            if (!std::isnan(b)) bareStartMs.push_back(b); else ++failures;
            const double a = apcoreStart(uri);
            if (!std::isnan(a)) apStart.push_back(a); else ++failures;
        }
        const std::vector<double> apSeek = apcoreSeeks(uri, runs, from, to);
        const std::vector<double> bareSeek = bareSeeks(uri, runs, from, to);
        if (static_cast<int>(apSeek.size()) < runs || static_cast<int>(bareSeek.size()) < runs) ++failures;

        // CPU: every child of a repetition at once.
        std::vector<double> apCpu, quietCpu, bareCpu;
        for (int r = 0; r < reps; ++r) {
            const double started = nowMs();
            auto spawn = [&](const char *mode) {
                return bench::spawnChild(bench::targetCommand({bench::selfPath(), "--child", mode, uri}),
                                         {}, "/dev/null", "/dev/null");
            };
            const int a = spawn("apcore");
            const int q = spawn("quiet");
            const int b = spawn("bare");
            const bench::ChildResult ra = bench::waitChild(a, started);
            const bench::ChildResult rq = bench::waitChild(q, started);
            const bench::ChildResult rb = bench::waitChild(b, started);
            if (ra.exitCode == 0) apCpu.push_back(ra.userMs + ra.systemMs); else ++failures;
            if (rq.exitCode == 0) quietCpu.push_back(rq.userMs + rq.systemMs); else ++failures;
            if (rb.exitCode == 0) bareCpu.push_back(rb.userMs + rb.systemMs); else ++failures;
        }

        const bench::Stats ss = bench::summarize(apStart), sb = bench::summarize(bareStartMs);
        const bench::Stats ks = bench::summarize(apSeek), kb = bench::summarize(bareSeek);
        const bench::Stats cs = bench::summarize(apCpu), cb = bench::summarize(bareCpu);
        const bench::Stats cq = bench::summarize(quietCpu);
        json.key(kind).beginObject();
        json.key("file").value(path);
        const bench::Target startTarget =
            compare(out, json, "start", "start " + kind, runs, ss, sb, kStartRatio);
        const bench::Target seekTarget =
            compare(out, json, "seek", "seek " + kind, runs, ks, kb, kSeekRatio);
        char label[96];
        char rule[64];
        std::snprintf(label, sizeof label, "cpu %s, whole playback, ms (%d reps)", kind.c_str(), reps);
        bench::printRow(out, label, bench::cell(cs), bench::cell(cb), bench::ratioCell(cs.median, cb.median));
        bench::printRow(out, "  apcore without an event callback, ms", bench::cell(cq), "",
                        bench::ratioCell(cs.median, cq.median));
        std::snprintf(rule, sizeof rule, "<= %.2fx without the callback", kCpuRatio);
        const bench::Target cpuTarget = bench::atMost(rule, cs.median, kCpuRatio * cq.median);
        bench::printTarget(out, cpuTarget);
        missed += (startTarget.met ? 0 : 1) + (seekTarget.met ? 0 : 1) + (cpuTarget.met ? 0 : 1);

        json.key("cpu").beginObject();
        json.key("apcore_ms").stats(cs);
        json.key("bare_ms").stats(cb);
        json.key("without_callback_ms").stats(cq);
        json.key("ratio_median").value(bench::ratio(cs.median, cb.median));
        json.key("ratio_to_without_callback_median").value(bench::ratio(cs.median, cq.median));
        json.key("target").target(cpuTarget);
        json.endObject();
        json.endObject();
    }
    json.endObject();
    json.key("events_delivered").value(eventCount.load());
    json.key("failed_runs").value(failures);
    json.key("missed_targets").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-events", failures == 0);
}
