// Progressive HTTP from lighttpd: every container the library plays over HTTP, with range
// requests for seeks; and real buffering against the same server throttled below the media's
// bitrate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"
#include "support/harness.h"

namespace {

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// Range requests that start past byte 0 for path, from lighttpd's access log.
int rangeRequestsPastStart(const Lighttpd &server, const std::string &path) {
    int count = 0;
    for (const std::string &line : server.requests()) {
        if (line.find("GET /" + path + " ") == std::string::npos) continue;
        const size_t range = line.find("bytes=");
        if (range != std::string::npos && line.compare(range, 8, "bytes=0-") != 0) ++count;
    }
    return count;
}

int requestsFor(const Lighttpd &server, const std::string &path) {
    int count = 0;
    for (const std::string &line : server.requests())
        if (line.find("GET /" + path + " ") != std::string::npos) ++count;
    return count;
}

struct Progressive {
    const char *file;
    double minDuration, maxDuration;  // what apGetDuration answers over HTTP
    double seekTo;                    // below minDuration: apSeek makes a target beyond it 0
    bool seekRequests;                // every seek makes a range request
    bool rateAlways;                  // apRate(2) after the seek is always accepted
};

void PrintTo(const Progressive &c, std::ostream *os) { *os << c.file; }

// Ogg over HTTP: GStreamer 1.22's oggdemux answers anything from 1.5 s to 5.6 s for this 6 s
// file, run after run (it estimates the duration from pages it reads by range requests while the
// download goes on); the playback goes on to the end all the same. Its seeks make a range
// request in most runs, but not in all: oggdemux may find the target among the pages it has.
// And in about one run in ten on two cores oggdemux refuses the rate change after the seek
// ("Rate error."), even once the playback has moved on from it.
const Progressive kProgressive[] = {{"n6.wav", 5.95, 6.05, 3.0, true, true},
                                    {"n6.ogg", 1.4, 6.05, 1.2, false, false},
                                    {"n6.mp4", 5.95, 6.05, 3.0, true, true},
                                    {"n6.webm", 5.95, 6.05, 3.0, true, true},
                                    {"n6.mp3", 5.95, 6.1, 3.0, true, true}};

class HttpProgressive : public NetworkTest, public testing::WithParamInterface<Progressive> {};

// Play, duration, a seek by range request, rate 2 and the end of stream, all over HTTP.
TEST_P(HttpProgressive, PlaysSeeksAtRateTwoAndEnds) {
    const Progressive &media = GetParam();
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url(media.file).c_str(), 0.0), 1);
    const double duration = apGetDuration();
    EXPECT_GE(duration, media.minDuration);
    EXPECT_LE(duration, media.maxDuration);
    const double before = apGetPosition();
    sleepSeconds(0.5);
    const double later = apGetPosition();
    EXPECT_GT(later, before + 0.2) << "the position does not advance";

    const int rangesBefore = rangeRequestsPastStart(server, media.file);
    ASSERT_EQ(apSeek(media.seekTo), 0);
    EXPECT_TRUE(waitUntil([&] { return apGetPosition() >= media.seekTo - 0.1; }, 3.0))
        << apGetPosition();
    // The rate change once the playback moves on from the seek.
    const double landed = apGetPosition();
    EXPECT_TRUE(waitUntil([&] { return apGetPosition() > landed + 0.2; }, 3.0));

    const int rated = apRate(2.0);
    if (!media.rateAlways && rated != 0) {
        EXPECT_EQ(rated, -1);
        EXPECT_NE(capture_->err().find("Rate error.\n"), std::string::npos);
        apStop();
        return;
    }
    ASSERT_EQ(rated, 0);
    // Ogg refills its buffer after the rate's flushing seek: measure once it plays again.
    sleepSeconds(0.3);
    const double atRate = apGetPosition();
    sleepSeconds(0.5);
    const double afterRate = apGetPosition();
    EXPECT_GT(afterRate - atRate, 0.7) << "rate 2 should advance about 1 s in 0.5 s";

    EXPECT_TRUE(waitForOut("End-Of-Stream reached.\n", 6.0));
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(endCalls.load(), 1);
    // lighttpd logs a request only once its response is over (a loaded machine reads the rest
    // of the seek's response late), so the seeks' range requests are counted once the playback
    // has closed its connections.
    if (media.seekRequests) {
        EXPECT_TRUE(waitUntil(
            [&] { return rangeRequestsPastStart(server, media.file) > rangesBefore; }, 3.0))
            << "the seeks made no range request";
    }
    std::printf("%s: duration %.3f s, %d requests\n", media.file, duration,
                requestsFor(server, media.file));
}

// apStop mid-stream ends the playback and closes the connection.
TEST_P(HttpProgressive, StopsMidStream) {
    const Progressive &media = GetParam();
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(apPlay(server.url(media.file).c_str(), 0.0), 1);
    sleepSeconds(0.3);
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_EQ(capture_->out().find("End-Of-Stream reached."), std::string::npos);
    EXPECT_EQ(endCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, HttpProgressive, testing::ValuesIn(kProgressive),
                         [](const testing::TestParamInfo<Progressive> &param) {
                             std::string name = param.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
