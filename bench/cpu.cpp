// CPU and peak memory of a real-time playback: ap-play (the host program that ships with the
// library) against gst-launch-1.0 playbin, both with fakesinks that sync to the clock.
//
//   bench-cpu --ap-play PATH [--gst-launch PATH] [--reps N] --json FILE MEDIA...
//
//   ap-play --no-interactive --quiet --audio-sink fakesink --video-sink fakesink
//           --audio-prop sync=1 --video-prop sync=1 URI
//   gst-launch-1.0 -q playbin uri=URI audio-sink="fakesink sync=true"
//                  video-sink="fakesink sync=true"
//
// With --outputs real both play on real outputs instead: a virtual display (Xvfb, ximagesink)
// and a sound server (PulseAudio with a null sink, pulsesink) that the benchmark starts itself on
// private sockets and ends by their process ids:
//
//   ap-play --no-interactive --quiet --audio-sink pulsesink --video-sink ximagesink URI
//   gst-launch-1.0 -q playbin uri=URI audio-sink=pulsesink video-sink=ximagesink
//
// Each child's user+system CPU time and peak RSS come from wait4(). All children of one
// repetition (every file, both programs) run at the same time: they spend most of their time
// waiting for the clock, and each one's CPU time is its own. When ap-play is not built, the
// benchmark says so and skips.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common.h"

namespace {

// The results of one program on one file over all repetitions. record() appends to all five
// vectors or to none, so the same index means the same run in each.
struct Sample {
    std::vector<double> cpuMs;
    std::vector<double> userMs;
    std::vector<double> systemMs;
    std::vector<double> peakRssKiB;
    std::vector<double> wallMs;
    int failed = 0;
    std::string firstError;
};

// Looks a program up in PATH as a shell would, because spawnChild() needs a path. Gives "" when
// nothing executable is found.
std::string findInPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry count: in "/bin:" the second round starts at 5, the length
    // of the text, and tries the current directory.
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        // The last entry has no ':' after it; npos as the length then means the rest of the text.
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

// A display and a sound server of the benchmark's own.
class RealOutputs {
public:
    // Ends the servers on any way out of the scope. After an explicit stop() it finds nothing left
    // to do.
    ~RealOutputs() { stop(); }
    // Starts Xvfb, then PulseAudio, and returns true only once both have answered. On failure *why
    // holds the reason, and whatever was started stays recorded in the members for stop() to end.
    bool start(const std::string &dir, std::string *why) {
        const std::string xvfb = findInPath("Xvfb");
        const std::string pulseaudio = findInPath("pulseaudio");
        const std::string pactl = findInPath("pactl");
        if (xvfb.empty() || pulseaudio.empty() || pactl.empty()) {
            *why = "Xvfb, pulseaudio or pactl is not installed (scripts/setup installs them)";
            return false;
        }
        // Xvfb writes the display number it took to its standard output, here a file.
        const std::string numberFile = dir + "/display";
        xvfb_ = bench::spawnChild({xvfb, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                   "640x480x24", "-noreset"},
                                  {}, numberFile, dir + "/xvfb.log");
        // Polls for up to about 15 s (150 times 100 ms), since a started process is not yet a
        // ready display.
        for (int i = 0; i < 150 && number_ < 0; ++i) {
            const std::string text = bench::readText(numberFile, 32);
            // The newline shows that the number is complete; without it "1" could be the first
            // half of "12".
            if (text.find('\n') != std::string::npos) number_ = std::atoi(text.c_str());
            if (number_ < 0) bench::sleepMs(100);
        }
        if (number_ < 0) {
            *why = "Xvfb did not start: " + bench::readText(dir + "/xvfb.log", 300);
            return false;
        }
        const std::string runtime = dir + "/pulse";
        // Only the owner may enter the directory that holds the server's socket.
        mkdir(runtime.c_str(), 0700);
        const std::string socket = runtime + "/native";
        const std::string config = dir + "/pulse.pa";
        FILE *f = std::fopen(config.c_str(), "w");
        if (f == nullptr) {
            *why = "cannot write " + config;
            return false;
        }
        // The null sink consumes audio without a sound card. Making it the default lets pulsesink
        // find it without naming a device, and auth-anonymous spares the clients a cookie file.
        std::fprintf(f,
                     "load-module module-null-sink sink_name=bench format=s16le rate=44100 "
                     "channels=2\nload-module module-native-protocol-unix socket=%s "
                     "auth-anonymous=1\nset-default-sink bench\n",
                     socket.c_str());
        std::fclose(f);
        // --daemonize=no keeps the server in the process that was spawned, so pulse_ is the pid
        // that stop() has to signal. The idle time of -1 keeps it alive while no client is
        // connected. The overrides move its state into dir, point D-Bus at a socket path in there
        // and remove DISPLAY.
        pulse_ = bench::spawnChild(
            {pulseaudio, "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
             "--disable-shm=yes", "--use-pid-file=no", "--system=no", "--realtime=no",
             "--high-priority=no"},
            {"PULSE_RUNTIME_PATH=" + runtime, "PULSE_STATE_PATH=" + runtime,
             "XDG_RUNTIME_DIR=" + runtime, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus",
             "DISPLAY"},
            dir + "/pulseaudio.log", dir + "/pulseaudio.log");
        server_ = "unix:" + socket;
        for (int i = 0; i < 100; ++i) {
            // A successful "pactl info" proves that the server accepts clients. Each probe is a
            // child of its own and is reaped before the next one.
            const int pid = bench::spawnChild({pactl, "--server=" + server_, "info"}, {},
                                              "/dev/null", "/dev/null");
            if (bench::waitChild(pid, bench::nowMs()).exitCode == 0) return true;
            bench::sleepMs(100);
        }
        *why = "pulseaudio did not start: " + bench::readText(dir + "/pulseaudio.log", 300);
        return false;
    }
    void stop() {
        for (int *pid : {&pulse_, &xvfb_}) {
            // Skips servers that never started. kill() with -1 would signal every process the user
            // may signal.
            if (*pid > 0) {
                kill(*pid, SIGTERM);
                int status = 0;
                // Waits for the real end, so that the files removed below and the caller's
                // directory are no longer in use.
                waitpid(*pid, &status, 0);
                *pid = -1;
            }
        }
        if (number_ >= 0) {
            // Xvfb removes these as it ends; make sure.
            std::remove(("/tmp/.X" + std::to_string(number_) + "-lock").c_str());
            // For display 5 the two paths are /tmp/.X5-lock and /tmp/.X11-unix/X5.
            std::remove(("/tmp/.X11-unix/X" + std::to_string(number_)).c_str());
            // rmdir() removes only an empty directory, so the sockets of other displays keep it in
            // place.
            rmdir("/tmp/.X11-unix");
            number_ = -1;
        }
    }
    // Meaningful only after start() has returned true; before that number_ is -1 and server_ is
    // empty. Display 5 gives "DISPLAY=:5".
    std::vector<std::string> env() const {
        return {"DISPLAY=:" + std::to_string(number_), "PULSE_SERVER=" + server_};
    }

private:
    int xvfb_ = -1;
    int pulse_ = -1;
    int number_ = -1;
    std::string server_;
};

// Returns after rm has ended, so the tree is no longer being deleted while the program goes on.
// The "--" keeps a name that starts with a dash from being read as an option.
void removeTree(const std::string &dir) {
    const int pid = bench::spawnChild({findInPath("rm"), "-rf", "--", dir}, {}, "", "");
    bench::waitChild(pid, bench::nowMs());
}

// Files one child's result. A failed run adds to the count only, so the medians cover successful
// runs; a child that could not be started arrives here with exit code -1.
void record(Sample &sample, const bench::ChildResult &result, const std::string &errPath) {
    if (result.exitCode != 0) {
        ++sample.failed;
        // Keeps only the first message, as later repetitions tend to fail in the same way. errPath
        // must still exist at this point.
        if (sample.firstError.empty()) {
            sample.firstError = "exit " + std::to_string(result.exitCode) + ": " +
                                bench::readText(errPath, 300);
        }
        return;
    }
    sample.cpuMs.push_back(result.userMs + result.systemMs);
    sample.userMs.push_back(result.userMs);
    sample.systemMs.push_back(result.systemMs);
    sample.peakRssKiB.push_back(result.peakRssKiB);
    sample.wallMs.push_back(result.wallMs);
}

// Writes one object, so the caller must have written its key just before. The raw CPU samples
// follow the summaries, which lets a reader of the file see their spread.
void writeSample(bench::Json &json, const Sample &s) {
    json.beginObject();
    json.key("cpu_ms").stats(bench::summarize(s.cpuMs));
    json.key("user_ms").stats(bench::summarize(s.userMs));
    json.key("system_ms").stats(bench::summarize(s.systemMs));
    json.key("peak_rss_kib").stats(bench::summarize(s.peakRssKiB));
    json.key("wall_ms").stats(bench::summarize(s.wallMs));
    json.key("failed").value(s.failed);
    json.key("cpu_samples_ms").samples(s.cpuMs);
    json.endObject();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    // Comes before any output, so that nothing printed later on standard output reaches the table.
    FILE *out = bench::takeReportStream();
    const int reps = options.getInt("reps", 3);
    const std::string apPlay = options.get("ap-play", "");
    std::string gstLaunch = options.get("gst-launch", "");
    if (gstLaunch.empty()) gstLaunch = findInPath("gst-launch-1.0");
    const std::string jsonPath = options.get("json", "");
    // Anything other than "real" selects the fakesinks.
    const bool real = options.get("outputs", "fake") == "real";

    bench::printSection(out, real ? "3b. CPU (user+system) and peak RSS of a real-time playback "
                                    "on real outputs: ap-play | gst-launch-1.0 playbin (Xvfb + "
                                    "ximagesink, PulseAudio + pulsesink)"
                                  : "3. CPU (user+system) and peak RSS of a real-time playback: "
                                    "ap-play | gst-launch-1.0 playbin (fakesinks, sync on)");
    bench::Json json;
    json.beginObject();
    // A missing program is a skip and not a failure: the reason goes to the table and the JSON,
    // and the exit status is 0. A missing gst-launch-1.0 is named first when both are absent.
    if (apPlay.empty() || access(apPlay.c_str(), X_OK) != 0 || gstLaunch.empty()) {
        const std::string why = gstLaunch.empty()
                                    ? "gst-launch-1.0 not found"
                                    : "ap-play is not built (no " +
                                          (apPlay.empty() ? std::string("--ap-play") : apPlay) +
                                          ")";
        bench::printNote(out, "skipped: " + why);
        json.key("skipped").value(why);
        json.endObject();
        if (!jsonPath.empty()) json.writeTo(jsonPath);
        return 0;
    }
    const std::string tmp = bench::makeTempDir("apbench-cpu");
    RealOutputs outputs;
    std::vector<std::string> outputEnv;
    if (real) {
        std::string why;
        if (!outputs.start(tmp, &why)) {
            // The servers have to end before their directory is deleted. The log excerpts are
            // already copied into why, so nothing is lost with the files.
            outputs.stop();
            removeTree(tmp);
            bench::printNote(out, "failed: " + why);
            json.key("error").value(why);
            json.endObject();
            return bench::finish(json, options, "bench-cpu", false);
        }
        outputEnv = outputs.env();
    }
    bench::printRow(out, "", "ap-play", "gst-launch", "ratio");

    const std::vector<std::string> &files = options.positional();
    // Both vectors are indexed like files, so ap[f] and bare[f] describe the same media file.
    std::vector<Sample> ap(files.size());
    std::vector<Sample> bare(files.size());
    // Under an emulator GST_REGISTRY names the target's registry: the host's gst-launch-1.0 must
    // not read it (nor rewrite it with the host's plugins), so it gets its own default one.
    const std::vector<std::string> noOverrides = outputEnv;
    std::vector<std::string> hostOverrides = outputEnv;
    // A bare name makes spawnChild() remove the variable.
    if (std::getenv("APCORE_TARGET_EMULATOR") != nullptr) hostOverrides.push_back("GST_REGISTRY");
    // Starts all children of a repetition first and reaps them afterwards: 3 files make 6 children
    // at once. The next repetition begins only when all of them have ended.
    for (int rep = 0; rep < reps; ++rep) {
        struct Running {
            int pid;
            double started;
            std::size_t file;
            bool isAp;
            std::string errPath;
        };
        std::vector<Running> running;
        for (std::size_t f = 0; f < files.size(); ++f) {
            const std::string uri = bench::fileUri(files[f]);
            // Only ap-play is built for the target, so only its command may need the emulator in
            // front.
            const std::vector<std::string> apArgs = bench::targetCommand(
                real ? std::vector<std::string>{apPlay, "--no-interactive", "--quiet",
                                                "--audio-sink", "pulsesink", "--video-sink",
                                                "ximagesink", uri}
                     : std::vector<std::string>{apPlay, "--no-interactive", "--quiet",
                                                "--audio-sink", "fakesink", "--video-sink",
                                                "fakesink", "--audio-prop", "sync=1",
                                                "--video-prop", "sync=1", uri});
            // No shell takes part, so each element arrives as one argument: "audio-sink=fakesink
            // sync=true" needs no quotes around its value.
            const std::vector<std::string> bareArgs =
                real ? std::vector<std::string>{gstLaunch, "-q", "playbin", "uri=" + uri,
                                                "audio-sink=pulsesink", "video-sink=ximagesink"}
                     : std::vector<std::string>{gstLaunch, "-q", "playbin", "uri=" + uri,
                                                "audio-sink=fakesink sync=true",
                                                "video-sink=fakesink sync=true"};
            for (int which = 0; which < 2; ++which) {
                const bool isAp = which == 0;
                // Each child of a repetition needs its own file, as they write at the same time:
                // file 1 gives err-1-ap and err-1-bare. Later repetitions use the same names
                // again.
                const std::string errPath =
                    tmp + "/err-" + std::to_string(f) + (isAp ? "-ap" : "-bare");
                // Taken before the spawn, so that the wall time includes starting the process.
                const double started = bench::nowMs();
                const int pid = bench::spawnChild(isAp ? apArgs : bareArgs,
                                                  isAp ? noOverrides : hostOverrides,
                                                  "/dev/null", errPath);
                // A pid of -1 is kept as well, so that the failed start is counted when the
                // results are recorded.
                running.push_back({pid, started, f, isAp, errPath});
            }
        }
        for (const Running &r : running) {
            const bench::ChildResult result = bench::waitChild(r.pid, r.started);
            // Has to come before the removal below, because record() reads the error text from
            // that file.
            record(r.isAp ? ap[r.file] : bare[r.file], result, r.errPath);
            std::remove(r.errPath.c_str());
        }
    }
    // The servers write their logs in this directory, so they end before it goes.
    outputs.stop();
    removeTree(tmp);

    int failures = 0;
    json.key("outputs").value(real ? "real" : "fake");
    json.key("reps").value(reps);
    json.key("files").beginObject();
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string kind = bench::extensionOf(files[f]);
        // In these names the second letter tells the program: a for ap-play, b for gst-launch.
        const bench::Stats ca = bench::summarize(ap[f].cpuMs);
        const bench::Stats cb = bench::summarize(bare[f].cpuMs);
        const bench::Stats ra = bench::summarize(ap[f].peakRssKiB);
        const bench::Stats rb = bench::summarize(bare[f].peakRssKiB);
        const bench::Stats wa = bench::summarize(ap[f].wallMs);
        const bench::Stats wb = bench::summarize(bare[f].wallMs);
        char label[96];
        std::snprintf(label, sizeof label, "cpu %s, ms (median / p95, %d runs)", kind.c_str(),
                      reps);
        bench::printRow(out, label, bench::cell(ca), bench::cell(cb),
                        bench::ratioCell(ca.median, cb.median));
        // Samples are in KiB, so 204800 prints as 200.0. Without a successful run the median is
        // NaN, which stays NaN in the division and prints as "-". The ratio needs no conversion.
        bench::printRow(out, "  peak RSS, MiB", bench::cell(ra.median / 1024.0),
                        bench::cell(rb.median / 1024.0), bench::ratioCell(ra.median, rb.median));
        // The duration follows the media file when playback keeps to the clock, so no ratio is
        // given; the row shows whether both played for as long. 10234 ms prints as 10.23.
        bench::printRow(out, "  wall time, s", bench::cell(wa.median / 1000.0, 2),
                        bench::cell(wb.median / 1000.0, 2), "");
        for (const Sample *s : {&ap[f], &bare[f]}) {
            if (s->failed > 0) {
                // The pointer comparison tells which of the two programs this sample belongs to.
                bench::printNote(out, std::string(s == &ap[f] ? "ap-play" : "gst-launch") +
                                          " failed " + std::to_string(s->failed) + " times; " +
                                          s->firstError);
            }
        }
        failures += ap[f].failed + bare[f].failed;
        json.key(kind).beginObject();
        json.key("file").value(files[f]);
        json.key("ap_play");
        writeSample(json, ap[f]);
        json.key("gst_launch");
        writeSample(json, bare[f]);
        // Becomes null when either side has no successful run.
        json.key("cpu_ratio_median").value(bench::ratio(ca.median, cb.median));
        json.key("peak_rss_ratio_median").value(bench::ratio(ra.median, rb.median));
        json.endObject();
    }
    // Closes "files"; the object opened at the start stays open for the total.
    json.endObject();
    json.key("failures").value(failures);
    json.endObject();
    // One failed child in any repetition is enough for exit status 1, even though the table is
    // complete.
    return bench::finish(json, options, "bench-cpu", failures == 0);
}
