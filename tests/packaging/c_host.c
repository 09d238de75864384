/* A host written in C99 that uses every function of the public header: it proves the header
 * compiles as strict C, and that a C program can drive a whole playback.
 *   c_host URI    plays URI (3 s or longer, audio only) and exits 0 when every call answered as
 *                 expected. */
#include <apcore.h>

#include <stdint.h>
#include <stdio.h>

static int endCalls = 0;
static void onEnd(void) { ++endCalls; }

static int failures = 0;
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "c_host: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    ApCallbacks callbacks;
    double duration;
    double position;
    int64_t avDiff;

    if (argc != 2) {
        fprintf(stderr, "usage: c_host URI\n");
        return 2;
    }
    callbacks.onPlaybackEnd = onEnd;
    apInit(&callbacks, 2);
    check(apSetAudioSink("fakesink") == 0, "apSetAudioSink");
    check(apSetVedioSink("fakesink") == 0, "apSetVedioSink");
    check(apSetASPropertyBoolean("sync", 1) == 0, "apSetASPropertyBoolean");
    check(apSetVSPropertyBoolean("sync", 1) == 0, "apSetVSPropertyBoolean");
    check(apSetPBFlags(0x2 | 0x10) == 0, "apSetPBFlags");
    check(apPlay(argv[1], 0.0) == 1, "apPlay");
    check(apIsPlaying() == 0, "apIsPlaying before a resume");
    check(apPause(1) == 0, "apPause");
    check(apIsPlaying() == 1, "apIsPlaying after a resume");
    duration = apGetDuration();
    check(duration > 2.9 && duration < 3.1, "apGetDuration");
    position = apGetPosition();
    check(position >= 0.0 && position < duration, "apGetPosition");
    avDiff = apGetAVDiff();
    check(avDiff == 0, "apGetAVDiff");
    check(apSeek(1.0) == 0, "apSeek");
    check(apRate(1.0) == 0, "apRate");
    check(apStop() == 0, "apStop");
    apInit(NULL, 1); /* waits for the teardown */
    check(endCalls == 0, "onPlaybackEnd was not expected");
    return failures == 0 ? 0 : 1;
}
