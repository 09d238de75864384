// libFuzzer target: every input becomes a media file that the library plays from start to end.
//
// Per input: the bytes are written to a file of this process's own, fakesink outputs are chosen
// (unsynchronised, so the whole file is demuxed and decoded as fast as it can be), apPlay plays it
// with a one-second gate, and the playback ends at its end of stream (the library stops it), at an
// error (the library ends it), or when it has not ended a second after the preroll (apStop).
// apInit then waits for the teardown and prepares the pipeline for the next input, so nothing of
// one input survives into the next; libFuzzer's leak check (-detect_leaks=1) sees every
// allocation of an input released.
//
// An input that never prerolls costs the whole gate timeout (one second): the gate has no way to
// learn that the playback has already failed.
//
// The end-of-stream callback queries the hostile file back (duration, position, play flag), as a
// host may. A GLib CRITICAL on this process's own threads (the host's, which makes
// every library call, and the library's playback thread, which inherits its name) is a finding:
// the process aborts. The same on one of GStreamer's streaming threads (named after their pad,
// "matroskademux0:sink") comes from a demuxer or decoder reading the hostile data and is
// GStreamer's own: GStreamer 1.22's matroskademux, for one, posts an error from an element that
// is already finalised on some damaged WebM files, and gst-launch-1.0 playbin does the same with
// them. Those are printed, not fatal.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "apcore.h"

namespace {

constexpr int kTimeoutSeconds = 1;
constexpr auto kEndWait = std::chrono::seconds(1);  // after the preroll, for the end of stream

std::string mediaDir;
std::string mediaPath;
std::string mediaUri;
std::atomic<int> streamEnded{0};
thread_local bool fuzzThread = false;

void onPlaybackEnd(void) {
    // On this thread a gate timed out (the input did not preroll): nothing to ask.
    if (fuzzThread) return;
    // On the playback thread, at end of stream.
    (void)apIsPlaying();
    (void)apGetDuration();
    (void)apGetPosition();
    (void)apGetAVDiff();
    streamEnded.store(1);
}
const ApCallbacks kCallbacks = {onPlaybackEnd};

void removeMedia() {
    if (!mediaPath.empty()) unlink(mediaPath.c_str());
    if (!mediaDir.empty()) rmdir(mediaDir.c_str());
}

void synchronise(int sync) {
    (void)apSetASPropertyBoolean("sync", sync);
    (void)apSetVSPropertyBoolean("sync", sync);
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
    synchronise(0);
}

// The name every thread of this process's own carries (threads inherit it from their creator).
char ownThreadName[16];

void onGlibMessage(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
    char name[16] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    const bool ours = std::strcmp(name, ownThreadName) == 0;
    std::fprintf(stderr, "[%s thread %s] %s: %s\n", ours ? "own" : "GStreamer streaming", name,
                 domain != nullptr ? domain : "", message);
    if (ours && (level & G_LOG_LEVEL_CRITICAL) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzThread = true;
    pthread_getname_np(pthread_self(), ownThreadName, sizeof ownThreadName);
    g_log_set_default_handler(onGlibMessage, nullptr);
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/apcore-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    mediaDir = pattern;
    mediaPath = mediaDir + "/input";
    mediaUri = "file://" + mediaPath;
    atexit(removeMedia);
    apInit(&kCallbacks, kTimeoutSeconds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzThread = true;
    if (!writeMedia(data, size)) {
        perror("writing the fuzz input");
        abort();
    }
    streamEnded.store(0);
    chooseOutputs();
    if (apPlay(mediaUri.c_str(), 0.0) == 1) {
        const auto deadline = std::chrono::steady_clock::now() + kEndWait;
        while (streamEnded.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (streamEnded.load() == 0) (void)apStop();
    }
    // Ends whatever still runs, waits for the teardown, and makes the next input's pipeline.
    apInit(&kCallbacks, kTimeoutSeconds);
    return 0;
}
