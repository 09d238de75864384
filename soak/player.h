// The soak's two players behind one face: the library through its public header (soak-lib) and
// a bare playbin doing the same zaps with GStreamer's own calls (soak-bare). The driver
// (soak.cpp) is the same for both, so that what each side keeps per zap can be set side by side.
#pragma once

#include <string>

// What a call returned, as the driver records it.
struct PlayerResult {
    int status = 0;       // the call's int result (0/-1, apPlay's 1/0/-1)
    double value = 0.0;   // the queries' result
};

class Player {
public:
    virtual ~Player() = default;
    virtual const char *side() const = 0;
    // Called once before the first zap (the bare side initialises GStreamer here; the library
    // does it in apInit).
    virtual void start() = 0;
    virtual void init(int timeoutSeconds) = 0;
    // The output and flag calls before apPlay: fakesinks with sync on; flagsNicks "" keeps the
    // pipeline's flags, otherwise a '+'-separated list of the flags' nicks.
    virtual int setAudioSink(const char *factory) = 0;
    virtual int setVideoSink(const char *factory) = 0;
    virtual int setAudioBoolean(const char *name, int value) = 0;
    virtual int setVideoBoolean(const char *name, int value) = 0;
    virtual int setFlags(const std::string &nicks) = 0;
    virtual int play(const std::string &uri, double fraction) = 0;
    virtual int pause(int play) = 0;
    virtual int isPlaying() = 0;
    virtual double duration() = 0;
    virtual double position() = 0;
    virtual int seek(double seconds) = 0;
    virtual int rate(double rate) = 0;
    virtual int stop() = 0;
    // Polled by the driver while a playback runs: handles the side's own bus work (the bare
    // side's buffering) and says whether the playback reached its end or an error.
    virtual void poll() = 0;
    virtual bool reachedEnd() = 0;   // end of stream
    virtual bool failed() = 0;       // an error ended (or refused) the playback
    // The PID of the process that runs the pipeline when it is not this one (the library's
    // player process), else -1.
    virtual int playerPid() { return -1; }
};

Player *makePlayer();  // the side this program was built as
