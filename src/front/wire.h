// The wire between the front (the host's side) and the player process: frames of one GVariant
// each over a stream socket, and the conversion of plain C values to and from GVariant.
//
// A frame is a length in the machine's byte order (both ends are the same machine and
// build) (in 8 bytes) followed by that many bytes of a serialised GVariant of type "(ytv)":
//   y  kind: 'R' request (host to player: v is "(sv)", the call's name and its arguments as a
//            tuple), 'r' reply (player to host: v is "(va(is))", the result and what the call
//            did on its thread, in order: (1, line) standard output, (2, line) standard error,
//            (0, "") onPlaybackEnd), 'c' callback (player to host: v is "(yv)", 'e' an event,
//            'l' a line "(is)" printed on a thread of the player's own, 'p' onPlaybackEnd at end
//            of stream), 'a' the host's answer to a callback (v is "()").
//   t  the request's number (a reply carries its request's; a callback and its answer share one;
//      a callback numbered 0 needs no answer).
#pragma once

#include <glib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

namespace apwire {

// Frames above this size are refused (a snapshot's PNG is the largest thing that travels).
constexpr uint32_t kMaxFrame = 256u * 1024u * 1024u;

inline bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool readAll(int fd, void *data, size_t size) {
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Sends one frame (kind, id, payload); payload is consumed if floating. The caller serialises
// writers to fd.
inline bool sendFrame(int fd, char kind, uint64_t id, GVariant *payload) {
    GVariant *frame = g_variant_ref_sink(
        g_variant_new("(ytv)", static_cast<guchar>(kind), static_cast<guint64>(id), payload));
    const gsize size = g_variant_get_size(frame);
    // The length takes 8 bytes, so that the variant's data is stored 8-aligned (GVariant needs
    // its data aligned).
    char *bytes = static_cast<char *>(g_malloc(sizeof(uint64_t) + size));
    const uint64_t length = size;
    memcpy(bytes, &length, sizeof length);
    g_variant_store(frame, bytes + sizeof length);
    g_variant_unref(frame);
    const bool sent = writeAll(fd, bytes, sizeof length + size);
    g_free(bytes);
    return sent;
}

// Reads one frame; NULL at the end of the stream or on a malformed frame. The result holds the
// frame's "(ytv)".
inline GVariant *readFrame(int fd) {
    uint64_t length = 0;
    if (!readAll(fd, &length, sizeof length) || length > kMaxFrame) return nullptr;
    const gsize size = static_cast<gsize>(length);  // at most kMaxFrame
    void *data = g_malloc(size > 0 ? size : 1);
    if (!readAll(fd, data, size)) {
        g_free(data);
        return nullptr;
    }
    GVariant *frame = g_variant_ref_sink(g_variant_new_from_data(
        G_VARIANT_TYPE("(ytv)"), data, size, FALSE, g_free, data));
    if (!g_variant_is_normal_form(frame)) {
        g_variant_unref(frame);
        return nullptr;
    }
    return frame;
}

// One plain C type on the wire.
template <typename T> struct Value;
template <> struct Value<int> {
    static GVariant *put(int v) { return g_variant_new_int32(v); }
    static int get(GVariant *v) { return g_variant_get_int32(v); }
    static constexpr const char *type = "i";
};
template <> struct Value<double> {
    static GVariant *put(double v) { return g_variant_new_double(v); }
    static double get(GVariant *v) { return g_variant_get_double(v); }
    static constexpr const char *type = "d";
};
template <> struct Value<long> {
    static GVariant *put(long v) { return g_variant_new_int64(v); }
    static long get(GVariant *v) { return static_cast<long>(g_variant_get_int64(v)); }
    static constexpr const char *type = "x";
};
template <> struct Value<unsigned long> {
    static GVariant *put(unsigned long v) { return g_variant_new_uint64(v); }
    static unsigned long get(GVariant *v) {
        return static_cast<unsigned long>(g_variant_get_uint64(v));
    }
    static constexpr const char *type = "t";
};
template <> struct Value<long long> {
    static GVariant *put(long long v) { return g_variant_new_int64(v); }
    static long long get(GVariant *v) { return g_variant_get_int64(v); }
    static constexpr const char *type = "x";
};
template <> struct Value<unsigned long long> {
    static GVariant *put(unsigned long long v) { return g_variant_new_uint64(v); }
    static unsigned long long get(GVariant *v) { return g_variant_get_uint64(v); }
    static constexpr const char *type = "t";
};
template <> struct Value<unsigned int> {  // size_t on 32-bit machines
    static GVariant *put(unsigned int v) { return g_variant_new_uint32(v); }
    static unsigned int get(GVariant *v) { return g_variant_get_uint32(v); }
    static constexpr const char *type = "u";
};
// A string that may be NULL, as bytes (a file name need not be UTF-8). What get() returns points
// into the variant it was read from.
template <> struct Value<const char *> {
    static GVariant *put(const char *v) {
        return g_variant_new_maybe(G_VARIANT_TYPE_BYTESTRING,
                                   v != nullptr ? g_variant_new_bytestring(v) : nullptr);
    }
    static const char *get(GVariant *v) {
        GVariant *inner = g_variant_get_maybe(v);
        if (inner == nullptr) return nullptr;
        const char *s = g_variant_get_bytestring(inner);
        g_variant_unref(inner);  // the bytes live in v's data, which outlives inner
        return s;
    }
    static constexpr const char *type = "may";
};

// Text of the library's own (a line, an error's message) as bytes.
inline GVariant *putText(const char *s) { return g_variant_new_bytestring(s != nullptr ? s : ""); }

template <typename... A>
GVariant *putTuple(A... args) {
    GVariant *children[sizeof...(A) + 1] = {Value<A>::put(args)..., nullptr};
    return g_variant_new_tuple(children, sizeof...(A));
}

template <typename... A, size_t... I>
std::tuple<A...> getTupleAt(GVariant *tuple, std::index_sequence<I...>) {
    (void)tuple;  // unused for a call without arguments
    GVariant *children[sizeof...(A) + 1] = {g_variant_get_child_value(tuple, I)..., nullptr};
    std::tuple<A...> values{Value<A>::get(children[I])...};
    // The children share the tuple's data: strings read from them stay valid while tuple lives.
    for (size_t i = 0; i < sizeof...(A); ++i) g_variant_unref(children[i]);
    return values;
}

// The type string of the tuple of A... (for checking a request's arguments).
template <typename... A>
std::string tupleType() {
    std::string type = "(";
    for (const char *part : {static_cast<const char *>(""), Value<A>::type...}) type += part;
    return type + ")";
}

}  // namespace apwire
