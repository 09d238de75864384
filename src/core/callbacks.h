// The calls of one host callback in progress (the event callback, the log callback), so that the
// call that replaces the callback can wait until no other thread runs the one it replaced.
//
// The owner keeps the callback and its user pointer under a lock of its own. A call reads them
// and calls begin_locked() under that lock, then makes the call through run() without it. The
// call that stores a new callback then calls waitForOthers() with the lock still held: it waits
// until no thread but its own runs the callback (the calls running on its own thread, when it is
// called from inside the callback, cannot be waited for; they finish as it returns to them).
#pragma once

#include <condition_variable>
#include <mutex>

// Tag tells the callbacks apart: each has its own count of the calls running on a thread.
template <typename Tag>
class CallbackCalls {
public:
    // Under the owner's lock: a call of the callback read there is about to be made.
    void begin_locked() { ++running_; }

    // Makes the call begun with begin_locked(), not holding lock, then counts it done under lock.
    template <typename Call>
    void run(std::mutex &lock, Call call) {
        ++depth_;
        call();
        --depth_;
        {
            std::lock_guard<std::mutex> guard(lock);
            --running_;
        }
        idle_.notify_all();
    }

    // With the owner's lock held in lock: waits until no other thread runs the callback.
    void waitForOthers(std::unique_lock<std::mutex> &lock) {
        const int own = depth_;
        idle_.wait(lock, [this, own] { return running_ <= own; });
    }

private:
    int running_ = 0;  // guarded by the owner's lock
    std::condition_variable idle_;
    static thread_local int depth_;  // calls running on this thread (nested)
};

template <typename Tag>
thread_local int CallbackCalls<Tag>::depth_ = 0;
