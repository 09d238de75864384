// Small helpers shared by the library's tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "apcore.h"

// Counts calls of onPlaybackEnd.
extern std::atomic<int> endCalls;
void countEnd(void);
extern const ApCallbacks kCountingCallbacks;

// Polls pred every 10 ms for up to seconds; returns its last value.
bool waitUntil(const std::function<bool()> &pred, double seconds);

// The last lines of a server's log file, each indented, for a failure message that says why the
// server did not start ("(empty)" or "(cannot be read)" otherwise).
std::string logTail(const std::string &path, int lines = 12);
// The same for a log the server may not have written yet: "" when the file is not there.
std::string logTailIfAny(const std::string &path, int lines = 12);
// How a child process ended, from its waitpid status ("exited with status 1", "killed by signal
// 9"), for the same messages.
std::string describeWaitStatus(int status);

// Every thread's stack of a process (gdb, at most 20 s), for the message of a test that found it
// hung: it shows where the process waits.
std::string threadStacks(pid_t pid);
// Writes every thread's stack of this process to fd; nothing under an emulator, where they would
// be the emulator's.
void writeOwnStacks(int fd);

// A test that has not ended after seconds prints every thread's stack of its own process (on
// the standard error the test had when the watch began, so a capture does not swallow it) and
// aborts, before CTest's timeout would end it without a word of where it hung.
class HangWatch {
public:
    HangWatch(double seconds, std::string what);
    ~HangWatch();
    HangWatch(const HangWatch &) = delete;
    HangWatch &operator=(const HangWatch &) = delete;

private:
    void run();
    const double seconds_;
    const std::string what_;
    const int fd_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Initialises GStreamer and registers the test elements (safe to call more than once).
void testElementsInit(void);

// Chooses fakesink outputs for audio and video, synchronised to the clock or not.
void useFakeSinks(bool sync);

// Whether the test runs under an emulator (APCORE_TARGET_EMULATOR, set by scripts/qemu-armhf).
bool underEmulation(void);

// apInit's first line for the GStreamer this process runs on, without its newline:
// "This program is linked against GStreamer 1.22.0 " on Debian 12, the version gst_version()
// reports on any other (the library and ap-play load the same libgstreamer as the test).
std::string gstBanner(void);

// The gate's timeout (apInit) for a playback a test expects to become ready: seconds natively.
// Under an emulator (APCORE_TARGET_EMULATOR, set by scripts/qemu-armhf) a start takes several
// times as long as on the machine itself (the first apPlay of an H.264 file about 1.2 s of a 2 s
// gate on an idle machine) and varies with the machine's load, so there it is three times as
// long. Never for a gate whose expiry a test measures.
int readyTimeout(int seconds);

// Ends whatever playback runs and waits for its teardown (through apInit, which waits for the
// previous playback thread), leaving a fresh pipeline and the given timeout.
void finishPlayback(int timeoutSeconds = 1);
