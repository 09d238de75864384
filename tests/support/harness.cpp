#include "support/harness.h"

#include <gst/gst.h>

#include <chrono>
#include <thread>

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

void testElementsInit(void) {
    gst_init(nullptr, nullptr);
    ap_test_elements_register();
}

void useFakeSinks(bool sync) {
    apSetAudioSink("fakesink");
    apSetVedioSink("fakesink");
    apSetASPropertyBoolean("sync", sync ? 1 : 0);
    apSetVSPropertyBoolean("sync", sync ? 1 : 0);
}

void finishPlayback(int timeoutSeconds) { apInit(nullptr, timeoutSeconds); }
