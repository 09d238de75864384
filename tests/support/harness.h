// Small helpers shared by the library's tests.
#pragma once

#include <atomic>
#include <functional>
#include <string>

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

// Initialises GStreamer and registers the test elements (safe to call more than once).
void testElementsInit(void);

// Chooses fakesink outputs for audio and video, synchronised to the clock or not.
void useFakeSinks(bool sync);

// Ends whatever playback runs and waits for its teardown (through apInit, which waits for the
// previous playback thread), leaving a fresh pipeline and the given timeout.
void finishPlayback(int timeoutSeconds = 1);
