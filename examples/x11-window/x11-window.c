/* A host with an X window of its own: the video is drawn into a rectangle of it.
 *
 *   x11-window URI [VIDEO_SINK [AUDIO_SINK]]
 *
 * The host opens its window on DISPLAY, hands it to the library (apSetWindow) with a render
 * rectangle (apSetRenderRectangle), plays the media there, moves the rectangle to the whole
 * window half way through, and redraws the paused frame when the window is exposed (apExpose).
 * VIDEO_SINK is an X sink: ximagesink (the default) or xvimagesink. Xlib is called on the main
 * thread only; the library talks to the X server over a connection of its own. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <apcore.h>

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static int wakePipe[2] = {-1, -1};

/* At the end of the stream (playback thread) or when a gated call found no ready playback (this
 * thread): wakes the main loop. write() is all it does. */
static void onEnd(void) {
    const char byte = 'e';
    ssize_t written = write(wakePipe[1], &byte, 1);
    (void)written;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s URI [VIDEO_SINK [AUDIO_SINK]]\n", argv[0]);
        return 2;
    }
    const char *videoSink = argc > 2 ? argv[2] : "ximagesink";
    const char *audioSink = argc > 3 ? argv[3] : NULL;
    if (pipe(wakePipe) != 0) return 1;

    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "x11-window: cannot open the display (DISPLAY)\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 240, 0,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, "apcore host window");
    XSelectInput(display, window, ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {  /* mapped before the video goes into it */
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    printf("window 0x%lx mapped\n", (unsigned long)window);

    ApCallbacks callbacks = { onEnd };
    apInit(&callbacks, 5);
    /* The outputs after apInit, following the clock. */
    if (apSetVedioSink(videoSink) != 0 || apSetVSPropertyBoolean("sync", 1) != 0) return 1;
    if (audioSink != NULL && (apSetAudioSink(audioSink) != 0 || apSetASPropertyBoolean("sync", 1) != 0)) {
        return 1;
    }
    /* The window and the rectangle stay in force across apInit and playbacks. */
    if (apSetWindow((uint64_t)window) != 0 || apSetRenderRectangle(40, 30, 240, 180) != 0) {
        fprintf(stderr, "x11-window: the library did not take the window\n");
        return 1;
    }
    puts("video in the rectangle 40,30 240x180");
    if (apPlay(argv[1], 0.0) != 1) return 1;
    const double duration = apGetDuration();
    printf("playing, duration %.1f s\n", duration);

    /* The main loop: X events and the end of the playback, for at most the duration and 10 s. */
    const double start = now();
    int moved = 0;
    int paused = 0;
    int ended = 0;
    while (!ended && now() - start < duration + 10.0) {
        struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        poll(fds, 2, 100);
        if (fds[1].revents & POLLIN) ended = 1;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.count == 0) apExpose();  /* redraw when paused */
        }
        if (!moved && now() - start > duration / 2) {
            moved = 1;
            /* Paused for a moment: the X sinks redraw by themselves only while playing. */
            apPause(0);
            paused = 1;
            apSetRenderRectangle(0, 0, -1, -1);
            XClearArea(display, window, 0, 0, 0, 0, True);  /* an Expose: the frame is drawn again */
            puts("paused; the video now fills the window");
        } else if (paused && now() - start > duration / 2 + 0.5) {
            paused = 0;
            apPause(1);
            puts("playing on");
        }
    }
    puts(ended ? "playback ended" : "no end in time");

    apInit(NULL, 5);      /* waits for the teardown */
    apSetWindow(0);       /* before the window goes */
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return ended ? 0 : 1;
}
