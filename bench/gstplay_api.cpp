/*
 * Loads the GstPlay library at run time and hands out a table of its functions, or null. The first
 * api() call runs open(), which resolves the symbols and then compares enum values with the
 * header's constants. That outcome is kept for the life of the process, and a failing step leaves
 * its explanation in gReason for unavailableReason().
 */
#include "gstplay_api.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace bench {
namespace gstplay {

namespace {

constexpr const char *kLibrary = "libgstplay-1.0.so.0";

std::string gReason;

// Fn is deduced from the slot, so nothing checks the signature against the library; the
// declarations in Api must be right.
template <typename Fn>
bool resolve(void *handle, const char *name, Fn *slot) {
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        gReason = std::string(kLibrary) + " has no " + name;
        return false;
    }
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    std::memcpy(slot, &symbol, sizeof symbol);
    return true;
}

// Whether the GEnum type that get_type() registers gives `nick` the value `expected`.
bool enumMatches(void *handle, const char *getType, const char *nick, int expected) {
    GType (*fn)(void) = nullptr;
    if (!resolve(handle, getType, &fn)) return false;
    auto *enumClass = static_cast<GEnumClass *>(g_type_class_ref(fn()));
    // The entry found belongs to the class, so it is read before the unref below.
    const GEnumValue *value = g_enum_get_value_by_nick(enumClass, nick);
    const bool ok = value != nullptr && value->value == expected;
    g_type_class_unref(enumClass);
    if (!ok) gReason = std::string(kLibrary) + ": unexpected value of " + nick;
    return ok;
}

const Api *open() {
    void *handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        gReason = std::string(kLibrary) + " is not installed (gstreamer1.0-plugins-bad)";
        return nullptr;
    }
    // Static, so the returned pointer stays valid after open() ends.
    static Api api;
    // The && chain stops at the first failure, so gReason names that one; for example, "seek-done"
    // must map to 12.
    const bool ok =
        resolve(handle, "gst_play_new", &api.play_new) &&
        resolve(handle, "gst_play_get_pipeline", &api.get_pipeline) &&
        resolve(handle, "gst_play_set_uri", &api.set_uri) &&
        resolve(handle, "gst_play_get_message_bus", &api.get_message_bus) &&
        resolve(handle, "gst_play_play", &api.play) &&
        resolve(handle, "gst_play_stop", &api.stop) &&
        resolve(handle, "gst_play_seek", &api.seek) &&
        resolve(handle, "gst_play_get_position", &api.get_position) &&
        resolve(handle, "gst_play_is_play_message", &api.is_play_message) &&
        resolve(handle, "gst_play_message_parse_type", &api.message_parse_type) &&
        resolve(handle, "gst_play_message_parse_state_changed",
                &api.message_parse_state_changed) &&
        enumMatches(handle, "gst_play_message_get_type", "state-changed",
                    MESSAGE_STATE_CHANGED) &&
        enumMatches(handle, "gst_play_message_get_type", "error", MESSAGE_ERROR) &&
        enumMatches(handle, "gst_play_message_get_type", "seek-done", MESSAGE_SEEK_DONE) &&
        enumMatches(handle, "gst_play_state_get_type", "stopped", STATE_STOPPED) &&
        enumMatches(handle, "gst_play_state_get_type", "playing", STATE_PLAYING);
    // The library stays loaded: GStreamer keeps its types registered for the process.
    return ok ? &api : nullptr;
}

}  // namespace

const Api *api() {
    // Initialised once, even with concurrent callers; a null result is kept too, without a retry.
    static const Api *opened = open();
    return opened;
}

const char *unavailableReason() {
    // Forces the attempt, so the reason is already set when read.
    api();
    return gReason.c_str();
}

}  // namespace gstplay
}  // namespace bench
