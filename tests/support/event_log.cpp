/*
 * Turns the library's C callbacks into a growing list of self-contained records that test code can
 * query, wait on or print. Each event enters through the static callback, which appends a copy
 * under lock_ and wakes the waiters. The readers take the same lock, so they can run on other
 * threads while events arrive. The name functions at the end serve describe().
 */
#include "support/event_log.h"

#include <sstream>

EventLog::EventLog() : start_(std::chrono::steady_clock::now()) {
    // Registered in the body, once every member is initialised, because an event may arrive at
    // once; this comes back as user.
    apSetEventCallback(&EventLog::callback, this);
}

EventLog::~EventLog() { apSetEventCallback(nullptr, nullptr); }

void EventLog::callback(const ApEvent *event, void *user) {
    auto *self = static_cast<EventLog *>(user);
    // Runs without lock_ held, so the hook may call events() or count(); it won't find the current
    // event there yet.
    if (self->onEvent) self->onEvent(*event);
    RecordedEvent r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - self->start_).count();
    r.kind = event->kind;
    r.playback = event->playback;
    r.state = event->state;
    r.percent = event->percent;
    r.endReason = event->endReason;
    r.eventSeconds = event->seconds;
    r.thread = pthread_self();
    if (event->error != nullptr) {
        r.hasError = true;
        // Copies only the pointers inside the error, hence the separate string copies that follow.
        r.errorFields = *event->error;
        r.domain = event->error->domain;
        r.message = event->error->message;
        r.debug = event->error->debug;
        r.source = event->error->source;
        r.missing = event->error->missing;
    }
    {
        std::lock_guard<std::mutex> guard(self->lock_);
        self->events_.push_back(r);
    }
    // Wakes every waiter, since each may have a different predicate.
    self->changed_.notify_all();
}

std::vector<RecordedEvent> EventLog::events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

// pred runs with lock_ held, so it must not call events(), count() or describe(). With from = 3
// and five events recorded, it tests indexes 3 and 4, then sleeps until index 5 arrives.
bool EventLog::waitFor(const std::function<bool(const RecordedEvent &)> &pred, double seconds,
                       size_t from) const {
    std::unique_lock<std::mutex> lock(lock_);
    size_t seen = from;
    // A fixed deadline, so unrelated events don't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
    for (;;) {
        for (; seen < events_.size(); ++seen) {
            if (pred(events_[seen])) return true;
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // An event can be added between the timeout and retaking the lock, so the rest is
            // scanned once more.
            for (; seen < events_.size(); ++seen) {
                if (pred(events_[seen])) return true;
            }
            return false;
        }
    }
}

int EventLog::count(int kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const RecordedEvent &e : events_) n += e.kind == kind ? 1 : 0;
    return n;
}

const char *eventKindName(int kind) {
    switch (kind) {
    case AP_EVENT_STATE: return "STATE";
    case AP_EVENT_BUFFERING: return "BUFFERING";
    case AP_EVENT_ERROR: return "ERROR";
    case AP_EVENT_END: return "END";
    case AP_EVENT_TAGS: return "TAGS";
    case AP_EVENT_DURATION: return "DURATION";
    case AP_EVENT_SEEK_DONE: return "SEEK_DONE";
    case AP_EVENT_TRACKS: return "TRACKS";
    case AP_EVENT_ABANDONED: return "ABANDONED";
    default: return "?";
    }
}

const char *stateName(int state) {
    static const char *const kNames[] = {"idle", "starting", "playing", "paused", "buffering", "ended"};
    // The bound must match the table: 5 gives "ended", 6 gives "?".
    return state >= 0 && state <= 5 ? kNames[state] : "?";
}

const char *categoryName(int category) {
    static const char *const kNames[] = {"none", "not-found", "refused", "unresolvable", "reset",
                                         "timeout", "certificate", "no-decoder", "damaged",
                                         "output-device", "other"};
    return category >= 0 && category <= 10 ? kNames[category] : "?";
}

std::string EventLog::describe() const {
    std::ostringstream out;
    // Iterates over a copy, so lock_ is free during formatting. A state event might read "1.5 #2
    // STATE playing".
    for (const RecordedEvent &e : events()) {
        out << "  " << e.seconds << " #" << e.playback << " " << eventKindName(e.kind);
        if (e.kind == AP_EVENT_STATE) out << " " << stateName(e.state);
        if (e.kind == AP_EVENT_BUFFERING) out << " " << e.percent << "%";
        if (e.kind == AP_EVENT_END) out << " reason " << e.endReason;
        if (e.kind == AP_EVENT_DURATION || e.kind == AP_EVENT_SEEK_DONE) out << " " << e.eventSeconds;
        if (e.hasError) {
            out << " [" << categoryName(e.errorFields.category) << " " << e.domain << ":"
                << e.errorFields.code << " " << e.source << ": " << e.message << " | " << e.missing
                << "]";
        }
        out << "\n";
    }
    return out.str();
}
