// libFuzzer target: every input becomes a media file that the library plays, as a host would.
//
// Per input: the bytes are written to a file of this process's own and fakesink outputs are
// chosen (unsynchronised, so the whole file is demuxed and decoded as fast as it can be). Then
// two passes:
//
//   1. apInit with a timeout of 0: apPlay starts the playback and returns at once (its gate fails
//      at once and calls onPlaybackEnd on this thread, which does nothing here). The playback
//      then ends by itself: at a pipeline error (the library prints "Error received from
//      element ..." and ends it), or at end of stream (onPlaybackEnd on the playback thread; the
//      library's own stop fails its zero gate and it ends the loop directly). The target waits
//      for whichever comes first, at most a second. An input that is not media thus costs what
//      GStreamer needs to reject it, not a gate timeout.
//   2. Only for an input that reached its end of stream in pass 1: apInit with a one-second gate
//      and apPlay from half of its duration (a seek into the hostile file). The end-of-stream
//      callback queries the file back (duration, position, play flag), as a host may; apStop
//      when it has not ended a second after the preroll.
//
// apInit with a timeout of 0 then waits for the teardown and prepares the pipeline for the next
// input, so nothing of one input survives into the next; libFuzzer's leak check
// (-detect_leaks=1) sees every allocation of an input released.
//
// A GLib CRITICAL on this process's own threads (this one, which makes every library call, and
// the library's playback thread, which inherits its name) is a finding: the process aborts. The
// same on one of GStreamer's streaming threads (named after their pad, "matroskademux0:sink")
// comes from a demuxer or decoder reading the hostile data and is GStreamer's own: GStreamer
// 1.22's matroskademux, for one, posts an error from an element that is already finalised on
// some damaged WebM files, and gst-launch-1.0 playbin does the same with them. Those are
// printed, not fatal (fuzz_common.h).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apcore.h"
#include "fuzz_common.h"

namespace {

constexpr auto kEndWait = std::chrono::seconds(1);  // for the end, after the start or preroll
constexpr double kStartFraction = 0.5;              // pass 2 starts half-way

fuzzcommon::PrivateDir mediaDir;
std::string mediaPath;
std::string mediaUri;
std::atomic<int> endOfStreamSeen{0};
std::atomic<int> queryAtEnd{0};  // pass 2: the callback queries the file back
thread_local bool fuzzThread = false;

void onPlaybackEnd(void) {
    // On this thread a gate failed (pass 1: at once; pass 2: the input did not preroll).
    if (fuzzThread) return;
    // On the playback thread, at end of stream.
    if (queryAtEnd.load() != 0) {
        (void)apIsPlaying();
        (void)apGetDuration();
        (void)apGetPosition();
        (void)apGetAVDiff();
    }
    endOfStreamSeen.store(1);
    fuzzcommon::playbackEnded.set();
}
const ApCallbacks kCallbacks = {onPlaybackEnd};

// The next input's pass 1 needs no apInit of its own when the last input ended with one.
bool pipelineFresh = false;

void removeMedia() {
    if (!mediaPath.empty()) unlink(mediaPath.c_str());
    if (!mediaDir.path().empty()) rmdir(mediaDir.path().c_str());
}

bool writeMedia(const uint8_t *data, size_t size) {
    const int fd = open(mediaPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

void chooseOutputs() {
    apSetAudioSink("fakesink");
    apSetVedioSink("fakesink");
    (void)apSetASPropertyBoolean("sync", 0);
    (void)apSetVSPropertyBoolean("sync", 0);
}

// Pass 1. Returns whether the playback reached its end of stream.
bool playWithoutGate() {
    if (!pipelineFresh) apInit(&kCallbacks, 0);
    pipelineFresh = false;
    chooseOutputs();
    endOfStreamSeen.store(0);
    queryAtEnd.store(0);
    fuzzcommon::playbackEnded.reset();
    if (apPlay(mediaUri.c_str(), 0.0) < 0) return false;
    fuzzcommon::playbackEnded.waitFor(kEndWait);
    return endOfStreamSeen.load() != 0;
}

// Pass 2.
void playWithGate() {
    apInit(&kCallbacks, 1);
    chooseOutputs();
    endOfStreamSeen.store(0);
    queryAtEnd.store(1);
    fuzzcommon::playbackEnded.reset();
    if (apPlay(mediaUri.c_str(), kStartFraction) == 1 &&
        !fuzzcommon::playbackEnded.waitFor(kEndWait)) {
        (void)apStop();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzThread = true;
    fuzzcommon::initialiseProcess();
    mediaDir.make();
    mediaPath = mediaDir.file("input");
    mediaUri = "file://" + mediaPath;
    atexit(removeMedia);
    apInit(&kCallbacks, 0);
    pipelineFresh = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzThread = true;
    if (!writeMedia(data, size)) {
        perror("writing the fuzz input");
        abort();
    }
    if (playWithoutGate()) playWithGate();
    // Ends whatever still runs, waits for the teardown, and makes the next input's pipeline.
    apInit(&kCallbacks, 0);
    pipelineFresh = true;
    fuzzcommon::endInput();
    return 0;
}
