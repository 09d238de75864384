/* A host that zaps between channels through the public API for a given time and then reports how
 * many zaps it made. Each zap: apInit, fake outputs synchronised to the clock, apPlay from 0, 0.3
 * or 0.6 of the duration, then at random apStop at once, a seek and apStop, or a wait of up to
 * MAXWAIT milliseconds and apStop: teardowns and seeks while HTTP requests are in flight.
 *
 *   ap-test-zap-host SECONDS SEED MAXWAIT URI...
 *
 * Prints "zap-host zaps N fails F" on standard error at the end and exits 0; a crash shows as the
 * process's signal. */
#include <apcore.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void onEnd(void) {}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s SECONDS SEED MAXWAIT URI...\n", argv[0]);
        return 2;
    }
    const double end = now() + atof(argv[1]);
    srand((unsigned)atoi(argv[2]));
    const int maxWaitMs = atoi(argv[3]) > 0 ? atoi(argv[3]) : 1;
    char **uris = argv + 4;
    const int count = argc - 4;
    ApCallbacks callbacks = {onEnd};
    int zaps = 0;
    int fails = 0;
    while (now() < end) {
        apInit(&callbacks, 5);
        apSetAudioSink("fakesink");
        apSetASPropertyBoolean("sync", 1);
        apSetVedioSink("fakesink");
        apSetVSPropertyBoolean("sync", 1);
        const char *uri = uris[rand() % count];
        if (apPlay(uri, (rand() % 3) * 0.3) != 1) {
            ++fails;
        } else {
            const int how = rand() % 3;
            if (how == 1) apSeek((rand() % 50) / 10.0);
            if (how == 2) usleep((useconds_t)(rand() % maxWaitMs) * 1000u);
            apStop();
        }
        ++zaps;
    }
    apInit(&callbacks, 5); /* ends the last playback thread */
    fprintf(stderr, "zap-host zaps %d fails %d\n", zaps, fails);
    return 0;
}
