// The library's side of the soak: every call goes through include/apcore.h. GStreamer itself is
// linked only for the census (its leaks tracer) and to turn flag nicks into the flags' bits.
#include <gst/gst.h>

#include <atomic>

#include "apcore.h"
#include "player.h"
#include "soak.h"

namespace {

std::atomic<bool> gEnded{false};

void onPlaybackEnd() {
    // On a host thread inside a gated call this is the gate's timeout; on the library's
    // playback thread it is the end of stream.
    if (!soakInHostCall()) gEnded.store(true);
}

class LibPlayer : public Player {
public:
    const char *side() const override { return "lib"; }
    void start() override {}
    void init(int timeoutSeconds) override {
        gEnded.store(false);
        const ApCallbacks callbacks = {onPlaybackEnd};
        apInit(&callbacks, timeoutSeconds);
    }
    int setAudioSink(const char *factory) override { return apSetAudioSink(factory); }
    int setVideoSink(const char *factory) override { return apSetVedioSink(factory); }
    int setAudioBoolean(const char *name, int value) override {
        return apSetASPropertyBoolean(name, value);
    }
    int setVideoBoolean(const char *name, int value) override {
        return apSetVSPropertyBoolean(name, value);
    }
    int setFlags(const std::string &nicks) override {
        const int bits = soakFlagBits(nicks);
        return bits < 0 ? -1 : apSetPBFlags(bits);
    }
    int play(const std::string &uri, double fraction) override {
        return apPlay(uri.c_str(), fraction);
    }
    int pause(int play) override { return apPause(play); }
    int isPlaying() override { return apIsPlaying(); }
    double duration() override { return apGetDuration(); }
    double position() override { return apGetPosition(); }
    int seek(double seconds) override { return apSeek(seconds); }
    int rate(double value) override { return apRate(value); }
    int stop() override { return apStop(); }
    void poll() override {}
    bool reachedEnd() override { return gEnded.load(); }
    bool failed() override { return false; }  // seen by the calls' results instead
};

}  // namespace

Player *makePlayer() { return new LibPlayer(); }
