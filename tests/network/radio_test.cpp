// Internet radio: Icecast2 fed by ffmpeg as its source client, an endless stream of unknown
// duration, in MP3 and in Ogg/Vorbis.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"
#include "support/harness.h"

namespace {

struct RadioCase {
    const char *name;
    bool ogg;
};

void PrintTo(const RadioCase &c, std::ostream *os) { *os << c.name; }

const RadioCase kRadio[] = {{"Mp3", false}, {"OggVorbis", true}};

class Radio : public NetworkTest, public testing::WithParamInterface<RadioCase> {};

// The endless stream plays from where the station is (the start fraction is ignored), its
// duration is unknown, a seek is refused without disturbing it, and apStop ends it: the server
// sees its listener leave.
TEST_P(Radio, PlaysEndlesslyRefusesSeeksAndStops) {
    // The start waits for Icecast's burst to preroll: under a sanitizer the Ogg stream's took
    // longer than the fixture's 2 s gate.
    apInit(&kCountingCallbacks, networkGate());
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    IcecastServer server(GetParam().ogg);
    ASSERT_TRUE(server.ok());
    // A station on the air for a moment: Icecast bursts what it has to a new listener.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(apPlay(server.url().c_str(), 0.5), 1);
    EXPECT_DOUBLE_EQ(apGetDuration(), -0.000000001);
    // Sound once the buffer is full (about 1.7 s for MP3 and 4.4 s for Ogg here).
    ASSERT_TRUE(waitUntil([] { return apGetPosition() > 0.1; }, 8.0));
    EXPECT_LT(apGetPosition(), 1.0) << "the start fraction moved an endless stream";
    EXPECT_EQ(server.listeners(), 1);

    // apSeek makes a target beyond the unknown duration 0; the server cannot seek either way.
    StdCapture seek;
    EXPECT_EQ(apSeek(2.0), -1);
    seek.stop();
    EXPECT_EQ(seek.err(), "Seek error.\n");
    const double afterSeek = apGetPosition();
    EXPECT_TRUE(waitUntil([&] { return apGetPosition() > afterSeek + 0.3; }, 3.0))
        << "the refused seek disturbed the stream";

    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(3.0));
    EXPECT_TRUE(waitUntil([&] { return server.listeners() == 0; }, 5.0))
        << "the server still counts the listener";
    EXPECT_EQ(capture_->out().find("End-Of-Stream reached."), std::string::npos);
    EXPECT_EQ(endCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Icecast, Radio, testing::ValuesIn(kRadio),
                         [](const testing::TestParamInfo<RadioCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
