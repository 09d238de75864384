// A recorder of the library's events for the tests: registers itself as the event callback and
// keeps a copy of every event (strings included), with the time it came and the thread it came on.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "apcore.h"

struct RecordedEvent {
    double seconds = 0;  // since the recorder started
    int kind = 0;
    uint64_t playback = 0;
    int state = 0;
    int percent = 0;
    int endReason = 0;
    double eventSeconds = 0;
    bool hasError = false;
    ApError errorFields{};  // pointers not valid: use the strings below
    std::string domain, message, debug, source, missing;
    int trackType = -1;                // AP_EVENT_CURRENT_TRACK
    int track = -2;
    std::vector<std::string> changed;  // AP_EVENT_TAGS: the names it gives
    int trackCounts[3] = {-1, -1, -1}; // AP_EVENT_TRACKS: apGetTrackCount of each type then
    pthread_t thread{};
};

class EventLog {
public:
    EventLog();   // registers
    ~EventLog();  // unregisters
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    std::vector<RecordedEvent> events() const;
    // Waits until an event satisfying pred has been recorded (at index from or later), up to
    // seconds.
    bool waitFor(const std::function<bool(const RecordedEvent &)> &pred, double seconds,
                 size_t from = 0) const;
    bool waitForEnd(double seconds) const {
        return waitFor([](const RecordedEvent &e) { return e.kind == AP_EVENT_END; }, seconds);
    }
    int count(int kind) const;
    // One line per event, for failure messages.
    std::string describe() const;
    // Called from inside the callback with each event, before it is recorded (may be empty).
    std::function<void(const ApEvent &)> onEvent;

    static void callback(const ApEvent *event, void *self);

private:
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

const char *eventKindName(int kind);
const char *stateName(int state);
const char *categoryName(int category);
