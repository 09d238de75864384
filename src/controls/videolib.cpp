#include "controls/videolib.h"

#include "controls/dynlib.h"

namespace videolib {

namespace {

using dynlib::resolve;

constexpr const char *kLibrary = "libgstvideo-1.0.so.0";

const Api *open() {
    // Usually loaded already (by the X sinks or the decoders); this takes one more reference.
    void *handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Api api;
    const bool ok =
        resolve(handle, "gst_is_video_overlay_prepare_window_handle_message",
                &api.isPrepareWindowHandleMessage) &&
        resolve(handle, "gst_video_overlay_set_window_handle", &api.setWindowHandle) &&
        resolve(handle, "gst_video_overlay_set_render_rectangle", &api.setRenderRectangle) &&
        resolve(handle, "gst_video_overlay_expose", &api.expose) &&
        resolve(handle, "gst_video_overlay_get_type", &api.overlayType) &&
        resolve(handle, "gst_video_convert_sample", &api.convertSample);
    // The library stays loaded: its types stay registered for the process.
    return ok ? &api : nullptr;
}

}  // namespace

const Api *api() {
    static const Api *opened = open();
    return opened;
}

bool isOverlay(const Api *video, gpointer object) {
    return video != nullptr && object != nullptr &&
           G_TYPE_CHECK_INSTANCE_TYPE(object, video->overlayType());
}

}  // namespace videolib
