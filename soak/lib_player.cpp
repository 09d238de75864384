// The library's side of the soak: every call goes through include/apcore.h. GStreamer itself is
// linked only for the census (its leaks tracer) and to turn flag nicks into the flags' bits; in
// process mode (soak-lib with APCORE_ISOLATION=process, the soak's "proc" sides) this process
// calls no GStreamer at all.
#include <gst/gst.h>

#include <atomic>
#include <cstddef>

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

// Each playback's first state, its END (why, and the error's category) and any event of a kind
// added after this program was written go to the soak's record of playbacks.
void onEvent(const ApEvent *event, void *) {
    if (event == nullptr) return;
    if (event->kind == AP_EVENT_STATE && event->state == AP_STATE_STARTING) {
        soakPlaybackEvent(event->playback, "start", 0, 0, "");
    } else if (event->kind == AP_EVENT_END) {
        const bool hasError = event->size >= offsetof(ApEvent, error) + sizeof event->error &&
                              event->error != nullptr;
        soakPlaybackEvent(event->playback, "end", event->endReason,
                          hasError ? event->error->category : AP_ERROR_NONE,
                          hasError && event->error->message != nullptr ? event->error->message
                                                                       : "");
    } else if (event->kind > AP_EVENT_TRACKS) {
        soakPlaybackEvent(event->playback, "kind " + std::to_string(event->kind), 0, 0, "");
    }
}

class LibPlayer : public Player {
public:
    const char *side() const override { return soakProcessMode() ? "proc" : "lib"; }
    void start() override { apSetEventCallback(onEvent, nullptr); }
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
    int playerPid() override { return apGetPlayerPid(); }
};

}  // namespace

Player *makePlayer() { return new LibPlayer(); }
