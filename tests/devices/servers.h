// Real outputs for the tests, each started by the test on private sockets and folders and ended
// by its own process id: a virtual X display (Xvfb) with screenshots (xwd), a sound server
// (PulseAudio with a null sink) with a recording of the sink's monitor (parec), a private ALSA
// configuration, and the analysis of what came out (a tone's level and frequency, a frame's
// colours). Each server's start() is an assertion result: when the server did not start, its
// message says how it ended and gives the last lines of its own log.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devices {

// A folder of the test's own under TMPDIR, removed with everything in it when the object goes.
class PrivateDir {
public:
    PrivateDir();
    ~PrivateDir();
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A child process with its standard output and error in a log file.
class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // Starts argv with extra environment entries ("NAME=value"); keepFd stays open in the child.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &log, int keepFd = -1);
    // SIGTERM, then SIGKILL after a grace period; waits for it. Returns its wait status.
    int stop();
    pid_t pid() const { return pid_; }
    bool running();  // reaps a child that has ended
    // Forgets a child that was waited for elsewhere.
    void forget() { pid_ = -1; }
    // How the child ended ("exited with status 1", "killed by signal 9"), "running", or "not
    // started".
    std::string ended();

private:
    pid_t pid_ = -1;
    int status_ = -1;  // the wait status once reaped
};

// Runs a program to its end (up to a timeout); returns its exit status, -1 when it could not run.
int runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &log, double timeoutSeconds = 10.0);

// Xvfb on a free display number, with no TCP listener. Its lock file and socket (in /tmp, where
// the X server keeps them whatever TMPDIR says) are checked and removed when it ends.
class VirtualDisplay {
public:
    ~VirtualDisplay() { stop(); }
    testing::AssertionResult start(const std::string &dir, int width, int height);
    void stop();
    const std::string &name() const { return name_; }  // ":N"
    int number() const { return number_; }

private:
    bool startOnce(const std::string &dir, int width, int height, std::string *why);
    Child server_;
    std::string name_;
    int number_ = -1;
};

// The name of an X display that was there and has gone. Its number stays taken while the object
// lives: this process binds the number's abstract socket without listening, so an Xvfb that a
// test running alongside starts skips the number (it cannot bind every socket of it), and a
// client that tries the name is refused.
class GoneDisplay {
public:
    GoneDisplay() = default;
    GoneDisplay(const GoneDisplay &) = delete;
    GoneDisplay &operator=(const GoneDisplay &) = delete;
    ~GoneDisplay();
    testing::AssertionResult start(const std::string &dir);
    const std::string &name() const { return name_; }  // ":N"

private:
    std::string name_;
    int socket_ = -1;
};

// A screenshot of a display's root window, as 8-bit RGB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // The mean colour of a rectangle.
    void meanColour(int x, int y, int w, int h, double out[3]) const;
};
// Takes it with xwd and reads the XWD file; false (and why) on failure.
bool screenshot(const VirtualDisplay &display, const std::string &path, Image *image,
                std::string *why);

// PulseAudio with one null sink ("apnull", S16LE stereo at 44.1 kHz) and the native protocol on
// a private socket; no shared memory, no idle exit, its runtime and state in the folder given.
class SoundServer {
public:
    ~SoundServer() { stop(); }
    testing::AssertionResult start(const std::string &dir);
    void stop();
    const std::string &server() const { return server_; }  // "unix:/path/socket"
    std::vector<std::string> clientEnv() const;

private:
    Child daemon_;
    std::string dir_;
    std::string server_;
};

// A recording of the null sink's monitor: raw S16LE stereo at 44.1 kHz, from start to stop.
class MonitorRecording {
public:
    ~MonitorRecording() { stop(); }
    testing::AssertionResult start(const SoundServer &server, const std::string &path);
    void stop();
    std::vector<int16_t> left() const;  // the first channel

private:
    Child recorder_;
    std::string path_;
};

// What a tone looks like: the part of the signal above a threshold, its RMS level (full scale
// 1.0), its frequency by zero crossings, and how many frames it spans.
struct Tone {
    std::size_t frames = 0;  // frames between the first and the last loud sample
    std::size_t loud = 0;    // frames inside that span that are not silence (nonzero)
    double rms = 0.0;
    double frequency = 0.0;
};
Tone analyseTone(const std::vector<int16_t> &samples, int rate);

// A WAV file's format and its first channel.
struct Wav {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<int16_t> left;
};
bool readWav(const std::string &path, Wav *wav, std::string *why);

// An ALSA configuration of its own: the whole configuration is this file (ALSA_CONFIG_PATH), so
// nothing of the machine's applies. Writes it and returns its path.
std::string writeAlsaConfig(const std::string &dir, const std::string &text);

// Sets this process up for one of the device faults that the fault tests share: "NoDecoder"
// (the H.264 decoders ranked NONE), "AlsaPcmMissing" (ALSA's default PCM names a card that is
// not there), "DisplayGone" (DISPLAY names display, a display that has gone); any other name
// changes nothing. dir is the test's private folder.
testing::AssertionResult prepareDeviceFault(const std::string &name, const std::string &dir,
                                            GoneDisplay &display);

std::string readFile(const std::string &path);

}  // namespace devices
