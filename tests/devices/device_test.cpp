// Real outputs, each checked by what came out of it: an ALSA PCM that writes a file (the samples
// and the tone in it), a PulseAudio server of the test's own (a recording of its sink's monitor),
// an Xvfb display of the test's own (screenshots of the frames shown, before and after a seek),
// and the automatic outputs with both of those present. The media are the format table's
// (tests/formats/make-media.sh): a 440 Hz tone at -24 dBFS, and video whose left half is
// a grey that tells the time (20 + 70 x seconds) and whose right half is red over blue.
//
// Every server is started here on private sockets and folders and ended by its process id.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "apcore.h"
#include "devices/servers.h"
#include "support/capture.h"
#include "support/harness.h"

namespace {

using namespace devices;

const int kTimeout = readyTimeout(2);  // the gate's timeout, seconds
constexpr double kSeconds = 3.0;     // the media's length
constexpr int kRate = 44100;
constexpr double kToneHz = 440.0;
constexpr double kToneRms = 0.0625;  // ffmpeg's sine: a peak of 0.088, -24 dBFS RMS

std::string formatUri(const char *file) {
    return std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + file;
}

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty()) << "no private folder under TMPDIR";
        endCalls.store(0);
    }
    void TearDown() override {
        finishPlayback();
        capture_.stop();
        if (HasFailure()) {
            std::fprintf(stderr, "--- standard output ---\n%s--- standard error ---\n%s",
                         capture_.out().c_str(), capture_.err().c_str());
        }
    }

    void startDisplay() {
        // ximagesink crashes an emulated process (SIGSEGV in qemu-arm as it prepares its first
        // frame, with or without the X server's shared memory): the display tests run natively.
        if (std::getenv("APCORE_TARGET_EMULATOR") != nullptr) {
            GTEST_SKIP() << "ximagesink crashes under qemu-arm; the display is tested natively";
        }
        ASSERT_TRUE(display_.start(dir_.path(), 320, 240));
        setenv("DISPLAY", display_.name().c_str(), 1);
    }
    void startSound() {
        ASSERT_TRUE(sound_.start(dir_.path()));
        setenv("PULSE_SERVER", sound_.server().c_str(), 1);
        ASSERT_TRUE(recording_.start(sound_, dir_.path() + "/monitor.raw"));
    }

    void play(const char *file, bool resume = true) {
        ASSERT_EQ(apPlay(formatUri(file).c_str(), 0.0), 1);
        if (resume) {
            ASSERT_EQ(apPause(1), 0);
        }
    }
    void expectEnd() {
        ASSERT_TRUE(waitUntil(
            [&] { return capture_.out().find("End-Of-Stream reached.\n") != std::string::npos; },
            8.0))
            << "the stream never ended; onPlaybackEnd calls: " << endCalls.load()
            << ", position " << apGetPosition();
        EXPECT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 2.0))
            << "onPlaybackEnd calls: " << endCalls.load();
        ASSERT_TRUE(waitUntil(
            [&] { return capture_.out().find("Free resources\n") != std::string::npos; }, 3.0));
        EXPECT_EQ(countLines(capture_.out(), "End-Of-Stream reached."), 1);
    }

    // The tone as it came out: all of it, at its level and frequency.
    // The length may fall short of the stream by lengthSlack, and exceed it by extraSlack.
    void expectTone(const Tone &tone, double lengthSlack, const std::string &where = "monitor",
                    double extraSlack = -1.0) {
        if (extraSlack < 0) extraSlack = lengthSlack;
        RecordProperty(where + "_tone_seconds", std::to_string(static_cast<double>(tone.loud) / kRate));
        RecordProperty(where + "_tone_hz", std::to_string(tone.frequency));
        RecordProperty(where + "_tone_rms", std::to_string(tone.rms));
        const double seconds = static_cast<double>(tone.loud) / kRate;
        EXPECT_GE(seconds, kSeconds - lengthSlack)
            << "frames of tone: " << tone.loud << " (span " << tone.frames << ")";
        EXPECT_LE(seconds, kSeconds + extraSlack)
            << "frames of tone: " << tone.loud << " (span " << tone.frames << ")";
        EXPECT_NEAR(tone.frequency, kToneHz, 5.0);
        EXPECT_NEAR(tone.rms, kToneRms, kToneRms * 0.25);
    }

    // A screenshot of the frame shown: the pattern's colours, and a grey telling its time.
    double shownSeconds(const char *label) {
        Image image;
        std::string why;
        const std::string path = dir_.path() + "/" + label + ".xwd";
        EXPECT_TRUE(screenshot(display_, path, &image, &why)) << why;
        if (image.width < 320 || image.height < 240) {
            ADD_FAILURE() << label << ": screenshot of " << image.width << "x" << image.height;
            return -1.0;
        }
        double red[3], blue[3], grey[3];
        image.meanColour(180, 20, 120, 80, red);    // inside the red quarter
        image.meanColour(180, 140, 120, 80, blue);  // inside the blue quarter
        image.meanColour(20, 20, 120, 200, grey);   // inside the grey half
        EXPECT_GT(red[0], 200) << label;
        EXPECT_LT(red[1], 50) << label;
        EXPECT_LT(red[2], 50) << label;
        EXPECT_LT(blue[0], 50) << label;
        EXPECT_LT(blue[1], 50) << label;
        EXPECT_GT(blue[2], 200) << label;
        EXPECT_NEAR(grey[0], grey[1], 8) << label << ": not grey";
        EXPECT_NEAR(grey[1], grey[2], 8) << label << ": not grey";
        return (grey[1] - 20.0) / 70.0;
    }

    StdCapture capture_;
    PrivateDir dir_;
    VirtualDisplay display_;
    SoundServer sound_;
    MonitorRecording recording_;
};

// alsasink on the PCM "default" of a private configuration: a plug PCM that converts to 16-bit
// stereo at 44.1 kHz (as a sound card's hardware format), then a file PCM that writes what passes
// into a WAV file, in front of a PCM that plays in real time (ALSA's PulseAudio plugin, on the
// test's own server: a null PCM would take samples faster than real time, and a sink that
// synchronises to it drops what it finds late).
TEST_F(Devices, AlsaFilePcmReceivesTheStream) {
    ASSERT_NO_FATAL_FAILURE(startSound());
    const std::string wavPath = dir_.path() + "/alsa.wav";
    const std::string config = writeAlsaConfig(
        dir_.path(),
        "pcm.!default {\n"
        "  type plug\n"
        "  slave { pcm \"apfile\" format S16_LE rate 44100 channels 2 }\n"
        "}\n"
        "pcm.apfile {\n"
        "  type file\n"
        "  slave { pcm { type plug slave.pcm { type pulse server \"" + sound_.server() +
            "\" } } }\n"
        "  file \"" + wavPath + "\"\n"
        "  format \"wav\"\n"
        "}\n");
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetAudioSink("alsasink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_NO_FATAL_FAILURE(play("f.mp4"));
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    finishPlayback();  // the PCM is closed, so the file is complete

    Wav wav;
    std::string why;
    ASSERT_TRUE(readWav(wavPath, &wav, &why)) << why;
    EXPECT_EQ(wav.rate, kRate);
    EXPECT_EQ(wav.channels, 2);
    // Under load the sink may meet an underrun and write periods again, which the file PCM has
    // already written once: more may come out (0.2 s measured on 2 busy CPUs), never much less.
    expectTone(analyseTone(wav.left, wav.rate), 0.05, "file", 0.4);
    // And it went on to the server. The server's buffer of the last few hundred milliseconds
    // goes when the PCM is closed at the end of the stream, so the length is not checked there.
    sleepSeconds(0.3);
    recording_.stop();
    expectTone(analyseTone(recording_.left(), kRate), 1.0);
    EXPECT_EQ(capture_.err(), "");
}

// alsasink's "device" chosen by name (apSetASProperty): the PCM of that name (a file PCM in front
// of the test's sound server) receives the stream, and the PCM "default" (another file PCM)
// nothing. A refused value changes nothing of the element: the device stays as chosen.
TEST_F(Devices, AlsaDeviceChosenByNameReceivesTheStream) {
    ASSERT_NO_FATAL_FAILURE(startSound());
    const std::string namedPath = dir_.path() + "/named.wav";
    const std::string defaultPath = dir_.path() + "/default.wav";
    auto filePcm = [&](const std::string &name, const std::string &path) {
        return "pcm." + name + " {\n"
               "  type plug\n"
               "  slave { pcm \"" + name + "file\" format S16_LE rate 44100 channels 2 }\n"
               "}\n"
               "pcm." + name + "file {\n"
               "  type file\n"
               "  slave { pcm { type plug slave.pcm { type pulse server \"" + sound_.server() +
               "\" } } }\n"
               "  file \"" + path + "\"\n"
               "  format \"wav\"\n"
               "}\n";
    };
    const std::string config = writeAlsaConfig(
        dir_.path(), "pcm.!default { type plug slave.pcm \"apdefault\" }\n" +
                         filePcm("apdefault", defaultPath) + filePcm("apnamed", namedPath));
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetAudioSink("alsasink"), 0);
    ASSERT_EQ(apSetASProperty("device", "apnamed"), 0);
    {
        StdCapture refused;
        EXPECT_EQ(apSetASProperty("buffer-time", "soon"), -1);
        EXPECT_EQ(apSetASProperty("device", nullptr), -1);
        refused.stop();
        EXPECT_EQ(refused.err(),
                  "The audio output element property 'buffer-time' cannot take the value "
                  "'soon'.\nThe audio output element property value is NULL.\n");
    }
    ASSERT_EQ(apSetASProperty("buffer-time", "100000"), 0);  // a 64-bit number, in microseconds
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_NO_FATAL_FAILURE(play("f.mp4"));
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    finishPlayback();  // the PCM is closed, so the file is complete

    Wav wav;
    std::string why;
    ASSERT_TRUE(readWav(namedPath, &wav, &why)) << why;
    EXPECT_EQ(wav.rate, kRate);
    expectTone(analyseTone(wav.left, wav.rate), 0.05, "named", 0.4);
    Wav none;
    EXPECT_FALSE(readWav(defaultPath, &none, &why) && !none.left.empty())
        << "the default PCM received " << none.left.size() << " frames";
    EXPECT_EQ(capture_.err(), "");
}

// pulsesink on a server of the test's own; the recording of the null sink's monitor carries the
// whole tone.
TEST_F(Devices, PulseAudioMonitorCarriesTheTone) {
    ASSERT_NO_FATAL_FAILURE(startSound());
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetAudioSink("pulsesink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_NO_FATAL_FAILURE(play("f.mp4"));
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    sleepSeconds(0.3);  // the last samples through the server
    recording_.stop();
    expectTone(analyseTone(recording_.left(), kRate), 0.1);
    EXPECT_EQ(capture_.err(), "");
}

// ximagesink on an Xvfb display of the test's own: the frame on the screen is the pattern, at the
// paused position, and after a seek it is the frame of the new position.
TEST_F(Devices, X11ShowsTheFrameOfThePosition) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    if (IsSkipped()) return;
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_NO_FATAL_FAILURE(play("f.mp4"));
    ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 0.6; }, 3.0));
    ASSERT_EQ(apPause(0), 0);
    const double paused = apGetPosition();
    sleepSeconds(0.2);
    const double shown = shownSeconds("paused");
    RecordProperty("paused_at", std::to_string(paused));
    RecordProperty("shown", std::to_string(shown));
    EXPECT_NEAR(shown, paused, 0.12) << "the frame shown is not the paused position's";

    // Paused, the seek prerolls the frame at the key frame of 2 s.
    ASSERT_EQ(apSeek(2.1), 0);
    const double landed = apGetPosition();
    sleepSeconds(0.2);
    const double afterSeek = shownSeconds("seek");
    EXPECT_NEAR(landed, 2.0, 0.1);
    EXPECT_NEAR(afterSeek, landed, 0.12) << "the frame shown is not the new position's";

    ASSERT_EQ(apPause(1), 0);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    EXPECT_EQ(capture_.err(), "");
}

// No output chosen: with a display and a sound server present, the automatic outputs find them,
// and both the pictures and the tone come out. The screenshot is taken while it plays: the frame
// shown lies between the positions read before and after it.
TEST_F(Devices, DefaultOutputsFindTheDisplayAndTheSoundServer) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startSound());
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_NO_FATAL_FAILURE(play("f.mp4"));
    ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 1.0; }, 3.0));
    const double before = apGetPosition();
    const double shown = shownSeconds("default");
    const double after = apGetPosition();
    RecordProperty("shown", std::to_string(shown));
    EXPECT_GE(shown, before - 0.15);
    EXPECT_LE(shown, after + 0.15);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    sleepSeconds(0.3);
    recording_.stop();
    expectTone(analyseTone(recording_.left(), kRate), 0.1);
}

}  // namespace
