// The network options (apSetNetworkOption) against real servers: what lighttpd, a status server
// and a proxy of the test's own receive, HTTPS with a CA file, the error categories of HTTP
// statuses, and adaptive quality (which variant's segments an HLS or DASH playback fetches on a
// fast link, under a cap, and on a throttled link).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "apcore.h"
#include "config_servers.h"
#include "network_support.h"
#include "servers.h"
#include "support/capture.h"
#include "support/harness.h"

namespace {

const char *const kOptionNames[] = {"user-agent", "header",      "proxy",           "tls-ca-file",
                                    "timeout",    "max-bitrate", "buffer-duration", "buffer-size"};

// Every option back to its default (they are the process's settings).
void resetOptions() {
    for (const char *name : kOptionNames) apSetNetworkOption(name, "");
}

class NetworkOptions : public NetworkTest {
protected:
    void SetUp() override {
        resetOptions();
        NetworkTest::SetUp();
    }
    void TearDown() override {
        NetworkTest::TearDown();
        resetOptions();
    }
    // Sets an option that must be taken, with nothing printed.
    void set(const char *name, const std::string &value) {
        StdCapture capture;
        const int result = apSetNetworkOption(name, value.c_str());
        capture.stop();
        EXPECT_EQ(result, 0) << name << ": " << capture.err();
        EXPECT_EQ(capture.err(), "");
    }
};

int count(const std::vector<std::string> &lines, const std::string &what) {
    int n = 0;
    for (const std::string &line : lines)
        if (line.find(what) != std::string::npos) ++n;
    return n;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines) all += line + "\n";
    return all;
}

// The first element made by factory in the running pipeline, new ref, or NULL.
GstElement *elementOf(const char *factory) {
    GstElement *pipeline = runningPipeline();
    if (pipeline == nullptr) return nullptr;
    GstElement *found = nullptr;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    for (int steps = 0; found == nullptr && steps < 10000; ++steps) {
        const GstIteratorResult result = gst_iterator_next(it, &item);
        if (result == GST_ITERATOR_RESYNC) {  // the pipeline changed meanwhile: start again
            gst_iterator_resync(it);
            continue;
        }
        if (result != GST_ITERATOR_OK) break;
        GstElement *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *f = gst_element_get_factory(element);
        if (f != nullptr && g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), factory))
            found = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(pipeline);
    return found;
}

struct RefusedOption {
    const char *name;
    const char *value;
    const char *line;
};

const RefusedOption kRefused[] = {
    {"colour", "red", "The network option 'colour' is unknown.\n"},
    {"User-Agent", "x", "The network option 'User-Agent' is unknown.\n"},
    {"line\nbreak", "x", "The network option 'line?break' is unknown.\n"},
    {"user-agent", "two\r\nlines", "The network option 'user-agent' cannot take this value.\n"},
    {"header", "no colon", "The network option 'header' cannot take this value.\n"},
    {"header", ": no name", "The network option 'header' cannot take this value.\n"},
    {"header", "Bad Name: x", "The network option 'header' cannot take this value.\n"},
    {"header", "X-Token: a\nInjected: b", "The network option 'header' cannot take this value.\n"},
    {"proxy", "not a uri", "The network option 'proxy' cannot take this value.\n"},
    {"proxy", "ftp://127.0.0.1:21", "The network option 'proxy' cannot take this value.\n"},
    {"tls-ca-file", "/nonexistent/ca.pem", "The network option 'tls-ca-file' cannot take this value.\n"},
    {"tls-ca-file", "/dev/zero", "The network option 'tls-ca-file' cannot take this value.\n"},
    {"tls-ca-file", APCORE_NETWORK_MEDIA_DIR "/n6.wav", "The network option 'tls-ca-file' cannot take this value.\n"},
    {"timeout", "-1", "The network option 'timeout' cannot take this value.\n"},
    {"timeout", "3601", "The network option 'timeout' cannot take this value.\n"},
    {"timeout", "2.5", "The network option 'timeout' cannot take this value.\n"},
    {"max-bitrate", "fast", "The network option 'max-bitrate' cannot take this value.\n"},
    {"max-bitrate", "4294967296", "The network option 'max-bitrate' cannot take this value.\n"},
    {"buffer-duration", "1s", "The network option 'buffer-duration' cannot take this value.\n"},
    {"buffer-size", "2147483648", "The network option 'buffer-size' cannot take this value.\n"},
};

// Refusals print one line (never the value, which may be a secret) and change nothing: the
// options set before still reach the server.
TEST_F(NetworkOptions, RefusalsPrintOneLineAndKeepTheOptions) {
    set("user-agent", "apcore-test/1");
    set("header", "X-Ap-Token: kept");
    for (const RefusedOption &r : kRefused) {
        SCOPED_TRACE(std::string(r.name) + "=" + r.value);
        StdCapture capture;
        EXPECT_EQ(apSetNetworkOption(r.name, r.value), -1);
        capture.stop();
        EXPECT_EQ(capture.err(), r.line);
        EXPECT_EQ(capture.out(), "");
    }
    StdCapture capture;
    EXPECT_EQ(apSetNetworkOption(nullptr, "x"), -1);
    EXPECT_EQ(apSetNetworkOption("header", nullptr), -1);
    capture.stop();
    EXPECT_EQ(capture.err(),
              "The network option name is NULL.\nThe network option 'header' has a NULL value.\n");

    Lighttpd server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
    EXPECT_GE(count(server.requests(), "ua=[apcore-test/1] token=[kept]"), 1)
        << joined(server.requests());
}

// The user agent and headers reach a progressive HTTP source's requests, also after another
// apInit; a later header of the same name replaces the earlier one, "" clears them all.
TEST_F(NetworkOptions, UserAgentAndHeadersReachTheServer) {
    set("user-agent", "apcore-test/1.2 (box)");
    set("header", "X-Ap-Token: first");
    set("header", "x-ap-token: abc123");
    set("header", "X-Other: two words");
    apInit(&kCountingCallbacks, networkGate());  // options outlive the pipeline
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    {
        Lighttpd server;
        ASSERT_TRUE(server.ok());
        ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
        EXPECT_GE(count(server.requests(), "GET /n6.wav HTTP/1.1 200 - ua=[apcore-test/1.2 (box)] token=[abc123]"), 1)
            << joined(server.requests());
        EXPECT_EQ(count(server.requests(), "first"), 0);
        EXPECT_EQ(apStop(), 0);
        EXPECT_TRUE(waitForEnd(3.0));
    }
    // The header of the status server's record shows both headers, once each.
    set("header", "");
    set("header", "X-Only: this");
    StdCapture quiet;
    StatusServer status;
    ASSERT_TRUE(status.ok());
    apInit(&kCountingCallbacks, networkGate());
    apPlay(status.url("200/a.bin").c_str(), 0.0);
    ASSERT_TRUE(waitUntil([&] { return !status.requests().empty(); }, 3.0));
    const std::string head = status.requests().front();
    EXPECT_NE(head.find("\r\nX-Only: this\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("X-Ap-Token"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: apcore-test/1.2 (box)\r\n"), std::string::npos) << head;
}

// The options reach the sources' own properties (a timeout is seen nowhere else) and playbin's
// buffering settings.
TEST_F(NetworkOptions, OptionsReachTheElements) {
    set("timeout", "7");
    set("buffer-duration", "1500");
    set("buffer-size", "123456");
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
    GstElement *source = elementOf("souphttpsrc");
    ASSERT_NE(source, nullptr);
    guint timeout = 0;
    g_object_get(source, "timeout", &timeout, nullptr);
    EXPECT_EQ(timeout, 7u);
    gst_object_unref(source);
    GstElement *pipeline = runningPipeline();
    ASSERT_NE(pipeline, nullptr);
    gint64 duration = 0;
    gint size = 0;
    g_object_get(pipeline, "buffer-duration", &duration, "buffer-size", &size, nullptr);
    EXPECT_EQ(duration, 1500 * GST_MSECOND);
    EXPECT_EQ(size, 123456);
    guint64 speed = 1;
    g_object_get(pipeline, "connection-speed", &speed, nullptr);
    EXPECT_EQ(speed, 0u) << "a fixed connection speed stops HLS and DASH from adapting";
    gst_object_unref(pipeline);
}

// rtspsrc takes the user agent and the timeout (as its TCP timeout, in microseconds), but not
// an HTTP proxy for plain RTSP; the server still serves the stream.
TEST_F(NetworkOptions, RtspSourceTakesItsOptions) {
    if (std::string(APCORE_RTSP_HELPER).empty()) GTEST_SKIP() << "no RTSP server library";
    set("user-agent", "apcore-test/rtsp");
    set("timeout", "9");
    set("proxy", "http://127.0.0.1:9");  // nothing listens there
    RtspServer rtsp;
    ASSERT_TRUE(rtsp.ok());
    ASSERT_EQ(apPlay(rtsp.url("vod").c_str(), 0.0), 1);
    // Once it plays, the outputs are in the pipeline (runningPipeline finds it through them).
    ASSERT_TRUE(waitUntil([] { return apGetPosition() > 0.3; }, 3.0));
    GstElement *source = elementOf("rtspsrc");
    ASSERT_NE(source, nullptr);
    gchar *agent = nullptr;
    guint64 tcpTimeout = 0;
    gchar *proxy = nullptr;
    g_object_get(source, "user-agent", &agent, "tcp-timeout", &tcpTimeout, "proxy", &proxy, nullptr);
    EXPECT_STREQ(agent, "apcore-test/rtsp");
    EXPECT_EQ(tcpTimeout, 9000000u);
    EXPECT_EQ(proxy, nullptr) << proxy;
    g_free(agent);
    g_free(proxy);
    gst_object_unref(source);
}

// An Icecast station: its access log names the listener's user agent once the listener has gone.
TEST_F(NetworkOptions, IcecastSeesTheUserAgent) {
    set("user-agent", "apcore-test/radio");
    IcecastServer radio;
    ASSERT_TRUE(radio.ok());
    ASSERT_EQ(apPlay(radio.url().c_str(), 0.0), 1);
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_TRUE(waitUntil(
        [&] { return radio.log().find("\"apcore-test/radio\"") != std::string::npos; }, 3.0))
        << radio.log();
}

// Through a proxy of the test's own: the proxy sees the absolute request, the server the
// relayed one.
TEST_F(NetworkOptions, ProxyCarriesTheRequests) {
    TinyProxy proxy;
    ASSERT_TRUE(proxy.ok());
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    set("proxy", proxy.uri());
    ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
    EXPECT_GE(count(proxy.requests(), "GET " + server.url("n6.wav") + " HTTP/1.1"), 1)
        << joined(proxy.requests());
    EXPECT_GE(count(server.requests(), "GET /n6.wav HTTP/1.1 200"), 1) << joined(server.requests());
}

// A self-signed server: refused with the system's trust, accepted with its certificate as the
// CA file.
TEST_F(NetworkOptions, CaFileMakesASelfSignedServerTrusted) {
    Lighttpd server(0, "", true);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 0);
    EXPECT_TRUE(waitUntil([] { return apGetLastError(nullptr, 0) != AP_ERROR_NONE; }, 3.0));
    EXPECT_EQ(apGetLastError(nullptr, 0), AP_ERROR_SECURITY_CERTIFICATE);
    finishPlayback(networkGate());

    set("tls-ca-file", server.certificatePath());
    apInit(&kCountingCallbacks, networkGate());
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
    EXPECT_TRUE(waitUntil([] { return apGetPosition() > 0.3; }, 3.0));
    EXPECT_EQ(apGetLastError(nullptr, 0), AP_ERROR_NONE);
    EXPECT_GE(count(server.requests(), "GET /n6.wav HTTP/1.1 200"), 1);
}

struct StatusCase {
    int status;
    int category;
};

// Real responses of each status: 401 and 403 are "not permitted", 5xx "server error", 404 still
// "not found".
TEST_F(NetworkOptions, HttpStatusesHaveTheirCategories) {
    StatusServer server;
    ASSERT_TRUE(server.ok());
    const StatusCase cases[] = {{401, AP_ERROR_NOT_PERMITTED}, {403, AP_ERROR_NOT_PERMITTED},
                                {404, AP_ERROR_NOT_FOUND},     {500, AP_ERROR_SERVER},
                                {502, AP_ERROR_SERVER},        {503, AP_ERROR_SERVER}};
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.status);
        apInit(&kCountingCallbacks, networkGate());
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        EXPECT_EQ(apPlay(server.url(std::to_string(c.status) + "/media.wav").c_str(), 0.0), 0);
        EXPECT_TRUE(waitUntil([] { return apGetLastError(nullptr, 0) != AP_ERROR_NONE; }, 3.0));
        char message[256] = "";
        EXPECT_EQ(apGetLastError(message, sizeof message), c.category) << message;
        finishPlayback(networkGate());
    }
}

// A segment the server refuses (an IPTV token that expired) ends the playback: hlsdemux posts
// the source's error as its own, without its details, and the category comes from the status in
// its text. A segment the server fails (5xx) is skipped after hlsdemux's retries: no error, the
// playback goes on to its end.
TEST_F(NetworkOptions, HlsSegmentStatusesHaveTheirCategories) {
    const std::string dir = makePrivateDir("hlsstatus");
    for (int i = 0; i < 6; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "seg%02d.ts", i);
        std::ofstream(dir + "/" + name, std::ios::binary) << readFile(networkMediaPath(std::string("hls/") + name));
    }
    StatusServer server(dir);
    ASSERT_TRUE(server.ok());
    const StatusCase cases[] = {{403, AP_ERROR_NOT_PERMITTED}, {401, AP_ERROR_NOT_PERMITTED},
                                {503, AP_ERROR_NONE}};
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.status);
        // The playlist of the VOD presentation, with its third segment answered by the status.
        std::string playlist = readFile(networkMediaPath("hls/vod.m3u8"));
        const size_t at = playlist.find("seg02.ts");
        ASSERT_NE(at, std::string::npos) << playlist;
        playlist.replace(at, 8, "/" + std::to_string(c.status) + "/seg02.ts");
        std::ofstream(dir + "/vod.m3u8") << playlist;
        apInit(&kCountingCallbacks, networkGate());
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
        EXPECT_EQ(apPlay(server.url("files/vod.m3u8").c_str(), 0.0), 1);
        if (c.category == AP_ERROR_NONE) {
            EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 10.0));
        } else {
            EXPECT_TRUE(waitUntil([] { return apGetLastError(nullptr, 0) != AP_ERROR_NONE; }, 8.0));
        }
        char message[512] = "";
        EXPECT_EQ(apGetLastError(message, sizeof message), c.category) << message;
        finishPlayback(networkGate());
    }
    removePrivateDir(dir);
}

// Which variant an adaptive playback fetches: counted in the server's access log.
struct AbrCase {
    const char *name;
    const char *manifest;
    const char *low;   // the start of a low variant segment's path
    const char *high;  // and a high one's
};
void PrintTo(const AbrCase &c, std::ostream *os) { *os << c.name; }

const AbrCase kAbr[] = {{"Hls", "abr/hls/master.m3u8", "GET /abr/hls/v0/seg", "GET /abr/hls/v1/seg"},
                        {"Dash", "abr/dash/vod.mpd", "GET /abr/dash/chunk-stream0-",
                         "GET /abr/dash/chunk-stream1-"}};

class AdaptiveQuality : public NetworkOptions, public testing::WithParamInterface<AbrCase> {
protected:
    // Plays the presentation until 5 of its 8 s have played (or 15 s have passed); the access
    // log's lines then.
    std::vector<std::string> play(Lighttpd &server) {
        EXPECT_EQ(apPlay(server.url(GetParam().manifest).c_str(), 0.0), 1);
        waitUntil([] { return apGetPosition() > 5.0; }, 15.0);
        return server.requests();
    }
    // The variant ("low", "high") of the last segment fetched.
    std::string lastVariant(const std::vector<std::string> &lines) {
        std::string last = "none";
        for (const std::string &line : lines) {
            if (line.find(GetParam().low) != std::string::npos) last = "low";
            if (line.find(GetParam().high) != std::string::npos) last = "high";
        }
        return last;
    }
};

TEST_P(AdaptiveQuality, FastLinkPlaysTheHighVariant) {
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    const std::vector<std::string> lines = play(server);
    EXPECT_GE(count(lines, GetParam().high), 3) << joined(lines);
    EXPECT_EQ(lastVariant(lines), "high") << joined(lines);
}

TEST_P(AdaptiveQuality, CapHolds) {
    set("max-bitrate", "1000000");
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    const std::vector<std::string> lines = play(server);
    EXPECT_EQ(count(lines, GetParam().high), 0) << joined(lines);
    EXPECT_GE(count(lines, GetParam().low), 3) << joined(lines);
}

// 100 kB/s per connection (0.8 Mb/s): below the high variant's 3.4 Mb/s, above the low one's.
// The playback starts high and steps down after its first fragment (lighttpd lets a small file
// through at once, so a demuxer may try the high one again now and then: no last variant is
// asserted), without a cap and with one above what the link carries (hlsdemux's cap is its
// connection speed, which each fragment lowers to what it measured: compat/adaptive.h).
struct ThrottleCase {
    const char *name;
    const char *cap;  // "" for none
};

TEST_P(AdaptiveQuality, ThrottledLinkStepsDown) {
    for (const ThrottleCase &t : {ThrottleCase{"no cap", ""}, ThrottleCase{"cap 5 Mb/s", "5000000"}}) {
        SCOPED_TRACE(t.name);
        set("max-bitrate", t.cap);
        Lighttpd server(100);
        ASSERT_TRUE(server.ok());
        // A high fragment takes about 4 s here: the gate waits for the first one.
        apInit(&kCountingCallbacks, 4 * networkGate());
        ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
        const std::vector<std::string> lines = play(server);
        EXPECT_GE(count(lines, GetParam().low), 2) << joined(lines);
        size_t firstHigh = lines.size();
        size_t lastLow = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (firstHigh == lines.size() && lines[i].find(GetParam().high) != std::string::npos) firstHigh = i;
            if (lines[i].find(GetParam().low) != std::string::npos) lastLow = i;
        }
        EXPECT_GT(lastLow, firstHigh) << "no step down from the high variant\n" << joined(lines);
        finishPlayback(networkGate());
    }
}

// The user agent and the headers reach the manifest's request and every fragment's (the older
// demuxers fetch fragments with souphttpsrc inside the pipeline). hlsdemux fetches a variant's
// media playlist with a downloader of its own, outside the pipeline, which takes neither.
TEST_P(AdaptiveQuality, UserAgentAndHeadersReachTheFragments) {
    set("user-agent", "apcore-test/abr");
    set("header", "X-Ap-Token: t0k3n");
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    const std::vector<std::string> lines = play(server);
    int fragments = 0;
    for (const std::string &line : lines) {
        if (line.find("/index.m3u8 ") != std::string::npos) continue;  // HLS media playlists
        if (line.find(GetParam().low) != std::string::npos ||
            line.find(GetParam().high) != std::string::npos)
            ++fragments;
        EXPECT_NE(line.find("ua=[apcore-test/abr] token=[t0k3n]"), std::string::npos) << line;
    }
    EXPECT_GE(fragments, 3) << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(Abr, AdaptiveQuality, testing::ValuesIn(kAbr),
                         [](const testing::TestParamInfo<AbrCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
