/* Bare reproductions of GStreamer faults the library mends (docs/platforms.md): a playbin of
 * GStreamer's own calls, no library, so that each release's GStreamer can be measured as it is.
 * Every trial runs in a child process of its own with an alarm: a trial that hangs is killed
 * and counted as a hang.
 *
 *   gst_faults MEDIA_WITH_TWO_TEXT_TRACKS TRIALS
 *
 * Prints one line per reproduction: "NAME: H hangs in N trials" (and the failures that are not
 * hangs). */
#include <gst/gst.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static GstElement *start(const char *uri) {
    GstElement *playbin = gst_element_factory_make("playbin", NULL);
    GstElement *audio = gst_element_factory_make("fakesink", NULL);
    GstElement *video = gst_element_factory_make("fakesink", NULL);
    if (playbin == NULL || audio == NULL || video == NULL) exit(3);
    g_object_set(audio, "sync", TRUE, NULL);
    g_object_set(video, "sync", TRUE, NULL);
    g_object_set(playbin, "uri", uri, "audio-sink", audio, "video-sink", video, NULL);
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    if (gst_element_get_state(playbin, NULL, NULL, 3 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS)
        exit(4);
    g_usleep(300000);
    return playbin;
}

static void finish(GstElement *playbin) {
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
}

/* A flushing seek DELAY_MS after a switch of the current text stream. */
static void textSwitchThenSeek(const char *uri, int delayMs) {
    GstElement *playbin = start(uri);
    gint current = 0;
    g_object_get(playbin, "current-text", &current, NULL);
    g_object_set(playbin, "current-text", current == 0 ? 1 : 0, NULL);
    g_usleep((gulong)delayMs * 1000);
    gst_element_seek_simple(playbin, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SECOND);
    if (gst_element_get_state(playbin, NULL, NULL, 5 * GST_SECOND) == GST_STATE_CHANGE_FAILURE)
        exit(5);
    finish(playbin);
}

/* The flags changed during the playback (to none at all, or without video and then a flushing
 * seek): the playback must still reach its end (the media is 4 s long) and stop. */
static void flagsDuringPlayback(const char *uri, int dropVideoAndSeek) {
    GstElement *playbin = start(uri);
    if (dropVideoAndSeek) {
        guint flags = 0;
        g_object_get(playbin, "flags", &flags, NULL);
        GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(playbin), "flags");
        const GFlagsValue *video =
            g_flags_get_value_by_nick(G_PARAM_SPEC_FLAGS(pspec)->flags_class, "video");
        g_object_set(playbin, "flags", flags & ~video->value, NULL);
        g_usleep(100000);
        gst_element_seek_simple(playbin, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SECOND);
    } else {
        g_object_set(playbin, "flags", 0, NULL);
    }
    GstBus *bus = gst_element_get_bus(playbin);
    GstMessage *end = gst_bus_timed_pop_filtered(bus, 8 * GST_SECOND,
                                                 (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (end == NULL) pause(); /* no end: counted as a hang by the alarm */
    gst_message_unref(end);
    finish(playbin);
}

typedef struct {
    const char *name;
    int kind;
    int delayMs;
} Repro;

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: gst_faults MEDIA TRIALS\n");
        return 2;
    }
    gst_init(NULL, NULL);
    gchar *uri = gst_filename_to_uri(argv[1], NULL);
    const int trials = atoi(argv[2]);
    const Repro repros[] = {
        {"text switch, seek 20 ms later", 0, 20},
        {"text switch, seek 200 ms later", 0, 200},
        {"flags 0x0 during the playback (does it reach its end?)", 1, 0},
        {"video flag dropped during the playback, then a seek", 2, 0},
    };
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    printf("GStreamer %u.%u.%u\n", major, minor, micro);
    for (size_t r = 0; r < sizeof repros / sizeof repros[0]; ++r) {
        int hangs = 0, failures = 0;
        for (int t = 0; t < trials; ++t) {
            fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                alarm(repros[r].kind == 0 ? 6 : 12);
                if (repros[r].kind == 0) textSwitchThenSeek(uri, repros[r].delayMs);
                else flagsDuringPlayback(uri, repros[r].kind == 2);
                _exit(0);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child) return 1;
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) ++hangs;
            else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
        printf("%s: %d hangs in %d trials", repros[r].name, hangs, trials);
        if (failures > 0) printf(" (%d other failures)", failures);
        printf("\n");
    }
    g_free(uri);
    return 0;
}
