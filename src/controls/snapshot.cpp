// The frame on show as PNG: playbin's "sample" (the last frame its video sink received),
// converted by GStreamer's video library (its converter picks the PNG encoder, pngenc of
// gst-plugins-good) to image/png, then written to a file or copied into the host's buffer.
#include <cstdio>
#include <cstring>

#include "apcore.h"
#include "controls/videolib.h"
#include "core/state.h"

namespace {

// How long the conversion may take (one frame through a converter and pngenc: milliseconds).
constexpr GstClockTime kConvertTimeout = 5 * GST_SECOND;

// The PNG of the frame on show, or NULL when there is none (no playback that has prerolled,
// no video, no frame yet) or the conversion failed.
GstSample *takePng() {
    const videolib::Api *video = videolib::api();
    if (video == nullptr) return nullptr;
    if (apPrerolled.load() == 0 || apPlaybackOver.load() != 0) return nullptr;
    GstSample *frame = nullptr;
    {
        // The pipeline is held only for the property read: the conversion runs on the sample,
        // which has its own references, and must not hold up the playback's teardown.
        PipelineRef playbin;
        if (!playbin) return nullptr;
        g_object_get(playbin.get(), "sample", &frame, nullptr);
    }
    if (frame == nullptr) return nullptr;
    GstCaps *png = gst_caps_new_empty_simple("image/png");
    GError *error = nullptr;
    GstSample *converted = video->convertSample(frame, png, kConvertTimeout, &error);
    g_clear_error(&error);
    gst_caps_unref(png);
    gst_sample_unref(frame);
    if (converted != nullptr && gst_sample_get_buffer(converted) == nullptr) {
        gst_sample_unref(converted);
        converted = nullptr;
    }
    return converted;
}

// Maps the sample's buffer for reading: whether it could.
bool mapPng(GstSample *sample, GstMapInfo *map) {
    return gst_buffer_map(gst_sample_get_buffer(sample), map, GST_MAP_READ) != FALSE;
}

}  // namespace

extern "C" APCORE_API int apSnapshotToFile(const char *path) {
    if (path == nullptr || path[0] == '\0') return -1;
    GstSample *png = takePng();
    if (png == nullptr) return -1;
    GstMapInfo map;
    int result = -1;
    if (mapPng(png, &map)) {
        FILE *file = std::fopen(path, "wb");
        if (file != nullptr) {
            const bool written = std::fwrite(map.data, 1, map.size, file) == map.size;
            // fclose flushes: a full disk shows here.
            if (std::fclose(file) == 0 && written) result = 0;
        }
        gst_buffer_unmap(gst_sample_get_buffer(png), &map);
    }
    gst_sample_unref(png);
    return result;
}

extern "C" APCORE_API int apSnapshotToBuffer(void *buffer, size_t size, size_t *length) {
    if (length == nullptr || (buffer == nullptr && size != 0)) return -1;
    GstSample *png = takePng();
    if (png == nullptr) return -1;
    GstMapInfo map;
    int result = -1;
    if (mapPng(png, &map)) {
        *length = map.size;
        if (map.size > size) {
            result = 1;
        } else {
            std::memcpy(buffer, map.data, map.size);
            result = 0;
        }
        gst_buffer_unmap(gst_sample_get_buffer(png), &map);
    }
    gst_sample_unref(png);
    return result;
}
