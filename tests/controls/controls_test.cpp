// Volume and mute, tracks and subtitles, each checked by what comes out of a real output: the
// samples an ALSA file PCM wrote and a PulseAudio server's monitor recorded (level, silence, the
// tone's frequency after a track switch), and screenshots of an Xvfb display (subtitle text on
// black video). The media are tests/controls/make-track-media.sh's and the format table's.
//
// Every server is started here on private sockets and folders and ended by its process id.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "devices/servers.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/testelements.h"

namespace {

using namespace devices;

const int kTimeout = readyTimeout(2);
constexpr int kRate = 44100;
constexpr double kToneRms = 0.0625;  // ffmpeg's sine at full volume, -24 dBFS RMS

std::string trackPath(const char *file) { return std::string(APCORE_TRACK_MEDIA_DIR) + "/" + file; }
std::string trackUri(const char *file) { return "file://" + trackPath(file); }
std::string formatUri(const char *file) {
    return std::string("file://") + APCORE_FORMAT_MEDIA_DIR + "/" + file;
}

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// What a stretch of samples holds: RMS level (full scale 1.0), frequency by zero crossings over
// the part that is not silent, and the largest magnitude. A sink that ran dry (an ASan build on a
// loaded machine) writes silence into the file; the tone around such a gap keeps its frequency.
constexpr int kSilentLevel = 8;     // |sample| at or below: silence (the tone's peak is 2,900)
constexpr int kSilentRun = 44;      // 1 ms of such samples in a row: a gap, not a zero crossing
struct Stretch {
    double rms = 0.0;
    double frequency = 0.0;
    int peak = 0;
    std::size_t frames = 0;
};
Stretch analyse(const std::vector<int16_t> &samples, double fromSeconds, double toSeconds) {
    Stretch s;
    const auto from = static_cast<std::size_t>(fromSeconds * kRate);
    const auto to = std::min(samples.size(), static_cast<std::size_t>(toSeconds * kRate));
    if (from >= to) return s;
    double sum = 0.0;
    int crossings = 0;
    int previous = 0;
    std::size_t quiet = 0;   // the current run of silent samples
    std::size_t silent = 0;  // samples in runs of kSilentRun or more
    for (std::size_t i = from; i < to; ++i) {
        const int v = samples[i];
        sum += (v / 32768.0) * (v / 32768.0);
        s.peak = std::max(s.peak, std::abs(v));
        if (std::abs(v) <= kSilentLevel) {
            ++quiet;
        } else {
            if (quiet >= kSilentRun) silent += quiet;
            quiet = 0;
        }
        const int sign = v > 0 ? 1 : v < 0 ? -1 : 0;
        if (sign != 0 && previous != 0 && sign != previous) ++crossings;
        if (sign != 0) previous = sign;
    }
    if (quiet >= kSilentRun) silent += quiet;
    s.frames = to - from;
    s.rms = std::sqrt(sum / static_cast<double>(s.frames));
    const std::size_t sounding = s.frames - silent;
    s.frequency = sounding == 0 ? 0.0 : crossings / 2.0 / (static_cast<double>(sounding) / kRate);
    return s;
}

// The level of every tenth of a second, for a failure's message.
std::string profile(const std::vector<int16_t> &samples) {
    std::string text;
    char cell[32];
    for (double t = 0.0; t * kRate < static_cast<double>(samples.size()); t += 0.1) {
        const Stretch s = analyse(samples, t, t + 0.1);
        std::snprintf(cell, sizeof cell, "%.1f:%.3f/%.0f ", t, s.rms, s.frequency);
        text += cell;
    }
    return text;
}

// The first sample of the tone (the file PCM and the monitor start writing before it).
std::size_t toneStart(const std::vector<int16_t> &samples) {
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 32768 / 200) return i;
    return samples.size();
}
std::vector<int16_t> fromTone(const std::vector<int16_t> &samples) {
    return std::vector<int16_t>(samples.begin() + static_cast<long>(toneStart(samples)),
                                samples.end());
}

// Pixels of the bottom band of a 320x240 screen that are not black: subtitle text is drawn there.
int litPixels(const Image &image) {
    int lit = 0;
    for (int y = 150; y < std::min(image.height, 240); ++y) {
        for (int x = 0; x < std::min(image.width, 320); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                    static_cast<std::size_t>(x)) * 3;
            if (image.rgb[at] > 100 || image.rgb[at + 1] > 100 || image.rgb[at + 2] > 100) ++lit;
        }
    }
    return lit;
}

// Pixels of that band that differ clearly (by more than a quarter of the range in a colour)
// between two screens of the same black video: a subtitle's text against the band without it.
// The count depends on the font renderer (Debian 13's Pango and FreeType draw the same line about
// a fifth dimmer than Debian 12's), so it is compared with none, not with a number of pixels.
int differingPixels(const Image &a, const Image &b) {
    int differing = 0;
    const int height = std::min({a.height, b.height, 240});
    const int width = std::min({a.width, b.width, 320});
    for (int y = 150; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) +
                                    static_cast<std::size_t>(x)) * 3;
            const std::size_t bt = (static_cast<std::size_t>(y) * static_cast<std::size_t>(b.width) +
                                    static_cast<std::size_t>(x)) * 3;
            for (std::size_t c = 0; c < 3; ++c) {
                if (std::abs(int(a.rgb[at + c]) - int(b.rgb[bt + c])) > 64) {
                    ++differing;
                    break;
                }
            }
        }
    }
    return differing;
}

class Controls : public ::testing::Test {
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
        if (std::getenv("APCORE_TARGET_EMULATOR") != nullptr) {
            GTEST_SKIP() << "ximagesink crashes under qemu-arm; the display is tested natively";
        }
        ASSERT_TRUE(display_.start(dir_.path(), 320, 240))
            << "Xvfb did not start: " << readFile(dir_.path() + "/xvfb.log");
        setenv("DISPLAY", display_.name().c_str(), 1);
    }
    void startSound() {
        ASSERT_TRUE(sound_.start(dir_.path()))
            << "pulseaudio did not start: " << readFile(dir_.path() + "/pulseaudio.log");
        setenv("PULSE_SERVER", sound_.server().c_str(), 1);
        ASSERT_TRUE(recording_.start(sound_, dir_.path() + "/monitor.raw"))
            << "parec did not start: " << readFile(dir_.path() + "/monitor.raw.log");
    }
    // alsasink's "default": 16-bit stereo at 44.1 kHz into a WAV file, played on in real time by
    // the test's own sound server (as tests/devices does).
    void useAlsaFilePcm() {
        wavPath_ = dir_.path() + "/alsa.wav";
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
            "  file \"" + wavPath_ + "\"\n"
            "  format \"wav\"\n"
            "}\n");
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }
    std::vector<int16_t> alsaSamples() {
        finishPlayback();  // the PCM is closed, so the file is complete
        Wav wav;
        std::string why;
        EXPECT_TRUE(readWav(wavPath_, &wav, &why)) << why;
        EXPECT_EQ(wav.rate, kRate);
        return wav.left;
    }
    void expectEnd(double seconds = 8.0) {
        ASSERT_TRUE(waitUntil(
            [&] { return capture_.out().find("Free resources\n") != std::string::npos; }, seconds))
            << "the playback never ended; position " << apGetPosition();
    }
    // Waits for the playback to reach a position; a failure's message holds the positions seen
    // (one every quarter of a second) and the time since the playback was asked to play.
    ::testing::AssertionResult reaches(double target, double seconds) {
        std::string seen;
        const auto start = std::chrono::steady_clock::now();
        auto last = start - std::chrono::seconds(1);
        const bool reached = waitUntil(
            [&] {
                const double position = apGetPosition();
                const auto now = std::chrono::steady_clock::now();
                if (now - last >= std::chrono::milliseconds(250)) {
                    char cell[48];
                    std::snprintf(cell, sizeof cell, "%.2f@%.2fs ", position,
                                  std::chrono::duration<double>(now - start).count());
                    seen += cell;
                    last = now;
                }
                return position >= target;
            },
            seconds);
        if (reached) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the position did not reach " << target << " in "
                                             << seconds << " s: " << seen;
    }
    int litNow(const char *label) { return lit(snapNow(label), label); }
    Image snapNow(const char *label) {
        Image image;
        std::string why;
        EXPECT_TRUE(screenshot(display_, dir_.path() + "/" + label + ".xwd", &image, &why)) << why;
        return image;
    }
    int lit(const Image &image, const char *label) {
        const int count = litPixels(image);
        RecordProperty(std::string(label) + "_lit", count);
        return count;
    }
    // The subtitle band of a screen with subtitles against the same band without: pixels that
    // differ (recorded as LABEL_text).
    int textPixels(const Image &with, const Image &without, const char *label) {
        const int count = differingPixels(with, without);
        RecordProperty(std::string(label) + "_text", count);
        return count;
    }

    StdCapture capture_;
    PrivateDir dir_;
    VirtualDisplay display_;
    SoundServer sound_;
    MonitorRecording recording_;
    std::string wavPath_;
};

// ---- Volume and mute ---------------------------------------------------------------------

// The settings without any playback: the defaults, every refused value (the setting stays), the
// range's ends, and that a setting made before apInit outlives it.
TEST(VolumeSettings, RangeRefusalsAndLifetime) {
    StdCapture capture;
    EXPECT_EQ(apGetVolume(), 1.0);
    EXPECT_EQ(apGetMute(), 0);
    EXPECT_EQ(apSetVolume(0.25), 0);  // before apInit
    const double refused[] = {std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              -0.0001,
                              -1.0,
                              10.000001,
                              1e300,
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::denorm_min()};
    for (double value : refused) {
        EXPECT_EQ(apSetVolume(value), -1) << value;
        EXPECT_EQ(apGetVolume(), 0.25) << "after " << value;
    }
    EXPECT_EQ(apSetMute(7), 0);
    EXPECT_EQ(apGetMute(), 1);
    apInit(&kCountingCallbacks, kTimeout);
    EXPECT_EQ(apGetVolume(), 0.25) << "apInit changed the volume";
    EXPECT_EQ(apGetMute(), 1) << "apInit changed the mute setting";
    for (double value : {0.0, -0.0, 10.0, 1.0, 0.5}) {
        EXPECT_EQ(apSetVolume(value), 0) << value;
        EXPECT_EQ(apGetVolume(), value);
    }
    EXPECT_EQ(apSetMute(0), 0);
    EXPECT_EQ(apGetMute(), 0);
    capture.stop();
    EXPECT_EQ(capture.err(), "");
    EXPECT_EQ(capture.out(), gstBanner() + "\n");
}

// alsasink (no volume of its own): the library's volume element. The volume was set before
// apInit; the mute comes in the middle of the playback. The WAV that the file PCM wrote carries
// the tone at half its level, then silence; the server's monitor likewise.
TEST_F(Controls, AlsaFileCarriesHalfTheLevelThenSilence) {
    ASSERT_NO_FATAL_FAILURE(startSound());
    useAlsaFilePcm();
    ASSERT_EQ(apSetVolume(0.5), 0);
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetAudioSink("alsasink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    ASSERT_EQ(apPause(1), 0);
    ASSERT_TRUE(reaches(1.5, 4.0));
    ASSERT_EQ(apSetMute(1), 0);
    const double mutedAt = apGetPosition();
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    const std::vector<int16_t> samples = fromTone(alsaSamples());
    const Stretch half = analyse(samples, 0.1, 1.2);
    const Stretch muted = analyse(samples, mutedAt + 0.6, 2.9);
    RecordProperty("half_rms", std::to_string(half.rms));
    RecordProperty("muted_peak", muted.peak);
    EXPECT_NEAR(half.rms, kToneRms / 2, kToneRms * 0.05);
    EXPECT_NEAR(half.frequency, 440.0, 5.0);
    EXPECT_GT(muted.frames, 0U);
    EXPECT_EQ(muted.peak, 0) << "muted output is not silence; muted at " << mutedAt << ": "
                             << profile(samples);

    sleepSeconds(0.3);
    recording_.stop();
    const std::vector<int16_t> monitor = fromTone(recording_.left());
    EXPECT_NEAR(analyse(monitor, 0.1, 1.2).rms, kToneRms / 2, kToneRms * 0.05);
    EXPECT_EQ(analyse(monitor, mutedAt + 0.8, 2.8).peak, 0);
    EXPECT_EQ(capture_.err(), "");
}

// pulsesink: the server's stream volume. Half the level from the start, then mute during the
// playback: the monitor recording shows each in turn. (The server applies a change of a stream's
// volume also to what it has mixed ahead and not played yet, so the stretches checked keep away
// from the moment of the change.)
TEST_F(Controls, PulseStreamVolumeHalvesAndMutes) {
    ASSERT_NO_FATAL_FAILURE(startSound());
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetVolume(0.5), 0);  // between apInit and apPlay
    ASSERT_EQ(apSetAudioSink("pulsesink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(formatUri("f.mp4").c_str(), 0.0), 1);
    ASSERT_EQ(apPause(1), 0);
    ASSERT_TRUE(reaches(2.0, 4.0));
    ASSERT_EQ(apSetMute(1), 0);
    const double mutedAt = apGetPosition();
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    sleepSeconds(0.3);
    recording_.stop();
    const std::vector<int16_t> monitor = fromTone(recording_.left());
    const Stretch half = analyse(monitor, 0.1, 1.2);
    const Stretch muted = analyse(monitor, mutedAt + 0.6, 2.9);
    RecordProperty("half_rms", std::to_string(half.rms));
    EXPECT_NEAR(half.rms, kToneRms / 2, kToneRms * 0.05)
        << "muted at " << mutedAt << ": " << profile(monitor);
    EXPECT_NEAR(half.frequency, 440.0, 5.0);
    EXPECT_EQ(muted.peak, 0) << "muted at " << mutedAt << ": " << profile(monitor);
    EXPECT_EQ(capture_.err(), "");
}

// ---- Tracks --------------------------------------------------------------------------------

// The track list of the MKV with fakesinks: counts, languages, codecs, the current tracks; every
// bad argument and every moment without a running playback.
TEST_F(Controls, TrackListAndBadInput) {
    apInit(&kCountingCallbacks, kTimeout);
    useFakeSinks(true);
    char language[16] = "untouched";
    char codec[64] = "untouched";
    // Between apInit and apPlay: no playback.
    for (int type : {AP_TRACK_AUDIO, AP_TRACK_VIDEO, AP_TRACK_SUBTITLE}) {
        EXPECT_EQ(apGetTrackCount(type), -1);
        EXPECT_EQ(apGetCurrentTrack(type), -1);
        EXPECT_EQ(apSetCurrentTrack(type, 0), -1);
        EXPECT_EQ(apGetTrackInfo(type, 0, language, sizeof language, codec, sizeof codec), -1);
    }
    ASSERT_EQ(apPlay(trackUri("tracks.mkv").c_str(), 0.0), 1);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), 2);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_VIDEO), 1);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 2);
    struct Expected {
        int type;
        int index;
        const char *language;
        const char *codec;
    } expected[] = {{AP_TRACK_AUDIO, 0, "en", "MPEG-4 AAC"},
                    {AP_TRACK_AUDIO, 1, "de", "MPEG-4 AAC"},
                    {AP_TRACK_VIDEO, 0, "", "H.264"},
                    {AP_TRACK_SUBTITLE, 0, "en", "Timed Text"},
                    {AP_TRACK_SUBTITLE, 1, "de", "Timed Text"}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(testing::Message() << "type " << e.type << " index " << e.index);
        const int length = apGetTrackInfo(e.type, e.index, language, sizeof language, codec,
                                          sizeof codec);
        EXPECT_STREQ(language, e.language);
        EXPECT_NE(std::string(codec).find(e.codec), std::string::npos) << codec;
        EXPECT_EQ(length, static_cast<int>(std::max(std::strlen(language), std::strlen(codec))));
        RecordProperty("codec_" + std::to_string(e.type) + "_" + std::to_string(e.index), codec);
    }
    // Cut to the buffer at a character boundary, skipped with NULL, the whole length returned.
    char small[3];
    const int whole = apGetTrackInfo(AP_TRACK_AUDIO, 1, nullptr, 0, nullptr, 0);
    EXPECT_GE(whole, 3);
    EXPECT_EQ(apGetTrackInfo(AP_TRACK_AUDIO, 1, nullptr, 0, small, sizeof small), whole);
    EXPECT_STREQ(small, "MP");
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 0);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_VIDEO), 0);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_SUBTITLE), 0);

    std::strcpy(language, "untouched");
    const int badTypes[] = {-1, 3, 1000, -2147483647 - 1};
    for (int type : badTypes) {
        EXPECT_EQ(apGetTrackCount(type), -1) << type;
        EXPECT_EQ(apGetCurrentTrack(type), -1) << type;
        EXPECT_EQ(apSetCurrentTrack(type, 0), -1) << type;
        EXPECT_EQ(apGetTrackInfo(type, 0, language, sizeof language, codec, sizeof codec), -1);
    }
    const int badIndices[] = {-1, 2, 1000, -2147483647 - 1, 2147483647};
    for (int index : badIndices) {
        EXPECT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, index), -1) << index;
        EXPECT_EQ(apGetTrackInfo(AP_TRACK_AUDIO, index, language, sizeof language, codec,
                                 sizeof codec), -1) << index;
    }
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_VIDEO, 1), -1);
    EXPECT_STREQ(language, "untouched") << "a refused call wrote into the buffer";
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 0) << "a refused choice changed the track";

    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 1), 0);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_SUBTITLE, 1), 0);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 1);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_SUBTITLE), 1);
    const double position = apGetPosition();
    EXPECT_LT(position, 1.5) << "the switch restarted or jumped the playback";

    ASSERT_EQ(apStop(), 0);
    // Right after apStop, before its teardown has run: already refused.
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), -1);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 0), -1);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), -1);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), -1);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 0), -1);

    // A media without subtitles: a kind it does not have. The next playback starts with the
    // first track again. Its pipeline, between apInit and apPlay, is no running playback either.
    finishPlayback(kTimeout);
    useFakeSinks(true);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), -1);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 0), -1);
    ASSERT_EQ(apPlay(trackUri("plain.mkv").c_str(), 0.0), 1);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 0);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_SUBTITLE), -1);
    EXPECT_EQ(apSetCurrentTrack(AP_TRACK_SUBTITLE, 0), -1);
    EXPECT_EQ(apGetTrackInfo(AP_TRACK_SUBTITLE, 0, language, sizeof language, codec,
                             sizeof codec), -1);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), 1);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 0);
    // Subtitles off and on again with none to render: the flags, and the playback goes on.
    EXPECT_EQ(apSetSubtitles(0), 0);
    EXPECT_EQ(apGetSubtitles(), 0);
    EXPECT_EQ(apSetSubtitles(1), 0);
    EXPECT_EQ(apGetSubtitles(), 1);
    EXPECT_GE(apGetPosition(), 0.0);
    ASSERT_EQ(apStop(), 0);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    EXPECT_EQ(endCalls.load(), 0);
    EXPECT_EQ(capture_.err(), "");
}

// alsasink's file PCM: the playback starts on the "eng" track (440 Hz); a switch to "deu" in the
// middle of the playback makes the rest of the file carry 880 Hz, with no restart (the file holds
// the whole stream once: its length stays the media's). MKV and MPEG-TS.
class TrackSwitch : public Controls, public ::testing::WithParamInterface<const char *> {};

TEST_P(TrackSwitch, AlsaFileCarriesTheOtherTone) {
    ASSERT_NO_FATAL_FAILURE(startSound());
    useAlsaFilePcm();
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetAudioSink("alsasink"), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(trackUri(GetParam()).c_str(), 0.0), 1);
    ASSERT_EQ(apPause(1), 0);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), 2);
    char language[8];
    ASSERT_GE(apGetTrackInfo(AP_TRACK_AUDIO, 1, language, sizeof language, nullptr, 0), 0);
    EXPECT_STREQ(language, "de");
    RecordProperty("subtitle_tracks", apGetTrackCount(AP_TRACK_SUBTITLE));
    ASSERT_TRUE(reaches(1.0, 4.0));
    ASSERT_EQ(apSetCurrentTrack(AP_TRACK_AUDIO, 1), 0);
    const double switchedAt = apGetPosition();
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 1);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    const std::vector<int16_t> samples = fromTone(alsaSamples());
    const Stretch before = analyse(samples, 0.2, switchedAt - 0.1);
    // What the queues after the switch hold plays out first: about a second, more on two loaded
    // cores (1.6 s seen with MPEG-TS). The other tone begins at the first tenth of a second that
    // carries it, within 2 s, and holds to the end.
    double changedAt = -1.0;
    for (double t = switchedAt; t + 0.1 <= 3.9 && changedAt < 0.0; t += 0.05) {
        if (std::fabs(analyse(samples, t, t + 0.1).frequency - 880.0) < 20.0) changedAt = t;
    }
    ASSERT_GE(changedAt, 0.0) << "the other tone never came; switched at " << switchedAt << ": "
                              << profile(samples);
    RecordProperty("changed_after", std::to_string(changedAt - switchedAt));
    EXPECT_LT(changedAt - switchedAt, 2.0) << profile(samples);
    const Stretch after = analyse(samples, changedAt + 0.1, 3.8);
    RecordProperty("before_hz", std::to_string(before.frequency));
    RecordProperty("after_hz", std::to_string(after.frequency));
    EXPECT_NEAR(before.frequency, 440.0, 5.0);
    EXPECT_NEAR(after.frequency, 880.0, 8.0) << "switched at " << switchedAt << ": "
                                             << profile(samples);
    EXPECT_NEAR(after.rms, kToneRms, kToneRms * 0.1);
    const double seconds = static_cast<double>(samples.size()) / kRate;
    EXPECT_GT(seconds, 3.8) << "the playback did not reach its end";
    EXPECT_LT(seconds, 4.6) << "the switch restarted the playback";
    EXPECT_EQ(capture_.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Media, TrackSwitch, ::testing::Values("tracks.mkv", "tracks.ts"),
                         [](const testing::TestParamInfo<const char *> &param) {
                             return std::string(param.param).substr(7);
                         });

// ---- Subtitles -------------------------------------------------------------------------------

// ximagesink on Xvfb, black video: the subtitle line shows while subtitles are on, goes when they
// are turned off during the playback, and comes back when they are turned on again.
TEST_F(Controls, SubtitlesShowAndGoDuringThePlayback) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    if (IsSkipped()) return;
    apInit(&kCountingCallbacks, kTimeout);
    EXPECT_EQ(apGetSubtitles(), 1) << "subtitles are on by default";
    ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(trackUri("tracks.mkv").c_str(), 0.0), 1);
    ASSERT_EQ(apPause(1), 0);
    ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 0.5; }, 3.0));
    const Image on = snapNow("on");
    ASSERT_EQ(apSetSubtitles(0), 0);
    EXPECT_EQ(apGetSubtitles(), 0);
    sleepSeconds(0.4);
    const Image off = snapNow("off");
    EXPECT_EQ(lit(off, "off"), 0) << "subtitle text while subtitles are off";
    EXPECT_GT(textPixels(on, off, "on"), 0) << "no subtitle text on the screen";
    ASSERT_EQ(apSetSubtitles(1), 0);
    sleepSeconds(0.4);
    EXPECT_GT(textPixels(snapNow("on_again"), off, "on_again"), 0)
        << "the subtitles did not come back";
    EXPECT_LT(apGetPosition(), 3.5);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    EXPECT_EQ(capture_.err(), "");
}

// Subtitles off before apPlay: none on the screen from the first frame on.
TEST_F(Controls, SubtitlesOffBeforeThePlaybackShowNone) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    if (IsSkipped()) return;
    EXPECT_EQ(apSetSubtitles(0), -1) << "no pipeline before apInit";
    EXPECT_EQ(apGetSubtitles(), -1);
    apInit(&kCountingCallbacks, kTimeout);
    ASSERT_EQ(apSetSubtitles(0), 0);
    ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
    ASSERT_EQ(apSetAudioSink("fakesink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(trackUri("tracks.mkv").c_str(), 0.0), 1);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 2) << "the tracks are listed while off";
    sleepSeconds(0.3);
    EXPECT_EQ(litNow("off"), 0);
    ASSERT_EQ(apStop(), 0);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    // The teardown takes the pipeline out of reach just after its line.
    EXPECT_TRUE(waitUntil([] { return apGetSubtitles() == -1; }, 2.0));
    EXPECT_EQ(apSetSubtitles(1), -1) << "no pipeline after its playback";
    EXPECT_EQ(capture_.err(), "");
}

// An external SRT for a media without subtitles: its text shows, as one subtitle track; the next
// playback, with no file chosen again, has none. Bad files: a missing path or file URI is
// refused at once; a file that is not subtitles plays the media on without subtitles.
TEST_F(Controls, ExternalSubtitleFile) {
    ASSERT_NO_FATAL_FAILURE(startDisplay());
    if (IsSkipped()) return;
    EXPECT_EQ(apSetSubtitleFile((dir_.path() + "/missing.srt").c_str()), -1);
    EXPECT_EQ(apSetSubtitleFile(("file://" + dir_.path() + "/missing.srt").c_str()), -1);
    EXPECT_EQ(apSetSubtitleFile(""), -1);
    EXPECT_EQ(apSetSubtitleFile(dir_.path().c_str()), -1) << "a folder is not a file";
    EXPECT_EQ(apSetSubtitleFile(trackPath("external.srt").c_str()), 0);  // before apInit
    apInit(&kCountingCallbacks, kTimeout);
    auto play = [&](const char *label) {
        ASSERT_EQ(apSetVedioSink("ximagesink"), 0);
        ASSERT_EQ(apSetAudioSink("fakesink"), 0);
        ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
        ASSERT_EQ(apPlay(trackUri("plain.mkv").c_str(), 0.0), 1) << label;
        ASSERT_EQ(apPause(1), 0);
        ASSERT_TRUE(waitUntil([] { return apGetPosition() >= 0.5; }, 3.0)) << label;
    };
    ASSERT_NO_FATAL_FAILURE(play("external"));
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 1);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_SUBTITLE), 0);
    const Image external = snapNow("external");
    ASSERT_EQ(apStop(), 0);
    finishPlayback(kTimeout);

    ASSERT_NO_FATAL_FAILURE(play("none"));
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 0) << "the file was used for one playback only";
    const Image none = snapNow("none");
    EXPECT_EQ(lit(none, "none"), 0);
    EXPECT_GT(textPixels(external, none, "external"), 0)
        << "the external subtitle text is not on the screen";
    ASSERT_EQ(apStop(), 0);
    finishPlayback(kTimeout);

    // A relative path is made absolute, and NULL clears the choice.
    ASSERT_EQ(chdir(APCORE_TRACK_MEDIA_DIR), 0);
    EXPECT_EQ(apSetSubtitleFile("external.srt"), 0);
    EXPECT_EQ(apSetSubtitleFile(nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(play("cleared"));
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 0);
    ASSERT_EQ(apStop(), 0);
    finishPlayback(kTimeout);

    // Files that are not subtitles are refused, and the earlier choice stays: the next playback
    // has the external text.
    EXPECT_EQ(apSetSubtitleFile(trackPath("external.srt").c_str()), 0);
    {
        std::FILE *tiny = std::fopen((dir_.path() + "/tiny.srt").c_str(), "w");
        ASSERT_NE(tiny, nullptr);
        // Too short to tell on any GStreamer. (A whole one-cue SRT is not: GStreamer 1.26's
        // subtitle type finder tells one from the head the library reads, 1.22's does not.)
        std::fputs("1\n00:00:00,000\n", tiny);
        std::fclose(tiny);
    }
    for (const std::string &bad :
         {trackPath("notsubs.srt"), "file://" + trackPath("notsubs.srt"), trackPath("tracks.mkv"),
          dir_.path() + "/tiny.srt", std::string(APCORE_FORMAT_MEDIA_DIR) + "/f.wav"}) {
        EXPECT_EQ(apSetSubtitleFile(bad.c_str()), -1) << bad;
    }
    ASSERT_NO_FATAL_FAILURE(play("after refusals"));
    EXPECT_EQ(apGetTrackCount(AP_TRACK_SUBTITLE), 1);
    EXPECT_GT(textPixels(snapNow("after_refusals"), none, "after_refusals"), 0);
    ASSERT_NO_FATAL_FAILURE(expectEnd());
    EXPECT_EQ(endCalls.load(), 0);
    EXPECT_EQ(capture_.err(), "");
}

}  // namespace
