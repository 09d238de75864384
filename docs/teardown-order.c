/* A bare GStreamer host that zaps the way the library's hosts do and tears each playbin down in a
 * chosen order, to measure which order meets GStreamer 1.22's teardown deadlock
 * (docs/reliability.md, "Open: a teardown deadlock of GStreamer 1.22 when zapping"). Not built
 * with the project:
 *
 *   cc -O2 -g teardown-order.c -o teardown-order $(pkg-config --cflags --libs gstreamer-1.0) -ldl -lpthread
 *   ./teardown-order ORDER SECONDS SEED URI...
 *
 * ORDER: null (set_state NULL, GStreamer's order and the library's), source (uridecodebin to
 * NULL first, then the pipeline), flush (a FLUSH_START sent to the pipeline, then NULL).
 * Each zap: a playbin with two synchronised fakesinks, PAUSED and a preroll wait of up to 5 s, a
 * key-unit start seek at 0, 0.3 or 0.6 of the duration, PLAYING, up to four calls among a
 * position query, a key-unit seek with a preroll wait, a pause and resume, and a sleep of
 * 100-400 ms, then the teardown. libsoup 2.4 is loaded first, as the library does. When no zap
 * has made progress for 20 s, prints "HANG ORDER zaps N" and exits with status 3 (attach gdb
 * before then for the stacks); at the end prints "done ORDER zaps N". */
#include <dlfcn.h>
#include <gst/gst.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static const char *order;
static volatile double lastProgress;
static volatile int zaps;

static void *watchdog(void *unused) {
    (void)unused;
    for (;;) {
        sleep(1);
        if (now() - lastProgress > 20) {
            printf("HANG %s zaps %d\n", order, zaps);
            fflush(stdout);
            _exit(3);
        }
    }
    return NULL;
}

static GstElement *play(const char *uri, double fraction) {
    GstElement *p = gst_element_factory_make("playbin", NULL);
    GstElement *a = gst_element_factory_make("fakesink", NULL);
    GstElement *v = gst_element_factory_make("fakesink", NULL);
    gint64 duration;
    g_object_set(a, "sync", TRUE, NULL);
    g_object_set(v, "sync", TRUE, NULL);
    g_object_set(p, "uri", uri, "audio-sink", a, "video-sink", v, NULL);
    gst_element_set_state(p, GST_STATE_PAUSED);
    if (gst_element_get_state(p, NULL, NULL, 5 * GST_SECOND) == GST_STATE_CHANGE_FAILURE) return p;
    if (fraction > 0 && gst_element_query_duration(p, GST_FORMAT_TIME, &duration) && duration > 0)
        gst_element_seek_simple(p, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT,
                                (gint64)(duration * fraction));
    gst_element_set_state(p, GST_STATE_PLAYING);
    return p;
}

static void dropMessages(GstElement *p) {
    GstBus *bus = gst_element_get_bus(p);
    GstMessage *m;
    while ((m = gst_bus_pop(bus)) != NULL) gst_message_unref(m);
    gst_object_unref(bus);
}

static GstElement *childMadeBy(GstElement *bin, const char *factory) {
    GstIterator *it = gst_bin_iterate_elements(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    GstElement *found = NULL;
    while (found == NULL && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement *e = g_value_get_object(&item);
        GstElementFactory *f = gst_element_get_factory(e);
        if (f != NULL && strcmp(GST_OBJECT_NAME(f), factory) == 0) found = gst_object_ref(e);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

static void teardown(GstElement *p) {
    if (strcmp(order, "source") == 0) {
        GstElement *source = childMadeBy(p, "uridecodebin");
        if (source != NULL) {
            gst_element_set_state(source, GST_STATE_NULL);
            gst_object_unref(source);
        }
    } else if (strcmp(order, "flush") == 0) {
        gst_element_send_event(p, gst_event_new_flush_start());
    }
    gst_element_set_state(p, GST_STATE_NULL);
}

int main(int argc, char **argv) {
    pthread_t thread;
    double end;
    if (argc < 5) {
        fprintf(stderr, "usage: %s null|source|flush SECONDS SEED URI...\n", argv[0]);
        return 2;
    }
    order = argv[1];
    end = now() + atof(argv[2]);
    srand((unsigned)atoi(argv[3]));
    dlopen("libsoup-2.4.so.1", RTLD_NOW | RTLD_LOCAL);
    gst_init(NULL, NULL);
    lastProgress = now();
    pthread_create(&thread, NULL, watchdog, NULL);
    while (now() < end) {
        const char *uri = argv[4 + rand() % (argc - 4)];
        GstElement *p = play(uri, (rand() % 3) * 0.3);
        int calls = rand() % 4;
        for (int i = 0; i < calls; i++) {
            int call = rand() % 4;
            gint64 position;
            if (call == 0) {
                gst_element_query_position(p, GST_FORMAT_TIME, &position);
            } else if (call == 1) {
                gst_element_seek_simple(p, GST_FORMAT_TIME,
                                        GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT,
                                        (rand() % 70) * GST_SECOND / 10);
                gst_element_get_state(p, NULL, NULL, 5 * GST_SECOND);
            } else if (call == 2) {
                gst_element_set_state(p, GST_STATE_PAUSED);
                gst_element_set_state(p, GST_STATE_PLAYING);
            } else {
                usleep(100000 + rand() % 300000);
            }
            dropMessages(p);
            lastProgress = now();
        }
        teardown(p);
        gst_object_unref(p);
        zaps++;
        lastProgress = now();
    }
    printf("done %s zaps %d\n", order, zaps);
    return 0;
}
