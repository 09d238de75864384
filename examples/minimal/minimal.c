/* The smallest apcore host: one media, played, queried, sought, paused and stopped.
 *   minimal URI [AUDIO_SINK [VIDEO_SINK]]
 * The outputs are GStreamer factory names (alsasink, pulsesink, ximagesink, fakesink, ...); by
 * default the pipeline picks its own. */
#define _POSIX_C_SOURCE 200809L  /* nanosleep */
#include <apcore.h>

#include <stdio.h>
#include <time.h>

static void sleepMs(long ms) {
    struct timespec pause = { ms / 1000, (ms % 1000) * 1000000L };
    nanosleep(&pause, NULL);
}

static void onEnd(void) { puts("playback ended"); }  /* on the playback thread at end of stream */

/* Chooses an output (after apInit: apInit drops the choice) and makes it follow the clock: a
 * fakesink does not by default, and would play the media as fast as it is read. */
static int chooseOutput(int (*choose)(const char *), int (*property)(const char *, int),
                        const char *factory) {
    if (factory == NULL) return 0;
    if (choose(factory) != 0) return -1;
    return property("sync", 1);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s URI [AUDIO_SINK [VIDEO_SINK]]\n", argv[0]);
        return 2;
    }
    ApCallbacks callbacks = { onEnd };
    apInit(&callbacks, 5);                    /* timeout of the readiness gate: 5 s */
    if (chooseOutput(apSetAudioSink, apSetASPropertyBoolean, argc > 2 ? argv[2] : NULL) != 0 ||
        chooseOutput(apSetVedioSink, apSetVSPropertyBoolean, argc > 3 ? argv[3] : NULL) != 0) {
        return 1;
    }
    if (apPlay(argv[1], 0.0) != 1) return 1;  /* waits until the pipeline has prerolled */
    double duration = apGetDuration();
    printf("duration %.1f s\n", duration);
    /* It plays already; a resume records the host's wish to play (apIsPlaying), by which the
     * library resumes a stream once it has buffered. */
    apPause(1);
    sleepMs(500);
    apSeek(duration / 2);
    printf("position after the seek %.1f s\n", apGetPosition());
    apPause(0);                               /* pause */
    sleepMs(200);
    apPause(1);                               /* resume */
    sleepMs(500);
    if (apStop() != 0) return 1;
    apInit(NULL, 5);                          /* waits for the teardown; ready for the next media */
    puts("stopped");
    return 0;
}
