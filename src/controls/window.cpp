// The host's own window for the video: the window id and the render rectangle the host chose,
// handed to the video sink when it asks for a window (from a synchronous bus handler, on the
// streaming thread that prepares the sink) and to the running playback when they change.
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

// The host's window; 0 for the sink's own. Read by the streaming threads.
std::atomic<uint64_t> hostWindow{0};

// The render rectangle; width and height -1 for the whole window. Guarded by rectangleLock
// (its four values belong together), which is held only to copy them.
struct Rectangle {
    int x = 0;
    int y = 0;
    int width = -1;
    int height = -1;
};
std::mutex rectangleLock;
Rectangle rectangle;

Rectangle currentRectangle() {
    std::lock_guard<std::mutex> guard(rectangleLock);
    return rectangle;
}

void applyRectangle(const videolib::Api *video, gpointer overlay) {
    const Rectangle r = currentRectangle();
    video->setRenderRectangle(overlay, r.x, r.y, r.width, r.height);
}

GstBusSyncReply onSyncMessage(GstBus *, GstMessage *msg, gpointer) {
    if (GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ELEMENT) return GST_BUS_PASS;
    const videolib::Api *video = videolib::api();
    if (video == nullptr || !video->isPrepareWindowHandleMessage(msg)) return GST_BUS_PASS;
    const uint64_t window = hostWindow.load();
    gpointer overlay = GST_MESSAGE_SRC(msg);
    // No window of the host's: the sink opens its own (a rectangle applies in that one too).
    if (!videolib::isOverlay(video, overlay)) return GST_BUS_PASS;
    if (window != 0) video->setWindowHandle(overlay, static_cast<guintptr>(window));
    applyRectangle(video, overlay);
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
    hostWindow.store(windowId);
    PipelineRef playbin;
    if (playbin) video->setWindowHandle(playbin.get(), static_cast<guintptr>(windowId));
    return 0;
}

extern "C" APCORE_API int apSetRenderRectangle(int x, int y, int width, int height) {
    const videolib::Api *video = videolib::api();
    if (video == nullptr) return -1;
    if (!((width == -1 && height == -1) || (width > 0 && height > 0))) return -1;
    {
        std::lock_guard<std::mutex> guard(rectangleLock);
        rectangle = Rectangle{x, y, width, height};
    }
    PipelineRef playbin;
    if (playbin) applyRectangle(video, playbin.get());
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
