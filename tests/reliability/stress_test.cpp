// Two host threads issue random sequences of the control and query calls against running
// playbacks: pauses, seeks, rate changes (reverse too), queries, property and flag calls, with the
// media reaching its end in the middle. Within the host rules: the threads call only between a
// start barrier (after apPlay) and a stop barrier (before apStop), and they stop issuing calls as
// soon as onPlaybackEnd reports the end of the stream. A host cannot see the end coming: a call
// already on its way when the stream ends races the library's own apStop and the teardown, and
// the library holds its own pipeline reference per call so that such a call fails cleanly. Checked per cycle: every
// result is one the header documents, every line on standard error is one of the library's, the
// playback tears down ("Free resources") once; overall no crash, no hang (watchdog), no sanitizer
// report.
//
// The end-of-stream callback queries back (apIsPlaying, apGetPosition) as the header allows.
//
// Environment: APCORE_STRESS_SECONDS, the time per test case (default 25, or 12 in sanitizer
// builds); APCORE_STRESS_SEED, the seed to replay (the call sequences are the same, the thread
// interleaving is not). The seed and the figures are printed on standard output.
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/media.h"
#include "visible_reports.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define APCORE_STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define APCORE_STRESS_SANITIZED 1
#endif
#endif
#ifndef APCORE_STRESS_SANITIZED
#define APCORE_STRESS_SANITIZED 0
#endif

namespace {

constexpr int kTimeout = 1;          // the gate's timeout, seconds
constexpr int kThreads = 2;          // host threads issuing calls
constexpr double kNoAnswer = 0.0;    // a query that got no answer within the timeout
constexpr double kUnknown = -1e-9;   // the pipeline answered "unknown"
constexpr double kGateFailed = -1.0;

double envSeconds(const char *name, double fallback) {
    const char *text = g_getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const double value = std::atof(text);
    return value > 0.0 ? value : fallback;
}

uint64_t chooseSeed() {
    const char *text = g_getenv("APCORE_STRESS_SEED");
    if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 10);
    return (static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
}

// One media of a cycle.
struct Media {
    std::string uri;
    double duration;     // seconds; < 0: the pipeline answers "unknown"
    bool reverse;        // plays in reverse (WAV and the test source refuse)
};

// The calls the host threads make.
enum Op {
    kPause, kResume, kIsPlaying, kDuration, kPosition, kAVDiff, kSeek, kSeekNearEnd, kRate,
    kRateZero, kPropertySync, kPropertySilent, kPropertyMissing, kFlags, kFlagsInvalid, kOpCount
};
const char *const kOpNames[kOpCount] = {
    "apPause(0)", "apPause(1)", "apIsPlaying", "apGetDuration", "apGetPosition", "apGetAVDiff",
    "apSeek", "apSeek(near end)", "apRate", "apRate(0)", "apSet*PropertyBoolean(sync)",
    "apSet*PropertyBoolean(silent)", "apSet*PropertyBoolean(missing)", "apSetPBFlags",
    "apSetPBFlags(invalid)"};
const int kOpWeights[kOpCount] = {6, 8, 10, 10, 14, 4, 8, 3, 8, 1, 2, 2, 1, 2, 1};

// The lines the library may write on standard error during these calls.
const char *const kKnownErrors[] = {
    "Pause error.",
    "Query duration error.",
    "Query position error.",
    "Seek error.",
    "Rate error.",
    "Stop error.",
    "Please set up audio\\video-sink.",
    "Playbin2 could not be created.",
    "The audio output element has no writable boolean property 'no-such-property'.",
    "The video output element has no writable boolean property 'no-such-property'.",
    "The pipeline flags 0xffffffff name undefined bits.",
};

// Figures over a whole test case.
struct Figures {
    std::atomic<long> calls[kOpCount] = {};
    std::atomic<long> failed[kOpCount] = {};
    std::atomic<long> eosCallbacks{0};
    std::atomic<long> gateCallbacks{0};  // on a host thread: a gate timed out
    std::atomic<long> callsAfterEnd{0};  // calls in flight when the end was reported
    long cycles = 0;
    long endedByStream = 0;
    long stoppedByHost = 0;
};

// What one cycle shares between the host threads and the callback.
struct Cycle {
    Media media;
    std::atomic<bool> ending{false};  // onPlaybackEnd reported the end of the stream
    std::atomic<bool> stop{false};    // the main thread's stop request
    std::atomic<int> eosCallbacks{0};
    std::mutex problemsLock;
    std::vector<std::string> problems;
    void problem(const std::string &text) {
        std::lock_guard<std::mutex> guard(problemsLock);
        if (problems.size() < 20) problems.push_back(text);
    }
};

std::atomic<Cycle *> currentCycle{nullptr};
Figures *figures = nullptr;
thread_local bool hostThread = false;
thread_local int callbackDepth = 0;

bool documentedQuery(double value, double duration, double slack) {
    if (value == kGateFailed || value == kNoAnswer || value == kUnknown) return true;
    if (duration < 0.0) return value >= 0.0;  // unknown duration: any position
    return value >= 0.0 && value <= duration + slack;
}

// onPlaybackEnd. On the playback thread it reports the end of the stream; on a host thread a gate
// timed out. At the end of stream it queries back, as a host may.
void onPlaybackEnd(void) {
    Cycle *cycle = currentCycle.load();
    if (hostThread) {
        if (figures != nullptr) figures->gateCallbacks.fetch_add(1);
        (void)apIsPlaying();
        return;
    }
    if (cycle == nullptr) return;
    cycle->ending.store(true);
    cycle->eosCallbacks.fetch_add(1);
    if (figures != nullptr) figures->eosCallbacks.fetch_add(1);
    // A nested gate failure calls this again on the same thread: query back only once.
    if (callbackDepth++ == 0) {
        const int flag = apIsPlaying();
        const double position = apGetPosition();
        if (flag != 0 && flag != 1) cycle->problem("apIsPlaying() in the callback: " +
                                                   std::to_string(flag));
        if (!documentedQuery(position, cycle->media.duration, 0.5)) {
            cycle->problem("apGetPosition() in the callback: " + std::to_string(position));
        }
    }
    --callbackDepth;
}
const ApCallbacks kCallbacks = {onPlaybackEnd};

// A start barrier for the host threads and the main thread.
class Barrier {
public:
    explicit Barrier(int parties) : parties_(parties) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(lock_);
        const int generation = generation_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++generation_;
            wake_.notify_all();
            return;
        }
        wake_.wait(lock, [&] { return generation != generation_; });
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    int parties_;
    int arrived_ = 0;
    int generation_ = 0;
};

// Aborts the process when the test case makes no progress: a hang inside the library shows up
// as a report with the seed and the cycle, on the standard error the test started with.
class Watchdog {
public:
    Watchdog(int fd, uint64_t seed, double seconds) : fd_(fd), seed_(seed), limit_(seconds) {
        thread_ = std::thread([this] { run(); });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void beat(long cycle) {
        std::lock_guard<std::mutex> guard(lock_);
        cycle_ = cycle;
        last_ = std::chrono::steady_clock::now();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(lock_);
        last_ = std::chrono::steady_clock::now();
        while (!done_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            const double idle =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - last_).count();
            if (!done_ && idle > limit_) {
                dprintf(fd_, "stress: no progress for %.0f s in cycle %ld (seed %" PRIu64
                             "): hang\n", idle, cycle_, seed_);
                writeOwnStacks(fd_);
                abort();
            }
        }
    }
    int fd_;
    uint64_t seed_;
    double limit_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    long cycle_ = 0;
    std::chrono::steady_clock::time_point last_;
    std::thread thread_;
};

int pickOp(std::mt19937_64 &rng) {
    thread_local std::discrete_distribution<int> pick(std::begin(kOpWeights), std::end(kOpWeights));
    return pick(rng);
}

// One call, its result checked against the header.
void issue(int op, std::mt19937_64 &rng, Cycle &cycle) {
    const Media &media = cycle.media;
    const double length = media.duration > 0.0 ? media.duration : 1.5;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    bool failed = false;
    auto expectInt = [&](int got, bool canFail, const char *what) {
        failed = got == -1;
        if (got != 0 && !(canFail && got == -1)) {
            cycle.problem(std::string(what) + " returned " + std::to_string(got));
        }
    };
    switch (op) {
    case kPause: expectInt(apPause(0), true, "apPause(0)"); break;
    case kResume: expectInt(apPause(1), true, "apPause(1)"); break;
    case kIsPlaying: {
        const int flag = apIsPlaying();
        if (flag != 0 && flag != 1) cycle.problem("apIsPlaying() " + std::to_string(flag));
        break;
    }
    case kDuration: {
        const double value = apGetDuration();
        failed = value == kGateFailed;
        const bool exact = media.duration < 0.0 ? value == kUnknown
                                                : std::fabs(value - media.duration) < 0.01;
        if (!exact && value != kGateFailed && value != kNoAnswer) {
            cycle.problem("apGetDuration() " + std::to_string(value));
        }
        break;
    }
    case kPosition: {
        const double value = apGetPosition();
        failed = value == kGateFailed;
        if (!documentedQuery(value, media.duration, 0.5)) {
            cycle.problem("apGetPosition() " + std::to_string(value));
        }
        break;
    }
    case kAVDiff:
        if (apGetAVDiff() != 0) cycle.problem("apGetAVDiff() not 0");
        break;
    case kSeek: expectInt(apSeek(-0.5 + unit(rng) * (length + 1.0)), true, "apSeek"); break;
    case kSeekNearEnd: expectInt(apSeek(length * (0.85 + 0.14 * unit(rng))), true, "apSeek"); break;
    case kRate: {
        static const double kRates[] = {0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 4.0, -1.0, -2.0, -4.0};
        const double rate = kRates[static_cast<size_t>(rng() % (sizeof kRates / sizeof *kRates))];
        expectInt(apRate(rate), true, "apRate");
        break;
    }
    case kRateZero: {
        const int got = apRate(0.0);
        failed = true;
        if (got != -1) cycle.problem("apRate(0) returned " + std::to_string(got));
        break;
    }
    case kPropertySync:
    case kPropertySilent: {
        const char *name = op == kPropertySync ? "sync" : "silent";
        // Mostly in real time; now and then unsynchronised, which races to the end.
        const int value = op == kPropertySync ? (unit(rng) < 0.8 ? 1 : 0) : 1;
        const bool audio = (rng() & 1U) != 0;
        const int got = audio ? apSetASPropertyBoolean(name, value)
                              : apSetVSPropertyBoolean(name, value);
        // The outputs are released at the teardown: only a call racing the end may miss them.
        expectInt(got, cycle.ending.load(), "a property call");
        break;
    }
    case kPropertyMissing: {
        const bool audio = (rng() & 1U) != 0;
        const int got = audio ? apSetASPropertyBoolean("no-such-property", 1)
                              : apSetVSPropertyBoolean("no-such-property", 1);
        failed = true;
        if (got != -1) cycle.problem("a missing property was set: " + std::to_string(got));
        break;
    }
    case kFlags:
        // The flags the pipeline already has (apInit's: GStreamer's defaults less soft-volume):
        // a real property store with nothing to reconfigure. A change during a playback is not
        // made: it can deadlock GStreamer 1.22's playbin (see apSetPBFlags in the header).
        expectInt(apSetPBFlags(0x607), cycle.ending.load(), "apSetPBFlags(0x607)");
        break;
    case kFlagsInvalid: {
        const int got = apSetPBFlags(-1);
        failed = true;
        if (got != -1) cycle.problem("apSetPBFlags(-1) returned " + std::to_string(got));
        break;
    }
    default: break;
    }
    figures->calls[op].fetch_add(1);
    if (failed) figures->failed[op].fetch_add(1);
}

void hostThreadBody(uint64_t seed, Cycle &cycle, Barrier &start, long opsLimit) {
    hostThread = true;
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pause(0, 3000);
    start.arriveAndWait();
    for (long n = 0; n < opsLimit; ++n) {
        const int op = pickOp(rng);
        // The host rule: nothing new once the end of the stream was reported.
        if (cycle.stop.load() || cycle.ending.load()) break;
        issue(op, rng, cycle);
        if (cycle.ending.load()) figures->callsAfterEnd.fetch_add(1);
        if ((rng() & 3U) == 0) std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
    }
}

bool knownError(const std::string &line) {
    for (const char *known : kKnownErrors) {
        if (line == known) return true;
    }
    return false;
}

struct CaseSettings {
    const char *name;
    std::vector<Media> media;
    double cycleSecondsMin;  // how long the threads may call before the host stops the playback
    double cycleSecondsMax;
    double startMax;         // the largest start fraction
};

void runCase(const CaseSettings &settings) {
    keepReportsVisible();
    testElementsInit();
    const double budget =
        envSeconds("APCORE_STRESS_SECONDS", APCORE_STRESS_SANITIZED ? 12.0 : 25.0);
    const long opsLimit = APCORE_STRESS_SANITIZED ? 2000 : 20000;  // per thread and cycle
    const uint64_t seed = chooseSeed();
    std::printf("stress %s: seed %" PRIu64 " (replay with APCORE_STRESS_SEED=%" PRIu64
                "), %.0f s\n", settings.name, seed, seed, budget);
    std::fflush(stdout);

    Figures all;
    figures = &all;
    Watchdog watchdog(originalStderr(), seed, 30.0);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::string> problems;
    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };

    while (elapsed() < budget && problems.size() < 20) {
        Cycle cycle;
        cycle.media = settings.media[static_cast<size_t>(rng() % settings.media.size())];
        const double start = unit(rng) * settings.startMax;
        // Cycles take turns: the host stops the playback early; the host lets it run to its end;
        // the host stops it at a random moment, if it has not ended by then.
        const int kind = static_cast<int>(all.cycles % 3);
        const double callSeconds =
            kind == 0 ? 0.1 * unit(rng)
            : kind == 1 ? settings.cycleSecondsMax
                        : settings.cycleSecondsMin +
                              unit(rng) * (settings.cycleSecondsMax - settings.cycleSecondsMin);
        uint64_t threadSeeds[kThreads];
        for (uint64_t &threadSeed : threadSeeds) threadSeed = rng();
        currentCycle.store(&cycle);
        hostThread = true;

        int played;
        int stopped = 0;
        bool hostStopped = false;
        std::string out;
        std::string err;
        {
            StdCapture capture;
            apInit(&kCallbacks, kTimeout);
            useFakeSinks(true);
            played = apPlay(cycle.media.uri.c_str(), start);
            if (played == 1) {
                Barrier barrier(kThreads + 1);
                std::vector<std::thread> threads;
                for (int i = 0; i < kThreads; ++i) {
                    threads.emplace_back(hostThreadBody, threadSeeds[i], std::ref(cycle),
                                         std::ref(barrier), opsLimit);
                }
                barrier.arriveAndWait();
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(callSeconds));
                while (!cycle.ending.load() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                cycle.stop.store(true);
                for (std::thread &t : threads) t.join();  // the stop barrier
                if (kind == 1 && !cycle.ending.load()) {
                    // Paused or slowed down by the threads: play on fast to the end.
                    (void)apPause(1);
                    (void)apRate(4.0);
                    waitUntil([&] { return cycle.ending.load(); }, 5.0);
                }
                if (!cycle.ending.load()) {
                    // No host call is in flight now. The stream may still end under this apStop:
                    // then it fails cleanly ("Stop error.").
                    hostStopped = true;
                    stopped = apStop();
                }
            }
            // Waits for the teardown; afterwards nothing of this playback runs.
            apInit(&kCallbacks, kTimeout);
            capture.stop();
            out = capture.out();
            err = capture.err();
        }
        currentCycle.store(nullptr);
        ++all.cycles;
        watchdog.beat(all.cycles);

        const std::string where = "cycle " + std::to_string(all.cycles) + " (" + cycle.media.uri +
                                  " from " + std::to_string(start) + "): ";
        // Also a playback that ended before the gate's first look counts as ready (1).
        if (played != 1) {
            problems.push_back(where + "apPlay returned " + std::to_string(played));
        } else if (cycle.ending.load()) {
            ++all.endedByStream;
        } else {
            ++all.stoppedByHost;
        }
        if (hostStopped && stopped != 0 && !cycle.ending.load()) {
            problems.push_back(where + "apStop returned " + std::to_string(stopped));
        }
        const int eos = countLines(out, "End-Of-Stream reached.");
        if (eos != (cycle.eosCallbacks.load() > 0 ? 1 : 0)) {
            problems.push_back(where + std::to_string(eos) + " end-of-stream lines, " +
                               std::to_string(cycle.eosCallbacks.load()) + " callbacks");
        }
        if (played == 1 && countLines(out, "Free resources") != 1) {
            problems.push_back(where + "\"Free resources\" " +
                               std::to_string(countLines(out, "Free resources")) + " times");
        }
        std::istringstream lines(err);
        std::string line;
        while (std::getline(lines, line)) {
            if (!knownError(line)) {
                problems.push_back(where + "unexpected line on standard error: " +
                                   line.substr(0, 300));
                break;
            }
        }
        for (const std::string &p : cycle.problems) problems.push_back(where + p);
    }
    figures = nullptr;

    long total = 0;
    long failedTotal = 0;
    std::ostringstream byOp;
    for (int op = 0; op < kOpCount; ++op) {
        total += all.calls[op].load();
        failedTotal += all.failed[op].load();
        byOp << "  " << kOpNames[op] << ": " << all.calls[op].load() << " (" << all.failed[op].load()
             << " -1)\n";
    }
    std::printf("stress %s: seed %" PRIu64 ", %.1f s, %ld cycles (%ld reached the end of stream, "
                "%ld stopped by the host), %ld calls (%ld failed as documented), %ld calls in "
                "flight at the end, %ld gate timeouts on host threads, %ld end-of-stream "
                "callbacks\n%s",
                settings.name, seed, elapsed(), all.cycles, all.endedByStream, all.stoppedByHost,
                total, failedTotal, all.callsAfterEnd.load(), all.gateCallbacks.load(),
                all.eosCallbacks.load(), byOp.str().c_str());
    std::fflush(stdout);

    for (const std::string &p : problems) ADD_FAILURE() << "seed " << seed << ", " << p;
    EXPECT_GT(all.cycles, 0);
    EXPECT_GT(all.endedByStream, 0) << "no cycle reached the end of the stream";
    EXPECT_GT(all.stoppedByHost, 0) << "no cycle was stopped by the host";
}

// 3 s files of every container the tests make, and the test source (1.5 s, and one that answers
// "unknown" for the duration): rates up to 4, seeks near the end and reverse play end many
// cycles by themselves; the host lets a cycle run for 0.5 to 5 s before it stops it.
TEST(Stress, RandomCallsAgainstPlaybacksThatEndInTheMiddle) {
    runCase({"media", {{mediaUri("t3.ogg"), 3.0, true},
                       {mediaUri("t3.webm"), 3.0, true},
                       {mediaUri("t3.wav"), 3.0, false},
                       {"aptest://?duration=1500", 1.5, false},
                       {"aptest://?duration=1500&unknown_dur=1", -1.0, false}},
             0.5, 5.0, 0.6});
}

// Short playbacks (0.3 to 0.8 s) that nearly always end under the threads' calls: the end of
// stream, its callback and the library's apStop race the calls in flight.
TEST(Stress, CallsRacingTheEndOfStream) {
    runCase({"short", {{"aptest://?duration=300", 0.3, false},
                       {"aptest://?duration=500", 0.5, false},
                       {"aptest://?duration=800", 0.8, false},
                       {"aptest://?duration=500&unknown_dur=1", -1.0, false}},
             0.2, 1.5, 0.2});
}

// Found by the stress test. Reverse play seeks with a stop (the position it began at); a later
// apSeek promises to play on forward at rate 1.0, so it must not keep that stop: a seek beyond it
// made GStreamer fail "gst_segment_do_seek: assertion 'start <= stop'" (a CRITICAL), and a seek
// before it played only up to it and then ended the stream.
class ReverseThenSeek : public ::testing::Test {
protected:
    void SetUp() override {
        keepReportsVisible();
        apInit(&kCountingCallbacks, kTimeout);
        useFakeSinks(true);
        ASSERT_EQ(apPlay(mediaUri("t10.ogg").c_str(), 0.5), 1);
        ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 5.0; }, 2.0));
        ASSERT_EQ(apRate(-1.0), 0);
        // Reverse play is under way: the position falls below where it began.
        ASSERT_TRUE(waitUntil(
            [] {
                const double position = apGetPosition();
                return position > 0.0 && position < 4.9;
            },
            2.0));
        endCalls.store(0);
    }
    void TearDown() override { finishPlayback(kTimeout); }
};

TEST_F(ReverseThenSeek, BeyondWhereReversePlayBegan) {
    ASSERT_EQ(apSeek(8.0), 0);
    EXPECT_TRUE(waitUntil([] { return apGetPosition() >= 8.0; }, 2.0));
    EXPECT_EQ(endCalls.load(), 0);
}

TEST_F(ReverseThenSeek, PlaysOnPastWhereReversePlayBegan) {
    ASSERT_EQ(apSeek(4.5), 0);
    EXPECT_TRUE(waitUntil([] { return apGetPosition() >= 5.5; }, 3.0))
        << "the playback stopped where reverse play had begun";
    EXPECT_EQ(endCalls.load(), 0) << "the stream ended early";
}

}  // namespace
