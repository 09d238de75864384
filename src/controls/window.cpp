// The host's own window for the video: the window id and the render rectangle the host chose,
// handed to the video sink when it asks for a window (from a synchronous bus handler, on the
// streaming thread that prepares the sink) and to the running playback when they change.
//
// The sink draws into the whole of the window it is given. A render rectangle is a child window
// of the library's own inside the host's window (controls/xlib.h says why), so it works the same
// with every X sink, ximagesink included; the host's window keeps its own pixels around it.
//
// playbin implements the video overlay interface itself and passes the calls on to its video
// sink, keeping them for a sink it has not made yet; the sink's request for a window reaches the
// bus with playbin's video bin (or the sink) as its source, which implements it too.
#include <climits>
#include <mutex>

#include "apcore.h"
#include "controls/videolib.h"
#include "controls/window.h"
#include "controls/xlib.h"
#include "core/state.h"

namespace {

// The window handed to the video sink: the host's window, the library's child window in it for
// a render rectangle, or 0 for the sink's own window. Read by the streaming threads.
std::atomic<uint64_t> sinkWindow{0};

// The host's choices, guarded by choiceLock, which is held while the child window is placed (an
// X round trip on the library's own connection) and never while calling GStreamer.
struct Rectangle {
    int x = 0;
    int y = 0;
    int width = -1;  // -1 and -1: the whole window
    int height = -1;
    bool whole() const { return width == -1 && height == -1; }
};
std::mutex choiceLock;
uint64_t hostWindow = 0;
Rectangle rectangle;

// Works out the window for the sink from the host's choices. Returns false when the child
// window for the rectangle could not be made, and then nothing changed.
bool updateSinkWindow_locked(uint64_t host, const Rectangle &r) {
    uint64_t target = host;
    if (host != 0 && !r.whole()) {
        target = xlib::placeChild(host, r.x, r.y, r.width, r.height);
        if (target == 0) return false;
    } else {
        xlib::dropChild();
    }
    hostWindow = host;
    rectangle = r;
    sinkWindow.store(target);
    return true;
}

// Hands the sink's window to the running playback (playbin keeps it for a sink still to come).
void handOver(const videolib::Api *video, uint64_t previous) {
    const uint64_t target = sinkWindow.load();
    if (target == previous) return;
    PipelineRef playbin;
    if (playbin) video->setWindowHandle(playbin.get(), static_cast<guintptr>(target));
}

GstBusSyncReply onSyncMessage(GstBus *, GstMessage *msg, gpointer) {
    if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ELEMENT) return GST_BUS_PASS;
    const videolib::Api *video = videolib::api();
    if (video == nullptr || !video->isPrepareWindowHandleMessage(msg)) return GST_BUS_PASS;
    const uint64_t window = sinkWindow.load();
    // No window of the host's: the sink opens its own.
    if (window != 0 && videolib::isOverlay(video, GST_MESSAGE_SRC(msg))) {
        video->setWindowHandle(GST_MESSAGE_SRC(msg), static_cast<guintptr>(window));
    }
    return GST_BUS_PASS;
}

}  // namespace

void apWindowWatchBus(GstBus *bus) { gst_bus_set_sync_handler(bus, onSyncMessage, nullptr, nullptr); }

extern "C" APCORE_API int apSetWindow(uint64_t windowId) {
    const videolib::Api *video = videolib::api();
    if (video == nullptr) return -1;
    // X resource ids have 29 bits; anything wider never named a window (and would be cut short
    // on a 32-bit target).
    if (windowId > UINT32_MAX) return -1;
    if (windowId != 0 && xlib::watchAndCheck(windowId) != xlib::Check::Exists) return -1;
    const uint64_t previous = sinkWindow.load();
    {
        std::lock_guard<std::mutex> guard(choiceLock);
        if (!updateSinkWindow_locked(windowId, rectangle)) return -1;
    }
    handOver(video, previous);
    return 0;
}

extern "C" APCORE_API int apSetRenderRectangle(int x, int y, int width, int height) {
    const videolib::Api *video = videolib::api();
    if (video == nullptr) return -1;
    const Rectangle r{x, y, width, height};
    // X places windows at 16-bit signed positions with 16-bit unsigned sizes: beyond those, Xlib
    // would cut the values short (and a size cut to 0 is an X error of no window's).
    const auto fitsX = [](int value, int low, int high) { return value >= low && value <= high; };
    if (!r.whole() && !(fitsX(width, 1, UINT16_MAX) && fitsX(height, 1, UINT16_MAX) &&
                        fitsX(x, INT16_MIN, INT16_MAX) && fitsX(y, INT16_MIN, INT16_MAX))) {
        return -1;
    }
    const uint64_t previous = sinkWindow.load();
    {
        std::lock_guard<std::mutex> guard(choiceLock);
        if (!updateSinkWindow_locked(hostWindow, r)) return -1;
    }
    handOver(video, previous);
    return 0;
}

extern "C" APCORE_API int apExpose(void) {
    const videolib::Api *video = videolib::api();
    if (video == nullptr) return -1;
    if (apPrerolled.load() == 0 || apPlaybackOver.load() != 0) return -1;
    PipelineRef playbin;
    if (!playbin) return -1;
    // Between apInit and apPlay the record holds the next playback's pipeline, still stopped.
    GstState current = GST_STATE_NULL;
    gst_element_get_state(playbin.get(), &current, nullptr, 0);
    if (current < GST_STATE_PAUSED) return -1;
    video->expose(playbin.get());
    return 0;
}
