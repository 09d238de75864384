// Memory and handles over many init/play/stop cycles: resident memory, peak RSS, open file
// descriptors, threads and live GStreamer objects (GstObject and GstMiniObject instances,
// counted by a tracer hook) after each checkpoint, and the growth per cycle.
//
//   bench-cycles --media FILE [--checkpoints 10,100,1000] [--sync 1] --json FILE
//
// apcore's cycle is apInit, the fakesinks, apPlay, then apStop as soon as apPlay returns; the
// bare cycle is a new playbin with the same sinks, set_state(PLAYING) to ASYNC_DONE, NULL,
// unref. The bare cycle runs twice: with playbin's default flags, and with the flags apInit
// gives its pipeline (the defaults without "soft-volume"), so that what the library does and
// what its choice of flags does can be told apart. Each player runs in a child process of its
// own (so the figures are its own), all at once. At a checkpoint apcore first calls apInit, which waits for the playback thread's
// teardown, so each checkpoint sees one fresh, unused pipeline and no playback.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

using bench::nowMs;

// Passed to apInit at the checkpoints and to apcorePrepare in every cycle, so both set up the
// player with the same timeout.
constexpr int kTimeoutSeconds = 5;
// Pause before each checkpoint is measured. It comes after the cycle's time has been stored, so it
// adds to elapsed_ms but not to cycle_ms.
constexpr double kSettleMs = 20.0;

// Keeps only positive numbers larger than the one before, so the result is strictly ascending:
// "10,5,abc,100" gives 10 and 100. The callers rely on this order: childMain takes the last point
// as its cycle count and walks the points with one index, and growth divides by the difference of
// the last two, which is therefore never zero.
std::vector<int> parseCheckpoints(const std::string &text) {
    std::vector<int> points;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        const int n = std::atoi(item.c_str());
        if (n > 0 && (points.empty() || n > points.back())) points.push_back(n);
    }
    return points;
}

// Stores one snapshot under keys made of the figure's name, "@" and the cycle count, such as
// "rss_kib@100". The parent process rebuilds the same keys in series, growth and main, so a name
// changed here must change there too.
void measure(bench::Figures &figures, int cycles, double elapsedMs) {
    const bench::ProcessFigures p = bench::processFigures();
    const std::string at = "@" + std::to_string(cycles);
    figures["rss_kib" + at] = p.rssKiB;
    figures["peak_rss_kib" + at] = p.peakRssKiB;
    figures["fds" + at] = static_cast<double>(p.fds);
    figures["threads" + at] = static_cast<double>(p.threads);
    figures["objects" + at] = static_cast<double>(bench::Tracer::liveObjects());
    figures["mini_objects" + at] = static_cast<double>(bench::Tracer::liveMiniObjects());
    figures["elapsed_ms" + at] = elapsedMs;
}

// The live GstObjects by type at the end, as "type:NAME count" figures.
void measureTypes(bench::Figures &figures) {
    // The "type:" prefix keeps these names apart from the other figures, and main finds them again
    // by it.
    for (const auto &entry : bench::Tracer::liveObjectsByType()) {
        figures["type:" + entry.first] = static_cast<double>(entry.second);
    }
}

// Runs one player's cycles in this process and hands the results to the parent through the figures
// file. The exit status is 0 only if that file was written and no call failed.
int childMain(const bench::Options &options) {
    const std::string child = options.get("child", "");
    const bool isAp = child == "apcore";
    // Names other than "bare-apflags" get the default flags; for "apcore" the value is not used.
    const bench::PlaybinFlags flags = child == "bare-apflags" ? bench::PlaybinFlags::LikeApcore
                                                                : bench::PlaybinFlags::Defaults;
    const std::string uri = bench::fileUri(options.get("media", ""));
    const bool sync = options.getInt("sync", 1) != 0;
    const std::vector<int> points = parseCheckpoints(options.get("checkpoints", "10,100,1000"));
    gst_init(nullptr, nullptr);
    // The hook has to be in place before the baseline and the first cycle, because the object
    // figures in measure come from it.
    bench::Tracer::install();

    bench::Figures figures;
    // Baseline before any cycle, stored under "@0". Checkpoints are positive, so no later
    // measurement overwrites it.
    measure(figures, 0, 0.0);
    std::vector<double> cycleMs;
    std::vector<double> playMs;
    int failures = 0;
    const double started = nowMs();
    // Without checkpoints the loop does not run and the figures hold just the baseline and the
    // summaries.
    const int total = points.empty() ? 0 : points.back();
    std::size_t next = 0;
    for (int cycle = 1; cycle <= total; ++cycle) {
        const double t0 = nowMs();
        if (isAp) {
            // Preparing counts towards the cycle's time but not the play time, which starts at t1.
            // As apInit waits for the previous teardown, that wait is charged to the following
            // cycle.
            if (!bench::apcorePrepare(kTimeoutSeconds, sync)) ++failures;
            const double t1 = nowMs();
            const int rc = apPlay(uri.c_str(), 0.0);
            playMs.push_back(nowMs() - t1);
            // Failed calls are counted, not failed cycles: one apcore cycle can add up to three.
            // The loop carries on, so the later checkpoints are still measured.
            if (rc != 1) ++failures;
            if (apStop() != 0) ++failures;
        } else {
            // Lives only to the end of this block, so its destruction is finished before the
            // cycle's time is taken below.
            bench::BarePlaybin playbin(uri, sync, flags);
            const double ms = playbin.play();
            // NaN marks a failed start; it is counted and kept out of the median.
            if (std::isnan(ms)) ++failures; else playMs.push_back(ms);
        }
        cycleMs.push_back(nowMs() - t0);
        // One index is enough because the points ascend. The last point equals total, so the final
        // cycle is always measured.
        if (next < points.size() && cycle == points[next]) {
            // Runs after cycleMs has its sample, so waiting for this teardown shows up in
            // elapsed_ms and in no cycle's time.
            if (isAp) apInit(nullptr, kTimeoutSeconds);
            bench::sleepMs(kSettleMs);
            measure(figures, cycle, nowMs() - started);
            ++next;
        }
    }
    // Follows directly on the last checkpoint, so apcore's pipeline from that apInit is still
    // alive and is part of the counts, while the bare playbin has already been destroyed.
    measureTypes(figures);
    const bench::Stats sc = bench::summarize(cycleMs);
    const bench::Stats sp = bench::summarize(playMs);
    figures["cycle_ms_median"] = sc.median;
    figures["cycle_ms_p95"] = sc.p95;
    figures["play_ms_median"] = sp.median;
    figures["play_ms_p95"] = sp.p95;
    figures["failures"] = failures;
    figures["cycles"] = total;
    // Writing comes first in the condition, so the parent gets the figures even when calls have
    // failed.
    return bench::writeFigures(options.get("figures", ""), figures) && failures == 0 ? 0 : 1;
}

// A missing name gives NaN rather than 0, and the NaN carries through the divisions and
// differences built on it, so an absent figure is not mistaken for a measured zero.
double figure(const bench::Figures &f, const std::string &name) {
    const auto it = f.find(name);
    return it == f.end() ? NAN : it->second;
}

// Joins one figure's values at all points: 20480 and 30720 with scale 1024 become 20 and 30,
// separated by " / ".
std::string series(const bench::Figures &f, const std::string &name, const std::vector<int> &pts,
                   double scale, int decimals) {
    std::string text;
    for (int p : pts) {
        if (!text.empty()) text += " / ";
        text += bench::cell(figure(f, name + "@" + std::to_string(p)) / scale, decimals);
    }
    return text;
}

// Growth per cycle between the last two checkpoints.
double growth(const bench::Figures &f, const std::string &name, const std::vector<int> &pts) {
    if (pts.size() < 2) return NAN;
    // Using the last two points leaves out the warm-up of the early cycles. With 10,100,1000 and
    // an RSS of 50000 KiB at 100 and 59000 KiB at 1000, the growth is 9000 / 900 = 10 KiB per
    // cycle.
    const int a = pts[pts.size() - 2];
    const int b = pts.back();
    return (figure(f, name + "@" + std::to_string(b)) - figure(f, name + "@" + std::to_string(a))) /
           static_cast<double>(b - a);
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    // The program starts itself again for each player; a child leaves here, before any of the
    // report is set up.
    if (options.has("child")) return childMain(options);

    FILE *out = bench::takeReportStream();
    const std::string media = options.get("media", "");
    // The text goes to the children unchanged and both sides parse it with parseCheckpoints, so
    // they agree on the points and thus on the keys.
    const std::string checkpointText = options.get("checkpoints", "10,100,1000");
    const std::vector<int> points = parseCheckpoints(checkpointText);
    const std::string sync = options.get("sync", "1");
    const std::string self = bench::selfPath();

    const std::string tmp = bench::makeTempDir("apbench-cycles");
    const std::string apFigures = tmp + "/apcore";
    const std::string bareFigures = tmp + "/bare";
    const std::string flagsFigures = tmp + "/bare-apflags";
    auto args = [&](const char *which, const std::string &figuresPath) {
        return bench::targetCommand({self, "--child", which, "--media", media, "--checkpoints",
                                     checkpointText, "--sync", sync, "--figures", figuresPath});
    };
    const double started = nowMs();
    // All three children are started before the first wait; waiting in between would run them one
    // after another under differing machine load.
    const int apPid = bench::spawnChild(args("apcore", apFigures), {}, "/dev/null", "");
    const int barePid = bench::spawnChild(args("bare", bareFigures), {}, "/dev/null", "");
    const int flagsPid =
        bench::spawnChild(args("bare-apflags", flagsFigures), {}, "/dev/null", "");
    const bench::ChildResult apResult = bench::waitChild(apPid, started);
    const bench::ChildResult bareResult = bench::waitChild(barePid, started);
    const bench::ChildResult flagsResult = bench::waitChild(flagsPid, started);
    // Read only once all children have been waited for, since each writes its file at the very
    // end.
    const bench::Figures ap = bench::readFigures(apFigures);
    const bench::Figures bare = bench::readFigures(bareFigures);
    const bench::Figures flagged = bench::readFigures(flagsFigures);
    std::remove(apFigures.c_str());
    std::remove(bareFigures.c_str());
    std::remove(flagsFigures.c_str());
    // rmdir removes only an empty directory, so the three files have to go first.
    rmdir(tmp.c_str());

    std::string pointsText;
    for (int p : points) pointsText += (pointsText.empty() ? "" : "/") + std::to_string(p);
    // Names the two points that growth uses, such as "100->1000"; with fewer than two there is no
    // span.
    const std::string lastSpan = points.size() >= 2
                                     ? std::to_string(points[points.size() - 2]) + "->" +
                                           std::to_string(points.back())
                                     : "";
    bench::printSection(out, "4. memory and handles over init/play/stop cycles (" +
                                 bench::extensionOf(media) + ", apStop right after apPlay; "
                                 "after " + pointsText + " cycles)");
    bench::printNote(out, "bare: playbin's default flags; bare, apcore flags: the defaults "
                          "without soft-volume, as apInit sets them (ratio apcore / that)");
    bench::printRow(out, "", "apcore", "bare", "ratio", "bare, apcore flags", "ratio");
    const double apCycle = figure(ap, "cycle_ms_median");
    const double bareCycle = figure(bare, "cycle_ms_median");
    const double flagsCycle = figure(flagged, "cycle_ms_median");
    bench::printRow(out, "cycle time, ms (median)", bench::cell(apCycle), bench::cell(bareCycle),
                    bench::ratioCell(apCycle, bareCycle), bench::cell(flagsCycle),
                    bench::ratioCell(apCycle, flagsCycle));
    bench::printRow(out, "  of which apPlay / preroll, ms (median)",
                    bench::cell(figure(ap, "play_ms_median")),
                    bench::cell(figure(bare, "play_ms_median")), "",
                    bench::cell(figure(flagged, "play_ms_median")));
    // The name is the key without its "@" part. Growth has its own scale because RSS is shown in
    // MiB while its growth is shown in KiB.
    struct Metric {
        const char *name;
        const char *label;
        double scale;
        int decimals;
        const char *growthLabel;
        double growthScale;
    };
    const Metric metrics[] = {
        {"rss_kib", "RSS, MiB", 1024.0, 1, "  growth per cycle, KiB", 1.0},
        {"fds", "open fds", 1.0, 0, "  growth per cycle", 1.0},
        {"threads", "threads", 1.0, 0, "  growth per cycle", 1.0},
        {"objects", "live GstObjects", 1.0, 0, "  growth per cycle", 1.0},
        {"mini_objects", "live GstMiniObjects", 1.0, 0, "  growth per cycle", 1.0},
    };
    for (const Metric &m : metrics) {
        bench::printRow(out, std::string(m.label) + " after " + pointsText,
                        series(ap, m.name, points, m.scale, m.decimals),
                        series(bare, m.name, points, m.scale, m.decimals), "",
                        series(flagged, m.name, points, m.scale, m.decimals));
        const double ga = growth(ap, m.name, points) / m.growthScale;
        const double gb = growth(bare, m.name, points) / m.growthScale;
        const double gf = growth(flagged, m.name, points) / m.growthScale;
        bench::printRow(out, std::string(m.growthLabel) + " (" + lastSpan + ")",
                        bench::cell(ga, 3), bench::cell(gb, 3), "", bench::cell(gf, 3));
    }
    // Without checkpoints this falls back to the baseline "@0".
    const std::string last = "@" + std::to_string(points.empty() ? 0 : points.back());
    const double apPeak = figure(ap, "peak_rss_kib" + last);
    const double barePeak = figure(bare, "peak_rss_kib" + last);
    const double flagsPeak = figure(flagged, "peak_rss_kib" + last);
    bench::printRow(out, "peak RSS (VmHWM), MiB", bench::cell(apPeak / 1024.0),
                    bench::cell(barePeak / 1024.0), bench::ratioCell(apPeak, barePeak),
                    bench::cell(flagsPeak / 1024.0), bench::ratioCell(apPeak, flagsPeak));
    // Tells the sides apart by address, so it has to be given pointers to these very maps, not to
    // copies.
    const auto sideName = [&](const bench::Figures *side) {
        return side == &ap ? "apcore" : side == &bare ? "bare" : "bare, apcore flags";
    };
    for (const auto *side : {&ap, &bare, &flagged}) {
        std::vector<std::pair<double, std::string>> types;
        for (const auto &entry : *side) {
            // rfind with position 0 tests for the prefix alone, and substr(5) then cuts off the
            // five characters of "type:".
            if (entry.first.rfind("type:", 0) == 0) {
                types.emplace_back(entry.second, entry.first.substr(5));
            }
        }
        // The count comes first in each pair, so sorting through reverse iterators puts the
        // largest counts at the front; the list below shows at most four.
        std::sort(types.rbegin(), types.rend());
        std::string text = std::string(sideName(side)) + ", live GstObjects by type at the end:";
        for (std::size_t i = 0; i < types.size() && i < 4; ++i) {
            text += (i == 0 ? " " : ", ") + types[i].second + " " + bench::cell(types[i].first, 0);
        }
        bench::printNote(out, text);
    }
    const int failures = static_cast<int>(figure(ap, "failures") + figure(bare, "failures") +
                                          figure(flagged, "failures"));
    const bool allExited =
        apResult.exitCode == 0 && bareResult.exitCode == 0 && flagsResult.exitCode == 0;
    if (!allExited) {
        bench::printNote(out, "a cycle process failed: apcore exit " +
                                  std::to_string(apResult.exitCode) + " (" +
                                  bench::cell(figure(ap, "failures"), 0) +
                                  " failed calls), bare exit " +
                                  std::to_string(bareResult.exitCode) +
                                  ", bare with apcore's flags exit " +
                                  std::to_string(flagsResult.exitCode));
    }

    bench::Json json;
    json.beginObject();
    json.key("media").value(media);
    json.key("sync").value(sync == "1");
    json.key("checkpoints").beginArray();
    for (int p : points) json.value(p);
    json.endArray();
    const struct {
        const char *key;
        const bench::Figures *figures;
        const bench::ChildResult *result;
    } sides[] = {{"apcore", &ap, &apResult},
                 {"bare", &bare, &bareResult},
                 {"bare_apcore_flags", &flagged, &flagsResult}};
    for (const auto &side : sides) {
        json.key(side.key).beginObject();
        // Copies every figure unscaled, including the "@0" baseline and the "type:" counts, so RSS
        // is in KiB here and not in MiB as in the table.
        for (const auto &entry : *side.figures) json.key(entry.first).value(entry.second);
        for (const Metric &m : metrics) {
            json.key(std::string(m.name) + "_growth_per_cycle")
                .value(growth(*side.figures, m.name, points));
        }
        json.key("wall_ms").value(side.result->wallMs);
        json.key("exit_code").value(side.result->exitCode);
        json.endObject();
    }
    json.key("failures").value(failures);
    json.endObject();
    return bench::finish(json, options, "bench-cycles", allExited);
}
