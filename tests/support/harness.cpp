/*
 * Supports the tests with polling, readable failure messages, hang reports and playback setup. The
 * log and process helpers return text and leave the verdict to the calling test. A HangWatch runs
 * its own thread beside the test: destroying the object in time stops it, otherwise it goes
 * through writeOwnStacks() and threadStacks() to gdb and then aborts the process. underEmulation()
 * steers both the stack report and readyTimeout(). endCalls is shared by the whole process and
 * raised through kCountingCallbacks; nothing here sets it back to zero.
 */
#include "support/harness.h"

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testelements.h"

std::atomic<int> endCalls{0};
void countEnd(void) { endCalls.fetch_add(1); }
const ApCallbacks kCountingCallbacks = {countEnd};

bool waitUntil(const std::function<bool()> &pred, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!pred()) {
        // The last look after the deadline counts a condition that came true during the final
        // sleep.
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string logTail(const std::string &path, int lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "\n  " + path + " (cannot be read)";
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(line);
        // Keeps a sliding window: with lines = 12, reading the 13th line drops the first, so
        // memory stays bounded for a long log.
        if (kept.size() > static_cast<size_t>(lines)) kept.erase(kept.begin());
    }
    if (kept.empty()) return "\n  " + path + " (empty)";
    std::string text = "\n  " + path + ":";
    for (const std::string &line : kept) text += "\n    " + line;
    return text;
}

std::string logTailIfAny(const std::string &path, int lines) {
    std::ifstream in(path, std::ios::binary);
    return in ? logTail(path, lines) : std::string();
}

void testElementsInit(void) {
    // Must come first: registering the elements without an initialised GStreamer ends in
    // g_error(), which aborts.
    gst_init(nullptr, nullptr);
    ap_test_elements_register();
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        // 127 is the shell's convention for a command it could not find.
        return "exited with status " + std::to_string(code) +
               (code == 127 ? " (it could not be run)" : "");
    }
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended (wait status " + std::to_string(status) + ")";
}

std::string threadStacks(pid_t pid) {
    const std::string command = "timeout 20 gdb -p " + std::to_string(pid) +
                                " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1";
    FILE *gdb = popen(command.c_str(), "r");
    if (gdb == nullptr) return "(gdb could not be started)";
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, gdb)) > 0 && text.size() < 60000) text.append(chunk, n);
    pclose(gdb);
    return text;
}

HangWatch::HangWatch(double seconds, std::string what)
    : seconds_(seconds), what_(std::move(what)), fd_(dup(2)) {
    // Started in the body, when lock_, wake_ and done_ are already constructed, since run() uses
    // them at once.
    thread_ = std::thread([this] { run(); });
}

HangWatch::~HangWatch() {
    {
        // Setting done_ under the lock keeps the wake-up from falling between run()'s check of it
        // and its wait.
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
    }
    wake_.notify_all();
    // The join comes before the close because run() may still be writing to fd_.
    thread_.join();
    if (fd_ >= 0) close(fd_);
}

void HangWatch::run() {
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate ignores spurious wake-ups and returns at once if done_ was set before the wait
    // began; false means the time ran out.
    if (wake_.wait_for(lock, std::chrono::duration<double>(seconds_), [this] { return done_; }))
        return;
    dprintf(fd_, "%s: still running after %.0f s: a hang\n", what_.c_str(), seconds_);
    writeOwnStacks(fd_);
    abort();
}

void writeOwnStacks(int fd) {
    if (underEmulation()) return;
    // gdb runs as this process's grandchild: let it attach where ptrace is limited to
    // descendants (Yama).
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    dprintf(fd, "every thread's stack:\n%s\n", threadStacks(getpid()).c_str());
}

void useFakeSinks(bool sync) {
    apSetAudioSink("fakesink");
    apSetVedioSink("fakesink");
    apSetASPropertyBoolean("sync", sync ? 1 : 0);
    apSetVSPropertyBoolean("sync", sync ? 1 : 0);
}

std::string gstBanner(void) {
    guint major = 0;
    guint minor = 0;
    guint micro = 0;
    guint nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    // GStreamer's nano is 0 for a release, 1 for a development build and 2 for a prerelease. A
    // release leaves the suffix empty but keeps the space before it.
    const char *suffix = nano == 1 ? "(CVS)" : nano == 2 ? "(Prerelease)" : "";
    return "This program is linked against GStreamer " + std::to_string(major) + "." +
           std::to_string(minor) + "." + std::to_string(micro) + " " + suffix;
}

bool underEmulation(void) {
    const char *emulator = std::getenv("APCORE_TARGET_EMULATOR");
    // A variable that is set but empty counts as no emulator.
    return emulator != nullptr && emulator[0] != '\0';
}

// Whether this build runs under ASan or TSan, which make GStreamer several times slower (ASan's
// exact allocation stacks, which some test programs need for their leak suppressions, most).
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// The factor applies once even when both conditions hold: 2 becomes 6, not 18.
int readyTimeout(int seconds) { return underEmulation() || kSanitized ? seconds * 3 : seconds; }

void finishPlayback(int timeoutSeconds) { apInit(nullptr, timeoutSeconds); }
