// The library in its player process (APCORE_ISOLATION=process) against the library in the host's
// own process, in the same run: start (apPlay until it returns), a seek (apSeek) and the next
// position (apGetPosition after it), apStop, the apInit after it, a whole zap (apStop, apInit,
// the outputs, apPlay until ready), the CPU of a whole playback with both processes counted, and
// the memory of the host and of its player processes.
//
//   bench-isolation --runs N --reps N --rounds N --from S --to S --json FILE ZAP_MEDIA CPU_MEDIA...
//
// The mode is chosen per process at its first apInit, so each mode runs in child processes of
// this program (--child inproc|process), never in this one: the latency children take turns
// (in-process, process, in-process, ...: --rounds each, --runs zaps in all per mode), one at a
// time, each after one unrecorded warm-up zap (the plugins, the first player); then the CPU
// children of the two modes play their --reps playbacks of each CPU medium side by side.
//
// CPU of a playback: from just before apPlay to the apInit after its end (which waits for the
// teardown), of the host (getrusage RUSAGE_SELF) plus every player process: those still running
// (the CPU-time clock of each of this host's children named apcore-player, the spare one started
// ahead included) and those that have ended and were reaped (RUSAGE_CHILDREN).
// Memory: RSS and PSS (/proc/PID/smaps_rollup) of the host and of its player processes (all of
// them, and the one playing: apGetPlayerPid), read half-way through the first CPU playback.
//
// Targets (medians): start, seek, next position, apStop and apInit <= in-process + 0.3 ms; a
// zap <= in-process (no slower); CPU <= 1.05x in-process.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 5;
constexpr double kSlackMs = 0.3;
constexpr double kCpuRatio = 1.05;
constexpr double kSettleMs = 150.0;

// ---- Child side ------------------------------------------------------------------------------

std::atomic<bool> gEnded{false};

void onEvent(const ApEvent *event, void *) {
    if (event != nullptr && event->kind == AP_EVENT_END) gEnded.store(true);
}

// The player processes: this process's children named apcore-player.
std::vector<std::string> playerPids() {
    std::vector<std::string> found;
    const std::string self = std::to_string(getpid());
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent *entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = bench::readText("/proc/" + pid + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self && comm.rfind("apcore-player", 0) == 0) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// The CPU time (user and system) of another process so far, in milliseconds, from its CPU-time
// clock (clock_getcpuclockid: nanoseconds, where /proc/PID/stat counts clock ticks); 0 when it
// is gone.
double processCpuMs(const std::string &pid) {
    clockid_t clock = 0;
    struct timespec spent {};
    if (clock_getcpuclockid(static_cast<pid_t>(atoi(pid.c_str())), &clock) != 0 ||
        clock_gettime(clock, &spent) != 0) {
        return 0.0;
    }
    return static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
}

double usageMs(int who) {
    struct rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct CpuReading {
    double host = 0.0;
    double players = 0.0;  // running and reaped
};

CpuReading cpuNow() {
    CpuReading reading;
    reading.host = usageMs(RUSAGE_SELF);
    reading.players = usageMs(RUSAGE_CHILDREN);
    for (const std::string &pid : playerPids()) reading.players += processCpuMs(pid);
    return reading;
}

// A "Name: value kB" line of a /proc file, in KiB; 0 when missing.
double procKib(const std::string &path, const char *name) {
    std::ifstream file(path);
    std::string line;
    const size_t length = strlen(name);
    while (std::getline(file, line)) {
        if (line.compare(0, length, name) == 0) return atof(line.c_str() + length);
    }
    return 0.0;
}

// The child's figures: "name value value ..." lines.
using Samples = std::map<std::string, std::vector<double>>;

bool writeSamples(const std::string &path, const Samples &samples) {
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    for (const auto &item : samples) {
        fprintf(file, "%s", item.first.c_str());
        for (double value : item.second) fprintf(file, " %.6f", value);
        fprintf(file, "\n");
    }
    return fclose(file) == 0;
}

Samples readSamples(const std::string &path) {
    Samples samples;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        double value = 0.0;
        while (fields >> value) samples[name].push_back(value);
    }
    return samples;
}

bool prepare() { return bench::apcorePrepare(kTimeoutSeconds, true); }

// One zap onto uri from whatever plays now; its pieces go into samples.
bool zap(const std::string &uri, Samples &samples, bool record) {
    const double t0 = nowMs();
    const int stopped = apStop();
    const double t1 = nowMs();
    apInit(nullptr, kTimeoutSeconds);
    const double t2 = nowMs();
    const int value = 1;
    const bool outputs = apSetAudioSink("fakesink") == 0 && apSetVedioSink("fakesink") == 0 &&
                         apSetASPropertyBoolean("sync", value) == 0 &&
                         apSetVSPropertyBoolean("sync", value) == 0;
    const double t3 = nowMs();
    const int played = apPlay(uri.c_str(), 0.0);
    const double t4 = nowMs();
    if (!outputs || played != 1) return false;
    if (record) {
        if (stopped == 0) samples["stop_ms"].push_back(t1 - t0);
        samples["init_ms"].push_back(t2 - t1);
        samples["start_ms"].push_back(t4 - t3);
        samples["zap_ms"].push_back(t4 - t0);
    }
    return true;
}

int latencyChild(const bench::Options &options, Samples &samples) {
    const int runs = options.getInt("runs", 10);
    const double from = options.getDouble("from", 1.0);
    const double to = options.getDouble("to", 6.0);
    const std::string uri = bench::fileUri(options.get("media", ""));
    if (!prepare() || apPlay(uri.c_str(), 0.0) != 1) return 1;  // the warm-up zap
    bench::sleepMs(kSettleMs);
    samples["players"].push_back(static_cast<double>(playerPids().size()));
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        if (!zap(uri, samples, true)) {
            ++failed;
            continue;
        }
        bench::sleepMs(kSettleMs);
        // A seek back to `from` (not timed) and one to `to`, each with its next position.
        apSeek(from);
        apGetPosition();
        bench::sleepMs(kSettleMs);
        const double s0 = nowMs();
        const int sought = apSeek(to);
        const double s1 = nowMs();
        const double position = apGetPosition();
        const double s2 = nowMs();
        if (sought == 0 && position >= 0.0) {
            samples["seek_ms"].push_back(s1 - s0);
            samples["next_position_ms"].push_back(s2 - s1);
        } else {
            ++failed;
        }
        bench::sleepMs(kSettleMs);
    }
    apStop();
    apInit(nullptr, kTimeoutSeconds);
    samples["failed"].push_back(failed);
    return 0;
}

int cpuChild(const bench::Options &options, Samples &samples) {
    const int reps = options.getInt("reps", 3);
    apSetEventCallback(onEvent, nullptr);
    int failed = 0;
    bool memoryRead = false;
    for (const std::string &path : options.positional()) {
        const std::string uri = bench::fileUri(path);
        const std::string kind = bench::extensionOf(path);
        // Warm-up: the plugins of this kind, and the first player, load outside the figures.
        if (prepare() && apPlay(uri.c_str(), 0.0) == 1) apStop();
        for (int rep = 0; rep < reps; ++rep) {
            if (!prepare()) {
                ++failed;
                continue;
            }
            gEnded.store(false);
            const CpuReading before = cpuNow();
            const double t0 = nowMs();
            if (apPlay(uri.c_str(), 0.0) != 1) {
                ++failed;
                continue;
            }
            // Until the END event, for at most 30 s; the memory is read half-way through the
            // first playback.
            const double duration = apGetDuration();
            const double halfway = t0 + (duration > 0.0 ? duration * 500.0 : 1000.0);
            while (!gEnded.load() && nowMs() - t0 < 30000.0) {
                if (!memoryRead && nowMs() >= halfway) {
                    memoryRead = true;
                    samples["host_rss_kib"].push_back(procKib("/proc/self/status", "VmRSS:"));
                    samples["host_pss_kib"].push_back(procKib("/proc/self/smaps_rollup", "Pss:"));
                    double rss = 0.0, pss = 0.0;
                    const std::vector<std::string> pids = playerPids();
                    for (const std::string &pid : pids) {
                        rss += procKib("/proc/" + pid + "/status", "VmRSS:");
                        pss += procKib("/proc/" + pid + "/smaps_rollup", "Pss:");
                    }
                    samples["player_rss_kib"].push_back(rss);
                    samples["player_pss_kib"].push_back(pss);
                    // The one playing (apGetPlayerPid); the rest is the spare started ahead.
                    const int playing = apGetPlayerPid();
                    if (playing > 0) {
                        const std::string pid = std::to_string(playing);
                        samples["playing_player_rss_kib"].push_back(
                            procKib("/proc/" + pid + "/status", "VmRSS:"));
                        samples["playing_player_pss_kib"].push_back(
                            procKib("/proc/" + pid + "/smaps_rollup", "Pss:"));
                    }
                    samples["players_playing"].push_back(static_cast<double>(pids.size()));
                }
                bench::sleepMs(20.0);
            }
            if (!gEnded.load()) ++failed;
            apInit(nullptr, kTimeoutSeconds);  // waits for the teardown
            const CpuReading after = cpuNow();
            samples["cpu_" + kind + "_ms"].push_back(after.host + after.players - before.host -
                                                     before.players);
            samples["cpu_" + kind + "_host_ms"].push_back(after.host - before.host);
            samples["cpu_" + kind + "_player_ms"].push_back(after.players - before.players);
            samples["wall_" + kind + "_ms"].push_back(nowMs() - t0);
        }
    }
    samples["failed"].push_back(failed);
    return 0;
}

int childMain(const bench::Options &options) {
    bench::takeReportStream();
    Samples samples;
    const int rc = options.get("task", "") == "cpu" ? cpuChild(options, samples)
                                                     : latencyChild(options, samples);
    const char *mode = getenv("APCORE_ISOLATION");
    samples["process_mode"].push_back(mode != nullptr && strcmp(mode, "process") == 0 ? 1 : 0);
    if (!writeSamples(options.get("figures", ""), samples)) return 2;
    return rc;
}

// ---- Parent side -----------------------------------------------------------------------------

std::vector<std::string> modeEnv(bool process) {
    return {process ? "APCORE_ISOLATION=process" : "APCORE_ISOLATION"};
}

int spawn(const std::vector<std::string> &args, bool process) {
    return bench::spawnChild(bench::targetCommand(args), modeEnv(process), "/dev/null", "");
}

void append(Samples &into, const Samples &from) {
    for (const auto &item : from)
        into[item.first].insert(into[item.first].end(), item.second.begin(), item.second.end());
}

double sumOf(const Samples &samples, const std::string &name) {
    const auto it = samples.find(name);
    double sum = 0.0;
    if (it != samples.end())
        for (double value : it->second) sum += value;
    return sum;
}

double medianOf(const Samples &samples, const std::string &name) {
    const auto it = samples.find(name);
    if (it == samples.end()) return NAN;
    return bench::summarize(it->second).median;
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    if (options.has("child")) return childMain(options);
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 30);
    const int reps = options.getInt("reps", 3);
    const int rounds = std::max(1, options.getInt("rounds", 3));
    const std::vector<std::string> media = options.positional();
    if (media.size() < 2) {
        fprintf(stderr, "usage: bench-isolation --runs N --reps N --rounds N --from S --to S "
                        "--json FILE ZAP_MEDIA CPU_MEDIA...\n");
        return 2;
    }
    const std::string self = bench::selfPath();
    const std::string dir = bench::makeTempDir("bench-isolation");
    Samples figures[2];  // [0] in-process, [1] process
    int childFailures = 0;

    // The latency children, one at a time, the modes taking turns.
    for (int round = 0; round < rounds; ++round) {
        const int share = runs / rounds + (round < runs % rounds ? 1 : 0);
        for (int process = 0; process < 2; ++process) {
            const std::string path = dir + "/latency-" + std::to_string(process);
            const int pid = spawn({self, "--child", process ? "process" : "inproc", "--task",
                                   "latency", "--runs", std::to_string(share), "--from",
                                   options.get("from", "1"), "--to", options.get("to", "6"),
                                   "--media", media[0], "--figures", path},
                                  process != 0);
            const bench::ChildResult result = bench::waitChild(pid, nowMs());
            if (result.exitCode != 0) ++childFailures;
            append(figures[process], readSamples(path));
            std::remove(path.c_str());
        }
    }
    // The CPU children of both modes at once.
    {
        std::vector<std::string> args[2];
        int pids[2];
        for (int process = 0; process < 2; ++process) {
            args[process] = {self, "--child", process ? "process" : "inproc", "--task", "cpu",
                             "--reps", std::to_string(reps), "--figures",
                             dir + "/cpu-" + std::to_string(process)};
            args[process].insert(args[process].end(), media.begin() + 1, media.end());
            pids[process] = spawn(args[process], process != 0);
        }
        for (int process = 0; process < 2; ++process) {
            const bench::ChildResult result = bench::waitChild(pids[process], nowMs());
            if (result.exitCode != 0) ++childFailures;
            const std::string path = dir + "/cpu-" + std::to_string(process);
            append(figures[process], readSamples(path));
            std::remove(path.c_str());
        }
    }
    rmdir(dir.c_str());

    const Samples &in = figures[0];
    const Samples &proc = figures[1];
    bench::printSection(out, "isolation: the library in its player process "
                             "(APCORE_ISOLATION=process) | in the host's process");
    bench::printRow(out, "", "process", "in-process", "ratio");
    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("reps").value(reps);
    json.key("rounds").value(rounds);
    json.key("zap_media").value(media[0]);
    const double players = medianOf(proc, "players");
    const bool isolated = players >= 1.0;
    json.key("player_processes_seen").value(players);
    json.key("figures").beginObject();
    int missed = 0;
    auto row = [&](const std::string &name, const std::string &label, bool strict) {
        const bench::Stats p = bench::summarize(proc.count(name) ? proc.at(name)
                                                                 : std::vector<double>());
        const bench::Stats i = bench::summarize(in.count(name) ? in.at(name)
                                                               : std::vector<double>());
        bench::printRow(out, label, bench::cell(p, 2), bench::cell(i, 2),
                        bench::ratioCell(p.median, i.median));
        char rule[64];
        if (strict) {
            std::snprintf(rule, sizeof rule, "<= in-process (no slower)");
        } else {
            std::snprintf(rule, sizeof rule, "<= in-process + %.1f ms", kSlackMs);
        }
        const bench::Target target =
            bench::atMost(rule, p.median, strict ? i.median : i.median + kSlackMs);
        bench::printTarget(out, target, 2);
        if (!target.met) ++missed;
        json.key(name).beginObject();
        json.key("process").stats(p);
        json.key("in_process").stats(i);
        json.key("target").target(target);
        json.endObject();
    };
    char label[96];
    std::snprintf(label, sizeof label, "start (apPlay), ms (median / p95, %d runs)", runs);
    row("start_ms", label, false);
    row("seek_ms", "apSeek, ms", false);
    row("next_position_ms", "  then apGetPosition, ms", false);
    row("stop_ms", "apStop, ms", false);
    row("init_ms", "  then apInit, ms", false);
    row("zap_ms", "zap (apStop, apInit, outputs, apPlay), ms", true);
    for (size_t m = 1; m < media.size(); ++m) {
        const std::string kind = bench::extensionOf(media[m]);
        const std::string name = "cpu_" + kind + "_ms";
        const bench::Stats p = bench::summarize(proc.count(name) ? proc.at(name)
                                                                 : std::vector<double>());
        const bench::Stats i = bench::summarize(in.count(name) ? in.at(name)
                                                               : std::vector<double>());
        std::snprintf(label, sizeof label, "CPU of a playback, %s, ms (both processes, %d reps)",
                      kind.c_str(), reps);
        bench::printRow(out, label, bench::cell(p), bench::cell(i),
                        bench::ratioCell(p.median, i.median));
        const double hostMs = medianOf(proc, "cpu_" + kind + "_host_ms");
        const double playerMs = medianOf(proc, "cpu_" + kind + "_player_ms");
        bench::printRow(out, "  host / player processes, ms",
                        bench::cell(hostMs) + " / " + bench::cell(playerMs), "", "");
        char rule[64];
        std::snprintf(rule, sizeof rule, "<= %.2fx in-process", kCpuRatio);
        const bench::Target target = bench::atMost(rule, p.median, kCpuRatio * i.median);
        bench::printTarget(out, target);
        if (!target.met) ++missed;
        json.key(name).beginObject();
        json.key("process").stats(p);
        json.key("in_process").stats(i);
        json.key("process_host_ms").value(hostMs);
        json.key("process_players_ms").value(playerMs);
        json.key("in_process_host_ms").value(medianOf(in, "cpu_" + kind + "_host_ms"));
        json.key("target").target(target);
        json.endObject();
    }
    json.endObject();
    // Memory, half-way through the first CPU playback.
    const double hostRss = medianOf(proc, "host_rss_kib"), playerRss = medianOf(proc, "player_rss_kib");
    const double hostPss = medianOf(proc, "host_pss_kib"), playerPss = medianOf(proc, "player_pss_kib");
    const double inRss = medianOf(in, "host_rss_kib"), inPss = medianOf(in, "host_pss_kib");
    bench::printRow(out, "memory while playing, host RSS / PSS, MiB",
                    bench::cell(hostRss / 1024) + " / " + bench::cell(hostPss / 1024),
                    bench::cell(inRss / 1024) + " / " + bench::cell(inPss / 1024), "");
    const double playingRss = medianOf(proc, "playing_player_rss_kib");
    const double playingPss = medianOf(proc, "playing_player_pss_kib");
    bench::printRow(out, "  player processes RSS / PSS, MiB",
                    bench::cell(playerRss / 1024) + " / " + bench::cell(playerPss / 1024), "", "");
    bench::printRow(out, "    the one playing RSS / PSS, MiB",
                    bench::cell(playingRss / 1024) + " / " + bench::cell(playingPss / 1024), "",
                    "");
    bench::printRow(out, "  both processes RSS / PSS, MiB",
                    bench::cell((hostRss + playerRss) / 1024) + " / " +
                        bench::cell((hostPss + playerPss) / 1024),
                    bench::cell(inRss / 1024) + " / " + bench::cell(inPss / 1024),
                    bench::ratioCell(hostPss + playerPss, inPss));
    json.key("memory_kib").beginObject();
    json.key("process_host_rss").value(hostRss);
    json.key("process_host_pss").value(hostPss);
    json.key("process_players_rss").value(playerRss);
    json.key("process_players_pss").value(playerPss);
    json.key("process_players_while_playing").value(medianOf(proc, "players_playing"));
    json.key("process_playing_player_rss").value(playingRss);
    json.key("process_playing_player_pss").value(playingPss);
    json.key("in_process_rss").value(inRss);
    json.key("in_process_pss").value(inPss);
    json.endObject();
    const double failedRuns = sumOf(in, "failed") + sumOf(proc, "failed");
    if (!isolated) {
        bench::printNote(out, "no player process was seen: this library has no process mode, so "
                              "the process column ran in the host's process too");
    }
    if (childFailures > 0 || failedRuns > 0) {
        char note[96];
        std::snprintf(note, sizeof note, "failed: %d child processes, runs %.0f", childFailures,
                      failedRuns);
        bench::printNote(out, note);
    }
    json.key("isolated").value(isolated);
    json.key("child_failures").value(childFailures);
    json.key("targets_missed").value(missed);
    json.endObject();
    return bench::finish(json, options, "bench-isolation", childFailures == 0);
}
