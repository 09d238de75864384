// Events against real servers: an Icecast radio's stream title changed mid-stream through the
// server's admin interface, the buffering of a throttled stream with the states around it, and
// every network fault with the end's reason and the error's category (docs/events.md).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"
#include "support/event_log.h"
#include "support/harness.h"

namespace {

std::string info(const char *name) {
    char buffer[256];
    const int n = apGetMediaInfo(name, buffer, sizeof buffer);
    if (n == -2) return "<unknown>";
    if (n < 0) return "<error>";
    return buffer;
}

class NetworkEvents : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        log_ = std::make_unique<EventLog>();
    }
    void TearDown() override {
        NetworkTest::TearDown();
        log_.reset();
    }
    // Exactly one END, the last event, with STATE ended right before it; and nothing comes
    // after it for a while.
    void expectOneEndLast() {
        ASSERT_TRUE(log_->waitForEnd(5.0)) << log_->describe();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<RecordedEvent> events = log_->events();
        EXPECT_EQ(log_->count(AP_EVENT_END), 1) << log_->describe();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.back().kind, AP_EVENT_END) << log_->describe();
        EXPECT_EQ(events[events.size() - 2].kind, AP_EVENT_STATE);
        EXPECT_EQ(events[events.size() - 2].state, AP_STATE_ENDED);
        EXPECT_EQ(apGetState(), AP_STATE_ENDED);
    }
    RecordedEvent end() const { return log_->events().back(); }
    std::unique_ptr<EventLog> log_;
};

// The radio's title from ICY metadata, and a new one set mid-stream: a TAGS event with it within
// a few seconds, and the pull call returns it.
TEST_F(NetworkEvents, IcecastStreamTitleChangesMidStream) {
    IcecastServer radio;
    ASSERT_TRUE(radio.ok());
    ASSERT_TRUE(radio.setStreamTitle("First Song"));
    ASSERT_EQ(apPlay(radio.url().c_str(), 0.0), 1);
    ASSERT_TRUE(waitUntil([] { return info("stream-title") == "First Song"; }, 6.0))
        << info("stream-title") << "\n" << log_->describe();
    EXPECT_EQ(info("title"), "First Song");
    EXPECT_EQ(info("audio-codec").find("MP3") != std::string::npos ||
                  info("audio-codec").find("MPEG") != std::string::npos,
              true) << info("audio-codec");

    const std::string next = "Second Song \xe2\x98\x85";
    const auto changedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(radio.setStreamTitle(next));
    ASSERT_TRUE(waitUntil([&] { return info("stream-title") == next; }, 10.0))
        << info("stream-title") << "\n" << log_->describe();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - changedAt).count();
    // The change came with a TAGS event.
    const std::vector<RecordedEvent> events = log_->events();
    ASSERT_FALSE(events.empty());
    bool tags = false;
    for (const RecordedEvent &e : events) tags = tags || e.kind == AP_EVENT_TAGS;
    EXPECT_TRUE(tags);
    EXPECT_LT(seconds, 8.0);  // measured: 4.0 s (ICY metadata every 2 s, then the queue)
    RecordProperty("titleChangeSeconds", std::to_string(seconds));
    std::printf("stream title changed after %.2f s\n", seconds);
    EXPECT_EQ(apGetState(), AP_STATE_PLAYING);
    ASSERT_EQ(apStop(), 0);
    expectOneEndLast();
    EXPECT_EQ(end().endReason, AP_END_STOPPED);
    // After the end the record still answers.
    EXPECT_EQ(info("stream-title"), next);
}

// The throttled stream: BUFFERING events rise to 100 % in order within each round, the state is
// buffering meanwhile and playing after; a host's pause during a stall stays paused through the
// full buffer.
TEST_F(NetworkEvents, ThrottledStreamBuffersInOrder) {
    Lighttpd server(100);
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
    // Wait for a stall after the start: the state goes to buffering.
    ASSERT_TRUE(log_->waitFor([](const RecordedEvent &e) {
        return e.kind == AP_EVENT_STATE && e.state == AP_STATE_BUFFERING && e.seconds > 0.5;
    }, 12.0)) << log_->describe();
    ASSERT_TRUE(waitUntil([] { return apGetBufferingPercent() < 100; }, 3.0));
    const size_t beforePause = log_->events().size();
    ASSERT_EQ(apPause(0), 0);
    const auto paused = [](const RecordedEvent &e) {
        return e.kind == AP_EVENT_STATE && e.state == AP_STATE_PAUSED;
    };
    ASSERT_TRUE(log_->waitFor(paused, 3.0, beforePause)) << log_->describe();
    // From the paused event on (the full buffer may come right after it, before this thread
    // looks at the log again).
    size_t pausedAt = beforePause;
    {
        const std::vector<RecordedEvent> events = log_->events();
        while (!paused(events[pausedAt])) ++pausedAt;
    }
    ASSERT_TRUE(log_->waitFor([](const RecordedEvent &e) {
        return e.kind == AP_EVENT_BUFFERING && e.percent == 100;
    }, 8.0, pausedAt)) << log_->describe();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(apGetState(), AP_STATE_PAUSED);
    EXPECT_EQ(apGetBufferingPercent(), 100);
    {
        const std::vector<RecordedEvent> events = log_->events();
        for (size_t i = pausedAt; i < events.size(); ++i) {
            EXPECT_FALSE(events[i].kind == AP_EVENT_STATE && events[i].state != AP_STATE_PAUSED)
                << "the host's pause did not hold\n" << log_->describe();
        }
    }
    ASSERT_EQ(apPause(1), 0);
    ASSERT_TRUE(log_->waitForEnd(20.0)) << log_->describe();
    expectOneEndLast();
    EXPECT_EQ(end().endReason, AP_END_EOS);

    // Each buffering round rises to 100 % without going back, with the state around it.
    const std::vector<RecordedEvent> events = log_->events();
    int last = -1;
    int rounds = 0;
    for (const RecordedEvent &e : events) {
        if (e.kind != AP_EVENT_BUFFERING) continue;
        if (last == 100 || last == -1) {
            if (e.percent < 100) ++rounds;
        } else {
            EXPECT_GE(e.percent, last) << "buffering went back\n" << log_->describe();
        }
        last = e.percent;
    }
    EXPECT_EQ(last, 100);
    EXPECT_GE(rounds, 2) << log_->describe();
    // Buffering, then playing right after its full buffer (outside the host's pause).
    bool sawBufferingThenPlaying = false;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        if (events[i].kind == AP_EVENT_STATE && events[i].state == AP_STATE_BUFFERING) {
            for (size_t j = i + 1; j < events.size(); ++j) {
                if (events[j].kind != AP_EVENT_STATE) continue;
                if (events[j].state == AP_STATE_PLAYING) sawBufferingThenPlaying = true;
                break;
            }
        }
    }
    EXPECT_TRUE(sawBufferingThenPlaying) << log_->describe();
    std::printf("%s", log_->describe().c_str());
}

enum class Fault { NotFound, Refused, UnresolvableHost, HeadersCut, Certificate };

// GStreamer's own error, which depends on the libsoup that souphttpsrc uses (the library makes
// it use 2.4 where that is installed: compat/soup.cpp).
struct GstError {
    const char *domain;
    int code;
    const char *message;
};

struct FaultCase {
    const char *name;
    Fault fault;
    int category;
    GstError soup3;
    GstError soup2;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

constexpr GstError kGenericStreamError = {"gst-stream-error-quark", GST_STREAM_ERROR_FAILED,
                                          "Internal data stream error."};

const FaultCase kPrerollFaults[] = {
    {"NotFound", Fault::NotFound, AP_ERROR_NOT_FOUND,
     {"gst-resource-error-quark", GST_RESOURCE_ERROR_NOT_FOUND, "Not Found"},
     {"gst-resource-error-quark", GST_RESOURCE_ERROR_NOT_FOUND, "Not Found"}},
    {"ConnectionRefused", Fault::Refused, AP_ERROR_NETWORK_REFUSED, kGenericStreamError,
     {"gst-resource-error-quark", GST_RESOURCE_ERROR_OPEN_READ,
      "Could not establish connection to server."}},
    {"UnresolvableHost", Fault::UnresolvableHost, AP_ERROR_NETWORK_UNRESOLVABLE,
     kGenericStreamError,
     {"gst-resource-error-quark", GST_RESOURCE_ERROR_NOT_FOUND, "Could not resolve server name."}},
    {"HeadersCut", Fault::HeadersCut, AP_ERROR_NETWORK_RESET, kGenericStreamError,
     {"gst-resource-error-quark", GST_RESOURCE_ERROR_READ, "Server sent bad data."}},
    {"SelfSignedCertificate", Fault::Certificate, AP_ERROR_SECURITY_CERTIFICATE,
     kGenericStreamError,
     {"gst-resource-error-quark", GST_RESOURCE_ERROR_OPEN_READ, "Secure connection setup failed."}},
};

// Whether souphttpsrc in this process runs on libsoup 2.4.
bool onLibsoup2() { return dlopen("libsoup-2.4.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr; }

class PrerollFaultEvents : public NetworkEvents, public testing::WithParamInterface<FaultCase> {
protected:
    void run(const FaultCase &c);
};

// The same with libsoup 3: loaded by the host before the first playback, it is the one
// souphttpsrc uses (the library then leaves it), and its errors are basesrc's generic one.
class PrerollFaultEventsOnLibsoup3 : public PrerollFaultEvents {
protected:
    void SetUp() override {
        soup3_ = dlopen("libsoup-3.0.so.0", RTLD_NOW | RTLD_GLOBAL);
        PrerollFaultEvents::SetUp();
    }
    void *soup3_ = nullptr;
};

// A fault before the first preroll: ERROR, then END with the same error; the category as
// docs/events.md says, GStreamer's own texts; the library's lines unchanged.
TEST_P(PrerollFaultEvents, EndWithTheirCategory) { run(GetParam()); }

TEST_P(PrerollFaultEventsOnLibsoup3, EndWithTheirCategory) {
    if (soup3_ == nullptr) GTEST_SKIP() << "libsoup 3 is not installed";
    run(GetParam());
    EXPECT_FALSE(onLibsoup2());
}

void PrerollFaultEvents::run(const FaultCase &c) {
    Lighttpd http;
    HalfHeaderServer half;
    std::unique_ptr<Lighttpd> https;
    ASSERT_TRUE(http.ok());
    std::string uri;
    switch (c.fault) {
    case Fault::NotFound: uri = http.url("missing.wav"); break;
    case Fault::Refused: uri = "http://127.0.0.1:" + std::to_string(freePort()) + "/n6.wav"; break;
    case Fault::UnresolvableHost: uri = "http://apcore-network-test.invalid/n6.wav"; break;
    case Fault::HeadersCut: uri = half.url("n6.wav"); break;
    case Fault::Certificate:
        https = std::make_unique<Lighttpd>(0, "", true);
        ASSERT_TRUE(https->ok());
        uri = https->url("n6.wav");
        break;
    }
    EXPECT_EQ(apPlay(uri.c_str(), 0.0), 0);
    expectOneEndLast();
    const RecordedEvent last = end();
    EXPECT_EQ(last.endReason, AP_END_ERROR);
    ASSERT_TRUE(last.hasError);
    EXPECT_EQ(categoryName(last.errorFields.category), std::string(categoryName(c.category)))
        << log_->describe();
    const GstError &gst = onLibsoup2() ? c.soup2 : c.soup3;
    RecordProperty("libsoup", onLibsoup2() ? "2.4" : "3");
    EXPECT_EQ(last.domain, gst.domain) << log_->describe();
    EXPECT_EQ(last.errorFields.code, gst.code);
    EXPECT_EQ(last.message, gst.message);
    EXPECT_EQ(last.source, "source");
    EXPECT_FALSE(last.debug.empty());
    EXPECT_EQ(log_->count(AP_EVENT_ERROR), 1) << log_->describe();
    char text[128];
    EXPECT_EQ(apGetLastError(text, sizeof text), c.category);
    EXPECT_STREQ(text, gst.message);
    // The lines are the library's own, as before.
    const std::string err = capture_->err();
    const std::string first = std::string("Error received from element source: ") + gst.message + "\n";
    EXPECT_EQ(err.compare(0, first.size(), first), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(Http, PrerollFaultEvents, testing::ValuesIn(kPrerollFaults),
                         [](const testing::TestParamInfo<FaultCase> &param) {
                             return std::string(param.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Http, PrerollFaultEventsOnLibsoup3, testing::ValuesIn(kPrerollFaults),
                         [](const testing::TestParamInfo<FaultCase> &param) {
                             return std::string(param.param.name);
                         });

bool startThrottledAndPlaying(Lighttpd &server) {
    if (!server.ok() || apPlay(server.url("n6.wav").c_str(), 0.0) != 1) return false;
    return waitUntil([] { return apGetPosition() > 0.2; }, 8.0);
}

// The server killed mid-stream: the connection was lost.
TEST_F(NetworkEvents, ServerKilledMidStreamIsAReset) {
    auto server = std::make_unique<Lighttpd>(150);
    ASSERT_TRUE(startThrottledAndPlaying(*server));
    server->process().kill();
    ASSERT_TRUE(log_->waitForEnd(10.0)) << log_->describe();
    expectOneEndLast();
    EXPECT_EQ(end().endReason, AP_END_ERROR);
    ASSERT_TRUE(end().hasError);
    EXPECT_EQ(end().errorFields.category, AP_ERROR_NETWORK_RESET) << log_->describe();
    // souphttpsrc's reconnection is refused (libsoup 2.4 says so; libsoup 3 gives basesrc's line).
    EXPECT_EQ(end().message, onLibsoup2() ? "Could not establish connection to server."
                                          : "Internal data stream error.");
}

// The server stalled for good: souphttpsrc gives up after its timeout and a retry (about 29 s),
// and the error is a timeout. (The longest test here.)
TEST_F(NetworkEvents, ServerStalledForGoodIsATimeout) {
    Lighttpd server(150);
    // Stalled as soon as the start is over: waiting for the position first could let most of the
    // file through on a loaded machine, and the playback would then end at end of stream.
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
    server.process().pause();
    ASSERT_TRUE(log_->waitForEnd(45.0)) << log_->describe();
    expectOneEndLast();
    EXPECT_EQ(end().endReason, AP_END_ERROR);
    ASSERT_TRUE(end().hasError);
    EXPECT_EQ(end().errorFields.category, AP_ERROR_NETWORK_TIMEOUT) << log_->describe();
    RecordProperty("message", end().message);
    std::fprintf(stderr, "stalled for good: %s | %s\n", end().message.c_str(), end().debug.c_str());
    server.process().resume();
}

// Faults that end without an error: a stall that ends, a truncated file, a garbled HLS segment.
TEST_F(NetworkEvents, StallResumedTruncatedAndGarbledEndAtEndOfStream) {
    {
        Lighttpd server(150);
        ASSERT_TRUE(startThrottledAndPlaying(server));
        server.process().pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        server.process().resume();
        ASSERT_TRUE(log_->waitForEnd(15.0)) << log_->describe();
        expectOneEndLast();
        EXPECT_EQ(end().endReason, AP_END_EOS);
        EXPECT_EQ(log_->count(AP_EVENT_ERROR), 0);
    }
    for (const char *file : {"cut.wav", "hlsbad/vod.m3u8"}) {
        finishPlayback(networkGate());
        log_.reset();  // (its end unregisters: before the next one registers)
        log_ = std::make_unique<EventLog>();
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        Lighttpd server;
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(apPlay(server.url(file).c_str(), 0.0), 1) << file;
        ASSERT_TRUE(log_->waitForEnd(10.0)) << file << "\n" << log_->describe();
        expectOneEndLast();
        EXPECT_EQ(end().endReason, AP_END_EOS) << file;
        EXPECT_EQ(log_->count(AP_EVENT_ERROR), 0) << file;
    }
}

// A gate timeout is not an end: apPlay returns 0 (onPlaybackEnd called), no END comes, the state
// stays starting, and the playback goes on to play once the server answers.
TEST_F(NetworkEvents, GateTimeoutIsNotAnEnd) {
    apInit(&kCountingCallbacks, 1);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    Lighttpd slow;
    ASSERT_TRUE(slow.ok());
    slow.process().pause();  // the connection is taken (the kernel's backlog), nothing answers
    endCalls.store(0);
    EXPECT_EQ(apPlay(slow.url("n6.wav").c_str(), 0.0), 0);
    slow.process().resume();
    EXPECT_GE(endCalls.load(), 1);
    EXPECT_EQ(log_->count(AP_EVENT_END), 0) << log_->describe();
    const int state = apGetState();
    EXPECT_TRUE(state == AP_STATE_STARTING || state == AP_STATE_BUFFERING) << stateName(state);
    ASSERT_TRUE(waitUntil([] { return apGetState() == AP_STATE_PLAYING; }, 30.0)) << log_->describe();
    EXPECT_EQ(log_->count(AP_EVENT_END), 0);
    ASSERT_EQ(apStop(), 0);
    expectOneEndLast();
    EXPECT_EQ(end().endReason, AP_END_STOPPED);
}

}  // namespace
