// Shared pieces of the benchmark programs: timing, statistics, the report stream, a JSON writer,
// the table layout, option parsing, process figures and a tracer hook that counts live GStreamer
// objects and timestamps the top-level pipelines' ASYNC_DONE messages.
//
// Every benchmark program writes its table rows to the report stream (the standard output it was
// started with) and its figures as one JSON object to the file named by --json. The library and
// GStreamer print on standard output too; takeReportStream() moves that to /dev/null.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Monotonic time in milliseconds.
double nowMs();
void sleepMs(double ms);
// CPU time (user and system) in milliseconds: of the calling thread, and of the whole process.
double threadCpuMs();
double processCpuMs();

// Summary of a set of samples. median is the mean of the two middle samples for an even count;
// p95 is the nearest-rank 95th percentile. All NaN when there are no samples.
struct Stats {
    std::size_t count = 0;
    double median = 0.0;
    double p95 = 0.0;
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
};
Stats summarize(std::vector<double> samples);

// The standard output the program was started with, as a stream; fd 1 then points to /dev/null
// so that the library's and GStreamer's progress lines do not mix into the table.
FILE *takeReportStream();

// Options of the form --name value, and positional arguments.
class Options {
public:
    Options(int argc, char **argv);
    std::string get(const std::string &name, const std::string &fallback) const;
    int getInt(const std::string &name, int fallback) const;
    double getDouble(const std::string &name, double fallback) const;
    bool has(const std::string &name) const;
    const std::vector<std::string> &positional() const { return positional_; }

private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> positional_;
};

// A file:// URI for a path (made absolute).
std::string fileUri(const std::string &path);
// "webm" for "/x/bench.webm".
std::string extensionOf(const std::string &path);

// A target a figure is held to, e.g. "<= 1.05x bare + 0.5 ms": met when value lies in
// [low, high]. A NaN value (no samples) does not meet it.
struct Target {
    std::string rule;
    double value = 0.0;
    double low = 0.0;
    double high = 0.0;
    bool met = false;
};

// A small JSON writer: objects and arrays are built as text. Non-finite numbers become null.
class Json {
public:
    Json &beginObject();
    Json &endObject();
    Json &beginArray();
    Json &endArray();
    Json &key(const std::string &name);
    Json &value(double number);
    Json &value(long long number);
    Json &value(int number) { return value(static_cast<long long>(number)); }
    Json &value(std::size_t number) { return value(static_cast<long long>(number)); }
    Json &value(bool flag);
    Json &value(const std::string &text);
    Json &value(const char *text) { return value(std::string(text)); }
    Json &null();
    Json &stats(const Stats &s);  // {"count","median","p95","min","max","mean"}
    Json &samples(const std::vector<double> &values);
    // {"rule","value","low","high","met"}; low is null for an upper bound alone.
    Json &target(const Target &t);
    const std::string &text() const { return text_; }
    bool writeTo(const std::string &path) const;

private:
    void separate();
    void appendString(const std::string &text);
    std::string text_;
    std::vector<bool> first_;  // per open container: no member written yet
    bool afterKey_ = false;
};

// The table: one section per benchmark, rows of
//   label | apcore | bare GStreamer | ratio | GstPlay | ratio
// Cells are text; use the helpers below for numbers.
void printSection(FILE *out, const std::string &title);
void printRow(FILE *out, const std::string &label, const std::string &apcore,
              const std::string &bare, const std::string &ratio, const std::string &play = "",
              const std::string &playRatio = "");
void printNote(FILE *out, const std::string &text);

Target atMost(const std::string &rule, double value, double limit);
Target within(const std::string &rule, double value, double center, double tolerance);
// The row "  target: RULE | value | limit | met/MISSED"; decimals for the numbers.
void printTarget(FILE *out, const Target &target, int decimals = 1);

// Writes json to the file named by the "json" option, if any, and gives the program's exit
// status: 2 when the file cannot be written, else 0 when ok and 1 when not.
int finish(const Json &json, const Options &options, const char *program, bool ok);
std::string cell(const Stats &s, int decimals = 1);  // "median / p95"
std::string cell(double value, int decimals = 1);
std::string ratioCell(double apcore, double other);  // "12.3x"; "-" when undefined
double ratio(double apcore, double other);          // NaN when undefined

// Process figures from /proc/self.
struct ProcessFigures {
    double rssKiB = 0.0;
    double peakRssKiB = 0.0;  // VmHWM
    long fds = 0;
    long threads = 0;
};
ProcessFigures processFigures();

// Child processes (benchmarks that need a fresh process, or measure other programs).
// spawnChild starts argv[0] (a path) with the environment plus the NAME=VALUE overrides (a bare
// NAME removes that variable), its standard output and error redirected to the given files (""
// keeps the parent's). Returns the pid, or -1.
int spawnChild(const std::vector<std::string> &argv, const std::vector<std::string> &envOverrides,
               const std::string &stdoutPath, const std::string &stderrPath);
// Waits for the child and returns its CPU time and peak RSS (from wait4).
struct ChildResult {
    int exitCode = -1;  // -1 when it did not exit normally
    double userMs = 0.0;
    double systemMs = 0.0;
    double peakRssKiB = 0.0;
    double wallMs = 0.0;  // since startedMs
};
ChildResult waitChild(int pid, double startedMs);
// This program's own path, for spawning itself in a child mode.
std::string selfPath();
// The command that runs a program built for the target: argv itself, or argv behind
// $APCORE_TARGET_EMULATOR where the build runs under an emulator that cannot start target
// programs by itself (the armhf cross build under qemu-arm).
std::vector<std::string> targetCommand(std::vector<std::string> argv);
// A flat file of "name value" lines, the way child modes hand back figures.
using Figures = std::map<std::string, double>;
bool writeFigures(const std::string &path, const Figures &figures);
Figures readFigures(const std::string &path);
std::string readText(const std::string &path, std::size_t limit = 4096);
// A new directory under the temporary directory ($TMPDIR or /tmp), named PREFIX-XXXXXX.
std::string makeTempDir(const std::string &prefix);

// Counts GstObject and GstMiniObject instances created and finalized since install(), and
// records the time of each ASYNC_DONE posted by a top-level element (a pipeline). Install it
// right after gst_init(), before the objects of interest exist.
class Tracer {
public:
    static void install();
    static long liveObjects();
    static long liveMiniObjects();
    // The live GstObjects by type name.
    static std::map<std::string, long> liveObjectsByType();
    // Clears the ASYNC_DONE record; the next ones are counted from here.
    static void armAsyncDone();
    static int asyncDoneCount();
    static double firstAsyncDoneMs();  // nowMs() of the first one since arm; NaN when none
    static double lastAsyncDoneMs();
};

}  // namespace bench
