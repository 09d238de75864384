// Network faults: the lines each one prints, the playback ended ("Free resources"), the gated
// calls afterwards failing cleanly within the timeout, the next apInit and apPlay working, and
// nothing leaked over twenty faulted playbacks in one process.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "apcore.h"
#include "support/census.h"
#include "network_support.h"
#include "servers.h"
#include "support/harness.h"

namespace {

// GStreamer reads GST_TRACERS once, in gst_init: this runs before main.
const bool kLeaksTracerRequested = requestLeaksTracer();

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// souphttpsrc's own first error line for each fault, on libsoup 2.4 (which the library has it
// use, src/compat/soup.cpp): every fault names its cause. (On libsoup 3 only the 404 does; the
// others end the stream with basesrc's generic "Internal data stream error.")
constexpr const char *kNotFound = "Error received from element source: Not Found\n";
constexpr const char *kCannotConnect =
    "Error received from element source: Could not establish connection to server.\n";
constexpr const char *kCannotResolve =
    "Error received from element source: Could not resolve server name.\n";
constexpr const char *kBadData = "Error received from element source: Server sent bad data.\n";
constexpr const char *kStreamError =
    "Error received from element source: Internal data stream error.\n";

enum class Fault { NotFound, Refused, UnresolvableHost, HeadersCut };

struct PrerollFault {
    const char *name;
    Fault fault;
    const char *firstLine;
};

void PrintTo(const PrerollFault &c, std::ostream *os) { *os << c.name; }

const PrerollFault kPrerollFaults[] = {
    {"NotFound", Fault::NotFound, kNotFound},
    {"ConnectionRefused", Fault::Refused, kCannotConnect},
    {"UnresolvableHost", Fault::UnresolvableHost, kCannotResolve},
    {"HeadersCut", Fault::HeadersCut, kBadData},
};

// The servers of every fault; the URI of one.
struct FaultServers {
    Lighttpd http;
    HalfHeaderServer half;
    std::string uri(Fault fault) {
        switch (fault) {
        case Fault::NotFound: return http.url("missing.wav");
        case Fault::Refused: return "http://127.0.0.1:" + std::to_string(freePort()) + "/n6.wav";
        // The reserved top-level name: resolution fails on this machine, no server is asked.
        case Fault::UnresolvableHost: return "http://apcore-network-test.invalid/n6.wav";
        case Fault::HeadersCut: return half.url("n6.wav");
        }
        return "";
    }
};

class Faults : public NetworkTest {
protected:
    // After a fault: every gated call fails with its own line within the timeout, and the next
    // playback (after apInit) plays.
    void expectGatedCallsFailAndNextPlayWorks(Lighttpd &server) {
        const auto start = std::chrono::steady_clock::now();
        StdCapture after;
        EXPECT_EQ(apGetPosition(), -1.0);
        EXPECT_EQ(apGetDuration(), -1.0);
        EXPECT_EQ(apSeek(1.0), -1);
        EXPECT_EQ(apPause(1), -1);
        EXPECT_EQ(apStop(), -1);
        const double seconds = secondsSince(start);
        after.stop();
        EXPECT_EQ(after.err(),
                  "Query position error.\nQuery duration error.\nSeek error.\nPause error.\n"
                  "Stop error.\n");
        // Five calls, each within the gate's timeout.
        EXPECT_LE(seconds, 5 * (networkGate() + 0.5));

        apInit(&kCountingCallbacks, networkGate());
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        EXPECT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
        EXPECT_GT(apGetDuration(), 5.9);
        EXPECT_EQ(apStop(), 0);
    }
};

class PrerollFaults : public Faults, public testing::WithParamInterface<PrerollFault> {};

// A fault before the first preroll: apPlay fails (0, onPlaybackEnd called) within the timeout.
TEST_P(PrerollFaults, EndThePlaybackWithTheSourcesLine) {
    const PrerollFault &c = GetParam();
    FaultServers servers;
    ASSERT_TRUE(servers.http.ok());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(apPlay(servers.uri(c.fault).c_str(), 0.0), 0);
    EXPECT_LE(secondsSince(start), networkGate() + 0.5);
    EXPECT_GE(endCalls.load(), 1);
    ASSERT_TRUE(waitForEnd(networkGate()));
    const std::string err = capture_->err();
    EXPECT_EQ(err.compare(0, std::string(c.firstLine).size(), c.firstLine), 0) << err;
    EXPECT_NE(err.find("\nDebugging information: "), std::string::npos) << err;
    EXPECT_EQ(capture_->out().find("End-Of-Stream reached."), std::string::npos);
    if (c.fault == Fault::HeadersCut) {
        EXPECT_GE(servers.half.connections(), 1);
    }
    expectGatedCallsFailAndNextPlayWorks(servers.http);
}

INSTANTIATE_TEST_SUITE_P(Http, PrerollFaults, testing::ValuesIn(kPrerollFaults),
                         [](const testing::TestParamInfo<PrerollFault> &param) {
                             return std::string(param.param.name);
                         });

// Starts n6.wav from a server throttled to 150 kB/s (the download cannot finish before the
// fault) and waits until it plays.
bool startThrottledAndPlaying(Lighttpd &server) {
    if (!server.ok() || apPlay(server.url("n6.wav").c_str(), 0.0) != 1) return false;
    return waitUntil([] { return apGetPosition() > 0.2; }, 8.0);
}

// The server killed mid-stream: the stream ends within about a second, with the refused
// reconnection's line or, when the cut lands in a read (1 run in 3 on two cores), with basesrc's
// generic one.
TEST_F(Faults, ServerKilledMidStreamEndsThePlayback) {
    auto server = std::make_unique<Lighttpd>(150);
    ASSERT_TRUE(startThrottledAndPlaying(*server));
    const auto killedAt = std::chrono::steady_clock::now();
    server->process().kill();
    ASSERT_TRUE(waitForEnd(10.0));
    const double endedAfter = secondsSince(killedAt);
    const std::string err = capture_->err();
    EXPECT_TRUE(err.compare(0, std::string(kCannotConnect).size(), kCannotConnect) == 0 ||
                err.compare(0, std::string(kStreamError).size(), kStreamError) == 0)
        << err;
    EXPECT_EQ(capture_->out().find("End-Of-Stream reached."), std::string::npos);
    RecordProperty("endedAfterMilliseconds", static_cast<int>(endedAfter * 1000));
    Lighttpd next;
    ASSERT_TRUE(next.ok());
    expectGatedCallsFailAndNextPlayWorks(next);
}

// A server stalled (SIGSTOP) and resumed: the playback waits in buffering and plays on to its
// end, with no error.
TEST_F(Faults, ServerStalledAndResumedPlaysOn) {
    Lighttpd server(150);
    ASSERT_TRUE(startThrottledAndPlaying(server));
    server.process().pause();
    // The queue plays out what it holds, then the playback waits for the server.
    const bool waiting = waitUntil(
        [] {
            const double before = apGetPosition();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return std::abs(apGetPosition() - before) < 0.01;
        },
        8.0);
    EXPECT_TRUE(waiting) << "the position kept moving while the server stalled";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.process().resume();
    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 15.0));
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(capture_->err(), "");
    EXPECT_EQ(endCalls.load(), 1);
}

// A stalled server does not hold the host: apStop during the stall ends the playback at once.
// (Left alone, the playback ends by itself about 29 s after the stall began: souphttpsrc's
// 15 s timeout and one retry; see docs/network.md.)
TEST_F(Faults, StopDuringAStallEndsThePlayback) {
    Lighttpd server(150);
    ASSERT_TRUE(startThrottledAndPlaying(server));
    server.process().pause();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
    finishPlayback(networkGate());
    EXPECT_LT(secondsSince(start), 3.0);
    server.process().resume();
}

// A truncated file (a WAV header announcing 6 s, 40 kB of data) plays to its cut and ends.
TEST_F(Faults, TruncatedFilePlaysToItsCut) {
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url("cut.wav").c_str(), 0.0), 1);
    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 4.0));
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(capture_->err(), "");
}

// Twenty faulted playbacks in one process (the preroll faults in turn, and a server killed
// mid-stream): descriptors, threads and live GStreamer objects are the same afterwards.
TEST_F(Faults, TwentyFaultedPlaybacksLeakNothing) {
    ASSERT_TRUE(kLeaksTracerRequested);
    GstTracer *tracer = leaksTracer();
    ASSERT_NE(tracer, nullptr) << "GST_TRACERS=leaks did not activate the leaks tracer";
    capture_->stop();
    FaultServers servers;
    ASSERT_TRUE(servers.http.ok());
    const Fault kinds[] = {Fault::NotFound, Fault::Refused, Fault::UnresolvableHost,
                           Fault::HeadersCut};
    auto faultedPlayback = [&](int i) {
        StdCapture quiet;
        apInit(&kCountingCallbacks, 1);
        apSetAudioSink("aptestsink");
        apSetVedioSink("fakesink");
        if (i % 5 == 4) {
            Lighttpd doomed(150);
            if (apPlay(doomed.url("n6.wav").c_str(), 0.0) == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                doomed.process().kill();
            }
            waitUntil([&] { return quiet.out().find("Free resources") != std::string::npos; },
                      10.0);
        } else {
            apPlay(servers.uri(kinds[i % 5]).c_str(), 0.0);
        }
        finishPlayback(1);
        quiet.stop();
        return quiet.out().find("Free resources") != std::string::npos;
    };
    // The first round loads the plugins and makes GStreamer's one-time objects.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(faultedPlayback(i)) << "warm-up " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Census fdsBefore = openDescriptors();
    const int threadsBefore = threadCount();
    g_signal_emit_by_name(tracer, "activity-start-tracking");
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(faultedPlayback(i)) << "playback " << i;
    // GStreamer's own threads may hold a last reference for a moment after the teardown.
    waitUntil([&] { return objectChangesSinceCheckpoint(tracer).empty(); }, 2.0);
    // GLib's shared thread pools (the resolver's, GStreamer's task pool) keep an idle thread
    // or two for a while and reuse them: a thread per playback would show as twenty.
    waitUntil([&] { return threadCount() <= threadsBefore; }, 2.0);
    const Census fdsAfter = openDescriptors();
    const int threadsAfter = threadCount();
    const std::string objects = difference({}, objectChangesSinceCheckpoint(tracer));
    g_signal_emit_by_name(tracer, "activity-stop-tracking");
    EXPECT_EQ(total(fdsAfter), total(fdsBefore)) << difference(fdsBefore, fdsAfter);
    EXPECT_LE(threadsAfter, threadsBefore + 2);
    EXPECT_EQ(objects, "") << "live GStreamer objects changed over 20 faulted playbacks";
    std::printf("20 faulted playbacks: descriptors %d -> %d, threads %d -> %d, objects %s\n",
                total(fdsBefore), total(fdsAfter), threadsBefore, threadsAfter,
                objects.empty() ? "unchanged" : objects.c_str());
    gst_object_unref(tracer);
}

}  // namespace
