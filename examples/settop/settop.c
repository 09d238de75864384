/* A set-top box host: channels played one after the other, as a box zaps between them.
 *
 *   settop [--audio-sink F] [--video-sink F] [--subtitles FILE] [--snapshot FILE] URI...
 *
 * What it shows of the interface:
 * - events (apSetEventCallback): the state, buffering, errors and the end of each playback, on
 *   the library's playback thread; the main thread waits for them with a condition variable;
 * - the library's lines in the host's log (apSetLog with AP_LOG_CALLBACK);
 * - volume and mute, the tracks of each type and their languages and codecs, subtitles (an
 *   external file, on and off), an exact seek that lands where it is asked, and a snapshot of the
 *   frame on show as a PNG file;
 * - the three habits: apInit before each apPlay, the outputs chosen after each apInit, and sync
 *   set on the outputs (a fakesink plays in real time only with it).
 * Exit status: 0 when every channel played to its end, 1 otherwise, 2 for bad arguments. */
#include <apcore.h>

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* ---- The host's log ------------------------------------------------------------------------ */

static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;

/* The box's own log: one line each, with where it came from. Any thread. */
static void hostLog(const char *from, const char *text) {
    pthread_mutex_lock(&logLock);
    printf("[%s] %s\n", from, text);
    fflush(stdout);
    pthread_mutex_unlock(&logLock);
}

/* The library's lines, each as one print: its own "\n" or "\r" is dropped, and so is the lone
 * "\n" that ends a buffering round. Runs on the thread that prints; calls nothing of the
 * library's. */
static void onLibraryLine(int stream, const char *text, void *user) {
    (void)user;
    char line[512];
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    if (length == 0) return;
    if (length >= sizeof line) length = sizeof line - 1;
    memcpy(line, text, length);
    line[length] = '\0';
    hostLog(stream == AP_LOG_STDERR ? "apcore error" : "apcore", line);
}

/* ---- Events -------------------------------------------------------------------------------- */

/* A field lies within the event the library made (a newer library makes larger ones). */
#define EVENT_HAS(event, field) ((event)->size >= offsetof(ApEvent, field) + sizeof((event)->field))

static pthread_mutex_t eventLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t eventCond = PTHREAD_COND_INITIALIZER;
static int ended;           /* the END of the current playback came */
static int endReason;
static int seeksDone;       /* SEEK_DONE events of the current playback */
static double seekLanded;

static const char *stateName(int state) {
    switch (state) {
    case AP_STATE_IDLE: return "idle";
    case AP_STATE_STARTING: return "starting";
    case AP_STATE_PLAYING: return "playing";
    case AP_STATE_PAUSED: return "paused";
    case AP_STATE_BUFFERING: return "buffering";
    case AP_STATE_ENDED: return "ended";
    default: return "unknown";
    }
}

static const char *endName(int reason) {
    return reason == AP_END_EOS ? "eos" : reason == AP_END_ERROR ? "error"
         : reason == AP_END_STOPPED ? "stopped" : "unknown";
}

/* On the playback thread; quick, and calls only what the header allows there. */
static void onEvent(const ApEvent *event, void *user) {
    (void)user;
    char text[600];
    if (!EVENT_HAS(event, kind)) return;
    switch (event->kind) {
    case AP_EVENT_STATE:
        snprintf(text, sizeof text, "state %s", stateName(event->state));
        break;
    case AP_EVENT_BUFFERING:
        snprintf(text, sizeof text, "buffering %d%%", event->percent);
        break;
    case AP_EVENT_ERROR:
        snprintf(text, sizeof text, "error (category %d): %s", event->error->category,
                 event->error->message);
        break;
    case AP_EVENT_DURATION:
        snprintf(text, sizeof text, "duration %.1f s", event->seconds);
        break;
    case AP_EVENT_SEEK_DONE:
        snprintf(text, sizeof text, "seek done at %.2f s", event->seconds);
        pthread_mutex_lock(&eventLock);
        ++seeksDone;
        seekLanded = event->seconds;
        pthread_cond_broadcast(&eventCond);
        pthread_mutex_unlock(&eventLock);
        break;
    case AP_EVENT_END:
        snprintf(text, sizeof text, "end: %s", endName(event->endReason));
        pthread_mutex_lock(&eventLock);
        ended = 1;
        endReason = event->endReason;
        pthread_cond_broadcast(&eventCond);
        pthread_mutex_unlock(&eventLock);
        break;
    case AP_EVENT_TAGS:
    case AP_EVENT_TRACKS:
        return;  /* read with the pull calls once the playback runs */
    default:
        return;  /* kinds of a newer library */
    }
    hostLog("event", text);
}

/* Waits until *counter reaches at least target, for at most seconds; returns whether it did. */
static int waitFor(const int *counter, int target, double seconds) {
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += (time_t)seconds;
    until.tv_nsec += (long)((seconds - (double)(time_t)seconds) * 1e9);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int rc = 0;
    pthread_mutex_lock(&eventLock);
    while (*counter < target && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&eventCond, &eventLock, &until);
    const int reached = *counter >= target;
    pthread_mutex_unlock(&eventLock);
    return reached;
}

/* ---- One channel --------------------------------------------------------------------------- */

struct Options {
    const char *audioSink;
    const char *videoSink;
    const char *subtitles;
    const char *snapshot;
};

static void listTracks(void) {
    static const char *const names[] = {"audio", "video", "subtitle"};
    char line[256];
    for (int type = AP_TRACK_AUDIO; type <= AP_TRACK_SUBTITLE; ++type) {
        const int count = apGetTrackCount(type);
        snprintf(line, sizeof line, "%s tracks: %d, current %d", names[type], count,
                 apGetCurrentTrack(type));
        hostLog("settop", line);
        for (int i = 0; i < count; ++i) {
            char language[16];
            char codec[96];
            if (apGetTrackInfo(type, i, language, sizeof language, codec, sizeof codec) < 0) continue;
            snprintf(line, sizeof line, "  %s %d: language '%s', codec '%s'", names[type], i,
                     language, codec);
            hostLog("settop", line);
        }
    }
}

static int playChannel(const char *uri, const struct Options *options, int number) {
    char line[700];
    /* apInit before each apPlay: it waits for the last channel's teardown and makes the pipeline
     * of this one. */
    apInit(NULL, 5);
    pthread_mutex_lock(&eventLock);
    ended = 0;
    endReason = 0;
    seeksDone = 0;
    pthread_mutex_unlock(&eventLock);

    /* The outputs after each apInit, following the clock. */
    if (options->audioSink != NULL &&
        (apSetAudioSink(options->audioSink) != 0 || apSetASPropertyBoolean("sync", 1) != 0)) return 1;
    if (options->videoSink != NULL &&
        (apSetVedioSink(options->videoSink) != 0 || apSetVSPropertyBoolean("sync", 1) != 0)) return 1;
    /* The subtitle file is for the next apPlay only: chosen again for each channel. */
    if (options->subtitles != NULL && apSetSubtitleFile(options->subtitles) != 0) {
        hostLog("settop", "the subtitle file is not one");
        return 1;
    }

    snprintf(line, sizeof line, "channel %d: %s", number, uri);
    hostLog("settop", line);
    if (apPlay(uri, 0.0) != 1) {
        char error[256];
        apGetLastError(error, sizeof error);
        snprintf(line, sizeof line, "channel %d did not start: %s", number, error);
        hostLog("settop", line);
        return 1;
    }
    /* It plays already; a resume records the box's wish to play (apIsPlaying), by which the
     * library resumes a stream once it has buffered. */
    apPause(1);

    char container[64];
    if (apGetMediaInfo("container", container, sizeof container) < 0) strcpy(container, "?");
    snprintf(line, sizeof line, "container '%s', duration %.1f s", container, apGetDuration());
    hostLog("settop", line);
    listTracks();
    if (apGetTrackCount(AP_TRACK_SUBTITLE) > 0) {
        apSetCurrentTrack(AP_TRACK_SUBTITLE, apGetTrackCount(AP_TRACK_SUBTITLE) - 1);
        apSetSubtitles(0);
        apSetSubtitles(1);
        snprintf(line, sizeof line, "subtitles %s, track %d", apGetSubtitles() == 1 ? "on" : "off",
                 apGetCurrentTrack(AP_TRACK_SUBTITLE));
        hostLog("settop", line);
    }

    /* Volume and mute are the box's settings: kept across channels. */
    apSetVolume(0.5);
    apSetMute(1);
    apSetMute(0);
    snprintf(line, sizeof line, "volume %.2f, %s", apGetVolume(), apGetMute() ? "muted" : "not muted");
    hostLog("settop", line);

    /* An exact seek to the middle, then wait until it landed. */
    apSetSeekMode(AP_SEEK_EXACT);
    const double target = apGetDuration() / 2;
    if (apSeek(target) != 0 || !waitFor(&seeksDone, 1, 5.0)) {
        hostLog("settop", "the seek did not land");
    } else {
        snprintf(line, sizeof line, "sought to %.2f s, landed at %.2f s", target, seekLanded);
        hostLog("settop", line);
    }

    if (options->snapshot != NULL && apGetTrackCount(AP_TRACK_VIDEO) > 0) {
        snprintf(line, sizeof line, "snapshot %s: %s", options->snapshot,
                 apSnapshotToFile(options->snapshot) == 0 ? "written" : "failed");
        hostLog("settop", line);
    }

    /* The channel plays to its end; a box would zap on a key instead (apStop, then apInit). */
    const int done = waitFor(&ended, 1, apGetDuration() + 10.0);
    if (!done) {
        hostLog("settop", "no end within the duration: stopping");
        apStop();
        return 1;
    }
    return endReason == AP_END_EOS ? 0 : 1;
}

int main(int argc, char **argv) {
    struct Options options = {NULL, NULL, NULL, NULL};
    int first = 1;
    for (; first + 1 < argc && strncmp(argv[first], "--", 2) == 0; first += 2) {
        const char *value = argv[first + 1];
        if (strcmp(argv[first], "--audio-sink") == 0) options.audioSink = value;
        else if (strcmp(argv[first], "--video-sink") == 0) options.videoSink = value;
        else if (strcmp(argv[first], "--subtitles") == 0) options.subtitles = value;
        else if (strcmp(argv[first], "--snapshot") == 0) options.snapshot = value;
        else break;
    }
    if (first >= argc || strncmp(argv[first], "--", 2) == 0) {
        fprintf(stderr, "usage: %s [--audio-sink F] [--video-sink F] [--subtitles FILE] "
                        "[--snapshot FILE] URI...\n", argv[0]);
        return 2;
    }
    /* Registered once: both last across apInit and playbacks. */
    apSetLog(AP_LOG_CALLBACK, onLibraryLine, NULL);
    apSetEventCallback(onEvent, NULL);

    int status = 0;
    for (int i = first; i < argc; ++i) {
        if (playChannel(argv[i], &options, i - first + 1) != 0) status = 1;
    }
    apInit(NULL, 5);  /* waits for the last teardown */
    apSetEventCallback(NULL, NULL);
    hostLog("settop", status == 0 ? "all channels played" : "a channel failed");
    return status;
}
