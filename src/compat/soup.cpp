// Which libsoup GStreamer's HTTP elements use: 2.4 rather than 3, where the host leaves the
// choice open.
//
// GStreamer's soup plugin (souphttpsrc, and the HLS/DASH demuxers of gst-plugins-good) does not
// link libsoup: when it is first loaded it looks for a libsoup already in the process
// (dlopen with RTLD_NOLOAD, libsoup 3 first, then 2.4) and uses that one, or else loads libsoup 3
// if it can, 2.4 otherwise.
//
// libsoup 3 up to 3.6.5 and 3.7.0 (Debian 12 ships 3.2.3, Debian 13 3.6.5) crashes when a
// request is cancelled just as its response headers arrive. souphttpsrc sends its requests on a thread of its own
// (its session's GMainLoop) and cancels them from whichever thread unlocks the element: the
// thread that sets the pipeline to READY or NULL, or that starts a flushing seek. If the cancel
// lands after libsoup has made the response stream and handed it to the send task, but before
// souphttpsrc's callback finishes that task (soup_session_send_finish), the task reports
// "cancelled": libsoup ends the message's I/O (its io_data becomes NULL) and the stream stays
// behind as the task's unclaimed result. When the task is freed it drops the stream, the
// stream's close (soup_client_input_stream_close_fn -> soup_message_io_skip) dereferences the
// message's NULL io_data, and the process dies with SIGSEGV on souphttpsrc's thread. libsoup
// 3.6.6 and 3.7.1 check for it; libsoup 2.4 never dereferences it (its close of a finished
// message returns "cancelled").
//
// Measured on Debian 12 (GStreamer 1.22.0, libsoup 3.2.3) with hosts that zap between HTTP
// channels on loopback: a crash within a few hundred zaps, in the library as in a bare playbin;
// with libsoup 2.4 none in thousands (docs/reliability.md has the figures). On Debian 13
// (GStreamer 1.26.2, libsoup 3.6.5) bare zaps crash as well: 12 SIGSEGV in 3,071. No order of the
// library's own teardown avoids it: the cancel comes from GStreamer's base source, at every
// state change to READY and every flushing seek, and the window is inside libsoup's thread.
//
// So before the first playback of a URI that souphttpsrc handles, the library loads libsoup 2.4,
// unless a libsoup is already loaded: a host that uses libsoup 3 itself keeps it (two libsoups
// in one process cannot work), and once the plugin has chosen, nothing changes. A process that
// never plays such a URI loads neither (libsoup 2.4 and its libraries add 3.7 MiB). The
// library's handle is never closed; the symbols stay local to it and the plugin.
#include <dlfcn.h>

#include <mutex>

#include "compat/gst1.h"

namespace gst1 {

namespace {

bool loaded(const char *soname) {
    void *handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);  // the reference RTLD_NOLOAD took
    return true;
}

// The schemes of souphttpsrc's URI handler; HLS and DASH over HTTP start from one of them too.
bool playsThroughSoup(const char *uri) {
    gchar *protocol = gst_uri_get_protocol(uri);
    if (protocol == nullptr) return false;
    const bool soup = g_str_equal(protocol, "http") || g_str_equal(protocol, "https") ||
                      g_str_equal(protocol, "icy") || g_str_equal(protocol, "icyx");
    g_free(protocol);
    return soup;
}

}  // namespace

void preferLibsoup2(const char *uri) {
    if (uri == nullptr || !playsThroughSoup(uri)) return;
    static std::once_flag once;
    std::call_once(once, [] {
        if (loaded("libsoup-3.0.so.0") || loaded("libsoup-2.4.so.1")) return;
        // Fails quietly where libsoup 2.4 is not installed: the plugin then loads libsoup 3.
        dlopen("libsoup-2.4.so.1", RTLD_NOW | RTLD_LOCAL);
    });
}

}  // namespace gst1
