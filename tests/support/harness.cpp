#include "support/harness.h"

#include <gst/gst.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "support/testelements.h"

std::atomic<int> endCalls{0};
void countEnd(void) { endCalls.fetch_add(1); }
const ApCallbacks kCountingCallbacks = {countEnd};

bool waitUntil(const std::function<bool()> &pred, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!pred()) {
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
    gst_init(nullptr, nullptr);
    ap_test_elements_register();
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        return "exited with status " + std::to_string(code) +
               (code == 127 ? " (it could not be run)" : "");
    }
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended (wait status " + std::to_string(status) + ")";
}

void useFakeSinks(bool sync) {
    apSetAudioSink("fakesink");
    apSetVedioSink("fakesink");
    apSetASPropertyBoolean("sync", sync ? 1 : 0);
    apSetVSPropertyBoolean("sync", sync ? 1 : 0);
}

bool underEmulation(void) {
    const char *emulator = std::getenv("APCORE_TARGET_EMULATOR");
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

int readyTimeout(int seconds) { return underEmulation() || kSanitized ? seconds * 3 : seconds; }

void finishPlayback(int timeoutSeconds) { apInit(nullptr, timeoutSeconds); }
