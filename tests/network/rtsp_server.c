/* The network tests' RTSP server, built on GStreamer's RTSP server library. It listens on
 * 127.0.0.1 on a port of the system's choice and prints "port N" on standard output once it
 * accepts connections. Mounts:
 *   /live   a live 440 Hz sine (audiotestsrc is-live=true), Opus over RTP: no range, no end
 *   /vod    the WAV file given as the argument, Opus over RTP: a range and an end
 * Ends on SIGTERM or SIGINT.
 *   ap-test-rtsp-server FILE.wav */
#include <glib-unix.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>

static gboolean on_signal(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

static void mount(GstRTSPMountPoints *mounts, const char *path, const char *launch) {
    GstRTSPMediaFactory *factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch);
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    gst_rtsp_mount_points_add_factory(mounts, path, factory);
}

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: ap-test-rtsp-server FILE.wav\n");
        return 2;
    }
    GMainLoop *loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer *server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, "0");
    GstRTSPMountPoints *mounts = gst_rtsp_server_get_mount_points(server);
    mount(mounts, "/live",
          "( audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=48000,channels=2 ! "
          "audioconvert ! opusenc ! rtpopuspay name=pay0 pt=96 )");
    gchar *vod = g_strdup_printf("( filesrc location=\"%s\" ! wavparse ! audioconvert ! "
                                 "audioresample ! opusenc ! rtpopuspay name=pay0 pt=96 )",
                                 argv[1]);
    mount(mounts, "/vod", vod);
    g_free(vod);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "ap-test-rtsp-server: cannot listen\n");
        return 1;
    }
    printf("port %d\n", gst_rtsp_server_get_bound_port(server));
    fflush(stdout);
    g_unix_signal_add(SIGTERM, on_signal, loop);
    g_unix_signal_add(SIGINT, on_signal, loop);
    g_main_loop_run(loop);
    g_object_unref(server);
    g_main_loop_unref(loop);
    return 0;
}
