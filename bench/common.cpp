/*
 * Measures time, memory and child processes, reduces samples to summaries and presents them as
 * table rows and JSON. Samples pass through summarize() into a Stats, which cell() turns into
 * table text and Json::stats() into numbers; a NaN figure ends as "-" in the table and null in the
 * JSON. Wall-clock times come from one steady clock, so the tracer's times and nowMs() can be
 * subtracted from each other. The tracer hooks share atomics and one locked map, because they run
 * on whichever thread triggers them. A child started by spawnChild() has to go to waitChild() to
 * be reaped.
 */
#include "common.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace bench {

namespace {

// Marks a figure that does not exist. Comparisons such as <= are false for it, so it cannot slip
// through as a met target.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The steady clock does not jump when the system time is changed. Its starting point is arbitrary,
// so only differences between two readings mean anything.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

double nowMs() { return static_cast<double>(nowNs()) / 1e6; }

void sleepMs(double ms) {
    // Going through microseconds keeps fractions of a millisecond: 0.5 becomes 500 us. What is
    // left below one microsecond is cut off.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(ms * 1000.0)));
}

namespace {
// A clock that cannot be read gives NaN rather than 0, so the failure does not look like a very
// fast run. For example 2 s and 500000000 ns give 2500 ms.
double clockMs(clockid_t clock) {
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0) return kNaN;
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}
}  // namespace

double threadCpuMs() { return clockMs(CLOCK_THREAD_CPUTIME_ID); }
double processCpuMs() { return clockMs(CLOCK_PROCESS_CPUTIME_ID); }

// Takes the samples by value because it sorts them; the caller's vector keeps its order of
// measurement.
Stats summarize(std::vector<double> samples) {
    Stats s;
    s.count = samples.size();
    if (samples.empty()) {
        s.median = s.p95 = s.min = s.max = s.mean = kNaN;
        return s;
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    // With 5 samples this is index 2; with 4 it is the mean of indexes 1 and 2.
    s.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    // The rank counts from 1, hence the -1 below. 100 samples give rank 95, index 94; 10 samples
    // give ceil(9.5) = 10, index 9. Up to 19 samples the rank equals n, so p95 is then the
    // maximum.
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
    s.p95 = samples[std::max<std::size_t>(rank, 1) - 1];
    s.min = samples.front();
    s.max = samples.back();
    double sum = 0.0;
    for (double v : samples) sum += v;
    s.mean = sum / static_cast<double>(n);
    return s;
}

FILE *takeReportStream() {
    // Text still in the buffer has to leave before fd 1 is redirected, or it would end up in
    // /dev/null.
    fflush(stdout);
    // The duplicate keeps the original output open once dup2() has replaced fd 1.
    const int saved = dup(STDOUT_FILENO);
    FILE *report = saved >= 0 ? fdopen(saved, "w") : nullptr;
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, STDOUT_FILENO);
        close(devnull);
    }
    // Without a usable duplicate the rows go to stderr, since fd 1 may already lead to /dev/null.
    if (report == nullptr) return stderr;
    // Line buffering shows each row as soon as it is complete, even when the report goes to a pipe
    // or a file. It has to be set before the first write.
    setvbuf(report, nullptr, _IOLBF, 0);
    return report;
}

// Sorts the arguments into named values and positionals in one pass. A repeated option keeps its
// last value.
Options::Options(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0) {
            const std::string name = arg.substr(2);
            // The next argument is taken as the value unless it starts with "--". So "--reps 5"
            // stores "5", and "--a --b" stores "1" for a. A flag without a value must therefore
            // not stand right before a positional argument, which it would consume.
            if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
                values_[name] = argv[++i];
            } else {
                values_[name] = "1";
            }
        } else {
            positional_.push_back(arg);
        }
    }
}

std::string Options::get(const std::string &name, const std::string &fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

// The fallback applies only when the option is absent. Text that is not a number comes back as 0,
// as atoi() does.
int Options::getInt(const std::string &name, int fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : std::atoi(it->second.c_str());
}

double Options::getDouble(const std::string &name, double fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : std::atof(it->second.c_str());
}

bool Options::has(const std::string &name) const { return values_.count(name) != 0; }

std::string fileUri(const std::string &path) {
    // A relative path is resolved against the current directory, since a file URI needs an
    // absolute one.
    gchar *absolute = g_canonicalize_filename(path.c_str(), nullptr);
    gchar *uri = g_filename_to_uri(absolute, nullptr, nullptr);
    // A failed conversion gives an empty string. g_free() accepts null, so the cleanup below is
    // the same in both cases.
    std::string result = uri != nullptr ? uri : "";
    g_free(uri);
    g_free(absolute);
    return result;
}

std::string extensionOf(const std::string &path) {
    const auto dot = path.rfind('.');
    // A path without a dot comes back whole, which still leaves the caller with a usable label.
    return dot == std::string::npos ? path : path.substr(dot + 1);
}

// ---- JSON ----

void Json::separate() {
    // The value after a key belongs to the same member, so it gets no comma and leaves the state
    // of the container alone.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // The last entry of first_ describes the innermost open container. In [1,2] the 1 finds true
    // and clears it, and the 2 finds false and writes the comma. At the top level the stack is
    // empty and nothing is written.
    if (!first_.empty()) {
        if (!first_.back()) text_ += ",";
        first_.back() = false;
    }
}

Json &Json::beginObject() {
    separate();
    text_ += "{";
    // separate() has to run before this push, because the comma belongs to the enclosing container
    // and not to the new one.
    first_.push_back(true);
    return *this;
}

// Needs a matching beginObject(): the pop drops the state of this object, so that the next member
// is judged by the container around it. Popping an empty stack is undefined.
Json &Json::endObject() {
    text_ += "}";
    first_.pop_back();
    return *this;
}

Json &Json::beginArray() {
    separate();
    text_ += "[";
    first_.push_back(true);
    return *this;
}

Json &Json::endArray() {
    text_ += "]";
    first_.pop_back();
    return *this;
}

Json &Json::key(const std::string &name) {
    separate();
    appendString(name);
    text_ += ":";
    // Tells separate() that the next write is this key's value. A key must be followed by exactly
    // one value, object or array.
    afterKey_ = true;
    return *this;
}

Json &Json::value(double number) {
    separate();
    // JSON has no notation for NaN or infinity, so figures without samples are written as null.
    if (!std::isfinite(number)) {
        text_ += "null";
    } else {
        char buffer[64];
        // Six significant digits are kept: 1234567 is written as 1.23457e+06. Counts that must
        // stay exact belong in the integer overloads.
        std::snprintf(buffer, sizeof buffer, "%.6g", number);
        text_ += buffer;
    }
    return *this;
}

Json &Json::value(long long number) {
    separate();
    text_ += std::to_string(number);
    return *this;
}

Json &Json::value(bool flag) {
    separate();
    text_ += flag ? "true" : "false";
    return *this;
}

Json &Json::value(const std::string &text) {
    separate();
    appendString(text);
    return *this;
}

// Appends the text in quotes, escaped as JSON requires. Bytes from 0x80 up are copied unchanged,
// so UTF-8 text stays UTF-8.
void Json::appendString(const std::string &text) {
    text_ += "\"";
    for (char c : text) {
        switch (c) {
        case '"': text_ += "\\\""; break;
        case '\\': text_ += "\\\\"; break;
        case '\n': text_ += "\\n"; break;
        case '\t': text_ += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                text_ += buffer;
            } else {
                text_ += c;
            }
        }
    }
    text_ += "\"";
}

Json &Json::null() {
    separate();
    text_ += "null";
    return *this;
}

Json &Json::stats(const Stats &s) {
    beginObject();
    key("count").value(s.count);
    key("median").value(s.median);
    key("p95").value(s.p95);
    key("min").value(s.min);
    key("max").value(s.max);
    key("mean").value(s.mean);
    return endObject();
}

Json &Json::samples(const std::vector<double> &values) {
    beginArray();
    for (double v : values) value(v);
    return endArray();
}

Json &Json::target(const Target &t) {
    beginObject();
    key("rule").value(t.rule);
    key("value").value(t.value);
    key("low");
    // atMost() stores minus infinity as its lower bound, which shows here as null.
    if (std::isfinite(t.low)) value(t.low); else null();
    key("high").value(t.high);
    key("met").value(t.met);
    return endObject();
}

bool Json::writeTo(const std::string &path) const {
    std::ofstream file(path);
    // If the file could not be opened the stream is already in a failed state, which the result
    // reports.
    file << text_ << "\n";
    return static_cast<bool>(file);
}

// ---- table ----

namespace {
// These are minimum widths in characters. Longer text is not cut but pushes the later columns to
// the right. A row without the GstPlay columns is 2+44+1+19+1+19+1+9 = 96 wide.
constexpr int kLabelWidth = 44;
constexpr int kCellWidth = 19;
constexpr int kRatioWidth = 9;
}  // namespace

void printSection(FILE *out, const std::string &title) {
    std::fprintf(out, "\n%s\n", title.c_str());
}

void printRow(FILE *out, const std::string &label, const std::string &apcore,
              const std::string &bare, const std::string &ratioText, const std::string &play,
              const std::string &playRatio) {
    char line[512];
    // snprintf() returns the length the text needed, not what it wrote. The check below therefore
    // adds the last two columns only when the first part fitted in full.
    int n = std::snprintf(line, sizeof line, "  %-*s %*s %*s %*s", kLabelWidth, label.c_str(),
                          kCellWidth, apcore.c_str(), kCellWidth, bare.c_str(), kRatioWidth,
                          ratioText.c_str());
    const bool withPlay = !play.empty() || !playRatio.empty();
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line && withPlay) {
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %*s %*s", kCellWidth,
                      play.c_str(), kRatioWidth, playRatio.c_str());
    }
    std::string text = line;
    // Removes the padding left by empty cells at the end. For a row of blanks only,
    // find_last_not_of() gives npos, npos + 1 wraps to 0 and the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    std::fprintf(out, "%s\n", text.c_str());
}

int finish(const Json &json, const Options &options, const char *program, bool ok) {
    const std::string jsonPath = options.get("json", "");
    // A failed write takes precedence over ok, because the caller would otherwise look for figures
    // that are not there.
    if (!jsonPath.empty() && !json.writeTo(jsonPath)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, jsonPath.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}

void printNote(FILE *out, const std::string &text) { std::fprintf(out, "    %s\n", text.c_str()); }

Target atMost(const std::string &rule, double value, double limit) {
    Target t;
    t.rule = rule;
    t.value = value;
    t.low = -std::numeric_limits<double>::infinity();
    t.high = limit;
    // A limit computed from a reference without samples is NaN; the target then counts as missed
    // rather than met by default.
    t.met = std::isfinite(value) && std::isfinite(limit) && value <= limit;
    return t;
}

Target within(const std::string &rule, double value, double center, double tolerance) {
    Target t;
    t.rule = rule;
    t.value = value;
    t.low = center - tolerance;
    t.high = center + tolerance;
    // Both ends belong to the range: center 100 with tolerance 5 accepts 95 and 105. A NaN center
    // fails both comparisons.
    t.met = std::isfinite(value) && value >= t.low && value <= t.high;
    return t;
}

void printTarget(FILE *out, const Target &target, int decimals) {
    // A finite low marks a range from within(), printed as "95.0 .. 105.0"; otherwise only the
    // upper bound from atMost() is printed, as "<= 105.0".
    const std::string limit =
        std::isfinite(target.low)
            ? cell(target.low, decimals) + " .. " + cell(target.high, decimals)
            : "<= " + cell(target.high, decimals);
    // Reuses the table's columns: the limit stands under the bare figure and the verdict under the
    // ratio.
    printRow(out, "  target: " + target.rule, cell(target.value, decimals), limit,
             target.met ? "met" : "MISSED");
}

std::string cell(const Stats &s, int decimals) {
    if (s.count == 0) return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f / %.*f", decimals, s.median, decimals, s.p95);
    return buffer;
}

std::string cell(double value, int decimals) {
    if (!std::isfinite(value)) return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

double ratio(double apcore, double other) {
    // A zero divisor is ruled out here so that the result is NaN and not infinity; ratioCell()
    // then prints "-".
    if (!std::isfinite(apcore) || !std::isfinite(other) || other == 0.0) return kNaN;
    return apcore / other;
}

std::string ratioCell(double apcore, double other) {
    const double r = ratio(apcore, other);
    if (!std::isfinite(r)) return "-";
    char buffer[32];
    // Small ratios keep two decimals, where a difference of a few percent matters: 1.05 gives
    // "1.05x" and 12.34 gives "12.3x".
    std::snprintf(buffer, sizeof buffer, r >= 10.0 ? "%.1fx" : "%.2fx", r);
    return buffer;
}

// ---- /proc/self ----

ProcessFigures processFigures() {
    ProcessFigures figures;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        double number = 0.0;
        // Lines whose second field is not a number leave 0 in number, but they match none of the
        // names below. A name that never appears keeps its default of 0.
        fields >> name >> number;
        if (name == "VmRSS:") figures.rssKiB = number;
        if (name == "VmHWM:") figures.peakRssKiB = number;
        if (name == "Threads:") figures.threads = static_cast<long>(number);
    }
    DIR *dir = opendir("/proc/self/fd");
    if (dir != nullptr) {
        long count = 0;
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(dir);
        figures.fds = count - 1;  // the directory's own descriptor
    }
    return figures;
}

// ---- child processes ----

int spawnChild(const std::vector<std::string> &argv, const std::vector<std::string> &envOverrides,
               const std::string &stdoutPath, const std::string &stderrPath) {
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const std::string name = item.substr(0, item.find('='));
        bool overridden = false;
        for (const std::string &o : envOverrides) {
            // For an override without '=' find() gives npos and substr() the whole text, so
            // "DISPLAY" matches the variable DISPLAY. It is dropped here and not added back below.
            if (o.substr(0, o.find('=')) == name) overridden = true;
        }
        if (!overridden) env.push_back(item);
    }
    for (const std::string &o : envOverrides) {
        if (o.find('=') != std::string::npos) env.push_back(o);
    }

    // The arrays hold pointers into argv and env, so neither may change until posix_spawn() has
    // returned. The const_cast only satisfies its signature.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty()) {
        // These actions take effect in the child alone; the parent's own descriptors stay as they
        // are.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    // posix_spawn() returns the error number itself, so 0 means that pid is valid.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

ChildResult waitChild(int pid, double startedMs) {
    ChildResult result;
    // The -1 of a failed spawnChild() ends here with exitCode -1. Passed on, it would make wait4()
    // reap any child at all.
    if (pid <= 0) return result;
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        // A signal can interrupt the wait while the child still runs, so only other errors give
        // up.
        if (errno != EINTR) return result;
    }
    // The wall time ends when the child is reaped here, not at a time reported by the child.
    result.wallMs = nowMs() - startedMs;
    // A child ended by a signal has no exit status and reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.userMs = static_cast<double>(usage.ru_utime.tv_sec) * 1e3 +
                    static_cast<double>(usage.ru_utime.tv_usec) / 1e3;
    result.systemMs = static_cast<double>(usage.ru_stime.tv_sec) * 1e3 +
                      static_cast<double>(usage.ru_stime.tv_usec) / 1e3;
    // Linux reports ru_maxrss in KiB, so no conversion is needed.
    result.peakRssKiB = static_cast<double>(usage.ru_maxrss);
    return result;
}

std::string selfPath() {
    char buffer[4096];
    // readlink() does not terminate its result, so one byte is left for the '\0' below.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    buffer[n] = '\0';
    return buffer;
}

std::vector<std::string> targetCommand(std::vector<std::string> argv) {
    const char *emulator = std::getenv("APCORE_TARGET_EMULATOR");
    // The variable is inserted as one argument and not split at spaces, so it has to name just the
    // emulator program.
    if (emulator != nullptr && *emulator != '\0') argv.insert(argv.begin(), emulator);
    return argv;
}

// Names must not contain white space, because readFigures() splits on it.
bool writeFigures(const std::string &path, const Figures &figures) {
    std::ofstream file(path);
    file.precision(12);
    for (const auto &entry : figures) file << entry.first << " " << entry.second << "\n";
    return static_cast<bool>(file);
}

// Reads each number as text and converts it with strtod(), which also accepts the "nan" that
// writeFigures() writes for a missing figure. A file that cannot be opened gives an empty map.
Figures readFigures(const std::string &path) {
    Figures figures;
    std::ifstream file(path);
    std::string name;
    std::string number;
    while (file >> name >> number) figures[name] = std::strtod(number.c_str(), nullptr);
    return figures;
}

std::string readText(const std::string &path, std::size_t limit) {
    std::string text;
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return text;
    text.resize(limit);
    // The buffer is first sized to the limit and then cut to the bytes read, so a longer file is
    // truncated and a shorter one leaves no padding.
    text.resize(std::fread(&text[0], 1, limit, file));
    std::fclose(file);
    return text;
}

std::string makeTempDir(const std::string &prefix) {
    const std::string pattern = prefix + "-XXXXXX";
    gchar *dir = g_dir_make_tmp(pattern.c_str(), nullptr);
    std::string result = dir != nullptr ? dir : g_get_tmp_dir();
    g_free(dir);
    return result;
}

// ---- tracer ----

namespace {

// Atomic because objects are created and messages posted from streaming threads as well as the
// main one.
std::atomic<long> gObjects{0};
std::atomic<long> gMiniObjects{0};
std::atomic<int> gAsyncDone{0};
std::atomic<std::int64_t> gFirstAsyncDone{0};
std::atomic<std::int64_t> gLastAsyncDone{0};

// Live GstObjects by address, with their type, for the breakdown by type.
std::mutex gLiveLock;
// Guarded by gLiveLock. It holds no references; the addresses serve only as keys and must not be
// dereferenced.
std::unordered_map<const void *, GType> gLive;

void onObjectCreated(GObject *, GstClockTime, GstObject *object) {
    gObjects.fetch_add(1);
    std::lock_guard<std::mutex> guard(gLiveLock);
    // The type is stored now so that the breakdown never has to touch the object itself.
    gLive[object] = G_OBJECT_TYPE(object);
}

void onObjectDestroyed(GObject *, GstClockTime, GstObject *object) {
    gObjects.fetch_sub(1);
    std::lock_guard<std::mutex> guard(gLiveLock);
    gLive.erase(object);
}
void onMiniObjectCreated(GObject *, GstClockTime, GstMiniObject *) { gMiniObjects.fetch_add(1); }
void onMiniObjectDestroyed(GObject *, GstClockTime, GstMiniObject *) {
    gMiniObjects.fetch_sub(1);
}

void onPostMessagePre(GObject *, GstClockTime, GstElement *element, GstMessage *message) {
    if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ASYNC_DONE) return;
    // Only a pipeline's own: bins also post the messages of their children upwards.
    if (element == nullptr || GST_OBJECT_PARENT(element) != nullptr ||
        GST_MESSAGE_SRC(message) != GST_OBJECT(element)) {
        return;
    }
    const std::int64_t now = nowNs();
    // fetch_add() returns the count before the addition, so only the first message since
    // armAsyncDone() sets the first time, even if two pipelines post at once.
    if (gAsyncDone.fetch_add(1) == 0) gFirstAsyncDone.store(now);
    gLastAsyncDone.store(now);
}

// The cast drops the function's type, so the compiler cannot check it: each function's parameters
// must match what its hook passes.
template <typename Fn>
GCallback asCallback(Fn fn) {
    return reinterpret_cast<GCallback>(fn);
}

GType counterTracerType() {
    // GstTracer is abstract, so an instance needs a concrete subtype; it adds no fields and keeps
    // the parent's sizes. The static runs the registration once, as a type name can be registered
    // only once per process.
    static const GType type = g_type_register_static_simple(
        GST_TYPE_TRACER, "ApBenchCounterTracer", static_cast<guint>(sizeof(GstTracerClass)),
        nullptr, static_cast<guint>(sizeof(GstTracer)), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

}  // namespace

void Tracer::install() {
    static GstTracer *tracer = nullptr;
    // A second call must not register the hooks again, or each object would be counted twice.
    if (tracer != nullptr) return;
    tracer = static_cast<GstTracer *>(g_object_new(counterTracerType(), nullptr));
    // Takes over the floating reference and keeps it for the life of the process, because the
    // hooks stay registered. The tracer is created before them and so is not counted itself.
    gst_object_ref_sink(tracer);
    gst_tracing_register_hook(tracer, "object-created", asCallback(&onObjectCreated));
    gst_tracing_register_hook(tracer, "object-destroyed", asCallback(&onObjectDestroyed));
    gst_tracing_register_hook(tracer, "mini-object-created", asCallback(&onMiniObjectCreated));
    gst_tracing_register_hook(tracer, "mini-object-destroyed",
                              asCallback(&onMiniObjectDestroyed));
    gst_tracing_register_hook(tracer, "element-post-message-pre", asCallback(&onPostMessagePre));
}

long Tracer::liveObjects() { return gObjects.load(); }

std::map<std::string, long> Tracer::liveObjectsByType() {
    std::map<std::string, long> byType;
    std::lock_guard<std::mutex> guard(gLiveLock);
    // Types are merged by name under the lock, so the caller gets a copy that later hooks do not
    // change.
    for (const auto &entry : gLive) ++byType[g_type_name(entry.second)];
    return byType;
}
long Tracer::liveMiniObjects() { return gMiniObjects.load(); }

// Call it before the state change to be timed, so that earlier messages do not count.
void Tracer::armAsyncDone() {
    gAsyncDone.store(0);
    gFirstAsyncDone.store(0);
    gLastAsyncDone.store(0);
}

int Tracer::asyncDoneCount() { return gAsyncDone.load(); }

double Tracer::firstAsyncDoneMs() {
    // Converts to the scale of nowMs(), so a start time taken there can be subtracted directly.
    return gAsyncDone.load() == 0 ? kNaN : static_cast<double>(gFirstAsyncDone.load()) / 1e6;
}

double Tracer::lastAsyncDoneMs() {
    return gAsyncDone.load() == 0 ? kNaN : static_cast<double>(gLastAsyncDone.load()) / 1e6;
}

}  // namespace bench
