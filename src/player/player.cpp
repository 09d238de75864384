// apcore-player: the player process of the library's process mode (docs/isolation.md).
//
// The host's library starts it as
//     apcore-player ENGINE [--initialise]
// with its end of a socket pair as descriptor 3. It loads the engine (the library's playback
// code), initialises GStreamer (with --initialise, which the host gives once it has called
// apInit: ahead of its need) and then serves the host's requests: each on a thread of its own,
// so that a gated call may wait while another host thread calls. Lines the engine prints on a
// serving thread travel with that call's reply; lines, events and onPlaybackEnd from the
// engine's own threads (the playback thread) travel as callbacks, and the thread waits until
// the host has handled them. At the end of the socket (the host closed it or ended) the process
// ends at once.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <gst/gst.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "front/engine.h"
#include "front/wire.h"

namespace {

constexpr int kSocket = 3;

ApEngine engine;
std::mutex writeLock;

bool sendLocked(char kind, uint64_t id, GVariant *payload) {
    std::lock_guard<std::mutex> guard(writeLock);
    return apwire::sendFrame(kSocket, kind, id, payload);
}

// What one call did on its serving thread, in order: lines (1, 2) and onPlaybackEnd (0).
struct Items {
    std::vector<std::pair<int, std::string>> list;
};
thread_local Items *serving = nullptr;

// The socket is read by one thread at a time (the one with the reading turn). A thread whose
// callback waits for the host's answer reads it itself, so that the answer reaches it without a
// hop between threads; while none waits, one idle serving thread (the watcher) waits for input
// and reads. A request goes to the thread that read it, or (read by a callback's thread) to a
// serving thread. All of this is guarded by poolLock.
std::mutex poolLock;
std::condition_variable poolChanged;
bool readerPresent = false;     // a thread has the reading turn
bool watching = false;          // a serving thread waits for input, without the turn
int callbackWaiters = 0;        // callbacks waiting for the host's answer
int idleServers = 0;            // serving threads waiting for work
std::deque<GVariant *> pending;  // requests read by a callback's thread
std::set<uint64_t> answered;     // callbacks the host has answered
uint64_t nextCallback = 1;

// Reads one frame with the reading turn held: a request ('R', kept in *kind) or an answer ('a').
GVariant *readRequestOrAnswer(guchar *kind, guint64 *id) {
    GVariant *frame = apwire::readFrame(kSocket);
    if (frame == nullptr) _exit(0);  // the host is gone or closed the socket
    GVariant *payload = nullptr;
    g_variant_get(frame, "(ytv)", kind, id, &payload);
    g_variant_unref(payload);
    if (*kind != 'R' && *kind != 'a') _exit(2);
    return frame;
}

[[noreturn]] void serveLoop();

void callHost(char what, GVariant *payload) {
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(poolLock);
        id = nextCallback++;
        ++callbackWaiters;  // from before the send: the answer is this thread's to read
    }
    if (!sendLocked('c', id, g_variant_new("(yv)", static_cast<guchar>(what), payload))) _exit(0);
    std::unique_lock<std::mutex> lock(poolLock);
    while (answered.count(id) == 0) {
        if (readerPresent) {
            poolChanged.wait(lock);
            continue;
        }
        readerPresent = true;
        lock.unlock();
        guchar kind = 0;
        guint64 frameId = 0;
        GVariant *frame = readRequestOrAnswer(&kind, &frameId);
        lock.lock();
        readerPresent = false;
        if (kind == 'a') {
            answered.insert(frameId);
            g_variant_unref(frame);
        } else {
            pending.push_back(frame);
            if (idleServers == 0) std::thread(serveLoop).detach();
        }
        poolChanged.notify_all();
    }
    answered.erase(id);
    --callbackWaiters;
    poolChanged.notify_all();
}

void onLine(int stream, const char *text, void *) {
    if (serving != nullptr) {
        serving->list.emplace_back(stream, text);
        return;
    }
    callHost('l', g_variant_new("(i@ay)", stream, apwire::putText(text)));
}

void onPlaybackEnd() {
    if (serving != nullptr) {
        serving->list.emplace_back(0, std::string());
        return;
    }
    callHost('p', g_variant_new_tuple(nullptr, 0));
}

// Whether the host has an event callback (the "listen" request): without one an event is sent
// with the number 0, which needs no answer, and the playback does not wait (in-process an event
// nobody hears costs the playback nothing either). Until told, the host listens.
std::atomic<bool> hostListens{true};

void onEvent(const ApEvent *event, void *) {
    const ApError *e = event->error;
    const bool hasError = e != nullptr;
    GVariant *error = g_variant_new(
        "(i@ayi@ay@ay@ay@ay)", hasError ? e->category : 0,
        apwire::putText(hasError ? e->domain : ""), hasError ? e->code : 0,
        apwire::putText(hasError ? e->message : ""), apwire::putText(hasError ? e->debug : ""),
        apwire::putText(hasError ? e->source : ""), apwire::putText(hasError ? e->missing : ""));
    // The fields of 1.2: the current track's, the changed names (a NULL list travels as no
    // list), the count of abandoned playbacks.
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE_STRING_ARRAY);
    for (const char *const *name = event->changed; name != nullptr && *name != nullptr; ++name)
        g_variant_builder_add(&changed, "s", *name);
    GVariant *payload = g_variant_new(
        "(itiiidb@(iayiayayayay)iibast)", event->kind, static_cast<guint64>(event->playback),
        event->state, event->percent, event->endReason, event->seconds, hasError, error,
        event->trackType, event->track, event->changed != nullptr, &changed,
        static_cast<guint64>(event->abandoned));
    if (!hostListens.load()) {
        if (!sendLocked('c', 0, g_variant_new("(yv)", static_cast<guchar>('e'), payload))) _exit(0);
        return;
    }
    callHost('e', payload);
}

// ---- The servers of the calls -------------------------------------------------------------
using Server = GVariant *(*)(GVariant *args);  // NULL: the arguments were not the call's

template <typename R, typename... A>
GVariant *serveWire(R (*fn)(A...), GVariant *args) {
    if (apwire::tupleType<A...>() != g_variant_get_type_string(args)) return nullptr;
    auto values = apwire::getTupleAt<A...>(args, std::index_sequence_for<A...>{});
    if constexpr (std::is_void<R>::value) {
        std::apply(fn, values);
        return g_variant_new_tuple(nullptr, 0);
    } else {
        return apwire::Value<R>::put(std::apply(fn, values));
    }
}

size_t capped(guint64 size) {
    constexpr guint64 kMax = 64u * 1024u * 1024u;
    return static_cast<size_t>(size < kMax ? size : kMax);
}

GVariant *serve_apInit(GVariant *args) {
    gboolean hasCallback = FALSE;
    gint32 timeout = 0;
    if (!g_variant_check_format_string(args, "(bi)", FALSE)) return nullptr;
    g_variant_get(args, "(bi)", &hasCallback, &timeout);
    const ApCallbacks callbacks = {onPlaybackEnd};
    engine.apInit(hasCallback ? &callbacks : nullptr, timeout);
    // A pipeline exists exactly when apInit succeeded.
    return g_variant_new_boolean(engine.apGetSubtitles() != -1);
}

GVariant *serve_apGetLastError(GVariant *args) {
    gboolean has = FALSE;
    guint64 size = 0;
    if (!g_variant_check_format_string(args, "(bt)", FALSE)) return nullptr;
    g_variant_get(args, "(bt)", &has, &size);
    std::string text(has ? capped(size) : 0, '\0');
    const int result = engine.apGetLastError(has ? &text[0] : nullptr, text.size());
    return g_variant_new("(i@ay)", result, apwire::putText(text.c_str()));
}

GVariant *serve_apGetMediaInfo(GVariant *args) {
    GVariant *nameValue = nullptr;
    gboolean has = FALSE;
    guint64 size = 0;
    if (!g_variant_check_format_string(args, "(@maybt)", FALSE)) return nullptr;
    g_variant_get(args, "(@maybt)", &nameValue, &has, &size);
    const char *name = apwire::Value<const char *>::get(nameValue);
    std::string text(has ? capped(size) : 0, '\0');
    const int result = engine.apGetMediaInfo(name, has ? &text[0] : nullptr, text.size());
    g_variant_unref(nameValue);
    return g_variant_new("(i@ay)", result, apwire::putText(text.c_str()));
}

GVariant *serve_apGetTrackInfo(GVariant *args) {
    gint32 type = 0;
    gint32 index = 0;
    gboolean hasLanguage = FALSE;
    gboolean hasCodec = FALSE;
    guint64 languageSize = 0;
    guint64 codecSize = 0;
    if (!g_variant_check_format_string(args, "(iibtbt)", FALSE)) return nullptr;
    g_variant_get(args, "(iibtbt)", &type, &index, &hasLanguage, &languageSize, &hasCodec,
                  &codecSize);
    std::string language(hasLanguage ? capped(languageSize) : 0, '\0');
    std::string codec(hasCodec ? capped(codecSize) : 0, '\0');
    const int result =
        engine.apGetTrackInfo(type, index, hasLanguage ? &language[0] : nullptr, language.size(),
                              hasCodec ? &codec[0] : nullptr, codec.size());
    return g_variant_new("(i@ay@ay)", result, apwire::putText(language.c_str()),
                         apwire::putText(codec.c_str()));
}

GVariant *serve_apSnapshotToBuffer(GVariant *args) {
    gboolean hasBuffer = FALSE;
    gboolean hasLength = FALSE;
    guint64 size = 0;
    if (!g_variant_check_format_string(args, "(btb)", FALSE)) return nullptr;
    g_variant_get(args, "(btb)", &hasBuffer, &size, &hasLength);
    std::string data(hasBuffer ? capped(size) : 0, '\0');
    size_t length = 0;
    const int result = engine.apSnapshotToBuffer(hasBuffer ? &data[0] : nullptr,
                                                 hasBuffer ? data.size() : static_cast<size_t>(size),
                                                 hasLength ? &length : nullptr);
    const size_t sent = result == 0 ? length : 0;
    return g_variant_new("(it@ay)", result, static_cast<guint64>(length),
                         g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data.data(), sent, 1));
}

// Ends the playback (the engine's apInit does, and waits for its teardown) so that the process
// may be dropped; what the apInit prints on this thread is not the host's.
GVariant *serve_retire(GVariant *) {
    engine.apInit(nullptr, 0);
    return g_variant_new_boolean(TRUE);
}

std::map<std::string, Server> servers;

GVariant *serve_listen(GVariant *args) {
    gboolean listens = TRUE;
    if (!g_variant_check_format_string(args, "(b)", FALSE)) return nullptr;
    g_variant_get(args, "(b)", &listens);
    hostListens.store(listens != FALSE);
    return g_variant_new_boolean(TRUE);
}

// The host's settings for a new player, in one request: "(a(sv))", calls as requests carry them
// (what they print is not the host's).
GVariant *serve_restore(GVariant *args) {
    if (!g_variant_check_format_string(args, "(a(sv))", FALSE)) return nullptr;
    GVariantIter *calls = nullptr;
    g_variant_get(args, "(a(sv))", &calls);
    const char *name = nullptr;
    GVariant *callArgs = nullptr;
    bool ok = true;
    while (g_variant_iter_next(calls, "(&sv)", &name, &callArgs)) {
        auto server = servers.find(name);
        GVariant *result = server != servers.end() ? server->second(callArgs) : nullptr;
        if (result != nullptr) g_variant_unref(g_variant_ref_sink(result));
        else ok = false;
        g_variant_unref(callArgs);
    }
    g_variant_iter_free(calls);
    return ok ? g_variant_new_boolean(TRUE) : nullptr;
}

#define AP_SERVER_WIRE(name) \
    servers[#name] = [](GVariant *args) { return serveWire(engine.name, args); };
#define AP_SERVER_OWN(name) servers[#name] = serve_##name;
#define AP_SERVER_HOST(name)
#define AP_SERVER_LOCAL(name)
#define AP_SERVER(ret, name, params, args, how, bound, gone) AP_SERVER_##how(name)

void makeServers() {
    AP_CALLS(AP_SERVER)
    servers["retire"] = serve_retire;
    servers["restore"] = serve_restore;
    servers["listen"] = serve_listen;
}

void serve(GVariant *frame) {
    guchar kind = 0;
    guint64 id = 0;
    GVariant *request = nullptr;
    g_variant_get(frame, "(ytv)", &kind, &id, &request);
    GVariant *result = nullptr;
    Items items;
    const char *name = nullptr;
    GVariant *args = nullptr;
    if (g_variant_check_format_string(request, "(sv)", FALSE)) {
        g_variant_get(request, "(&sv)", &name, &args);
        auto server = servers.find(name);
        if (server != servers.end()) {
            serving = &items;
            result = server->second(args);
            serving = nullptr;
        }
        g_variant_unref(args);
    }
    if (result == nullptr) _exit(2);  // the host and this program are not of one build
    if (std::string(name) == "retire" || std::string(name) == "restore") items.list.clear();
    GVariantBuilder lines;
    g_variant_builder_init(&lines, G_VARIANT_TYPE("a(iay)"));
    for (const auto &item : items.list)
        g_variant_builder_add(&lines, "(i@ay)", item.first, apwire::putText(item.second.c_str()));
    sendLocked('r', id, g_variant_new("(va(iay))", result, &lines));
    g_variant_unref(request);
    g_variant_unref(frame);
}

void serve(GVariant *frame);

// Whether the socket has something to read now (or has ended).
bool inputWaiting() {
    char byte;
    const ssize_t n = recv(kSocket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A serving thread: serves the requests a callback's thread read, else (when no other thread
// reads or waits for input) watches the socket; a request it reads it serves itself, the
// watching passing to an idle thread (a new one when none is idle: a gated call may wait while
// others are served).
[[noreturn]] void serveLoop() {
    std::unique_lock<std::mutex> lock(poolLock);
    for (;;) {
        if (!pending.empty()) {
            GVariant *frame = pending.front();
            pending.pop_front();
            lock.unlock();
            serve(frame);
            lock.lock();
            continue;
        }
        if (readerPresent || watching || callbackWaiters > 0) {
            ++idleServers;
            poolChanged.wait(lock);
            --idleServers;
            continue;
        }
        watching = true;
        lock.unlock();
        struct pollfd entry = {kSocket, POLLIN, 0};
        while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
        lock.lock();
        watching = false;
        // A callback's thread may have taken (or be taking) the input meanwhile.
        if (readerPresent || callbackWaiters > 0 || !inputWaiting()) continue;
        readerPresent = true;
        lock.unlock();
        guchar kind = 0;
        guint64 id = 0;
        GVariant *frame = readRequestOrAnswer(&kind, &id);
        lock.lock();
        readerPresent = false;
        if (kind == 'a') {
            answered.insert(id);
            g_variant_unref(frame);
            poolChanged.notify_all();
            continue;
        }
        if (idleServers == 0) std::thread(serveLoop).detach();
        poolChanged.notify_all();
        lock.unlock();
        serve(frame);
        lock.lock();
    }
}

// The host's descriptors other than the standard ones and the socket are not the player's.
void closeOtherDescriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    std::vector<int> fds;
    while (struct dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (*end == '\0' && end != entry->d_name && fd > kSocket && fd != dirfd(dir))
            fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    for (int fd : fds) close(fd);
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The process ends (_exit) with the engine's threads as they are: by design, not a leak. And, as
// scripts/test-sanitizer sets for every program, TSan looks only at instrumented code (GLib's and
// GStreamer's own synchronisation is invisible to it).
extern "C" const char *__tsan_default_options() {
    return "report_thread_leaks=0:ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char **argv) {
    const bool initialise = argc == 3 && strcmp(argv[2], "--initialise") == 0;
    if (argc != 2 && !initialise) {
        fprintf(stderr, "apcore-player is started by the apcore library only.\n");
        return 2;
    }
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 2);  // a player that zaps for months: few arenas, little growth
#endif
    signal(SIGPIPE, SIG_IGN);
    closeOtherDescriptors();
    const char *why = nullptr;
    if (!apLoadEngine(argv[1], &engine, &why)) {
        fprintf(stderr, "apcore-player: the engine %s could not be loaded: %s\n", argv[1], why);
        return 1;
    }
    // GStreamer's initialisation is paid here, before the host needs this process.
    if (initialise) gst_init(nullptr, nullptr);
    makeServers();
    engine.apSetLog(AP_LOG_CALLBACK, onLine, nullptr);
    engine.apSetEventCallback(onEvent, nullptr);
    serveLoop();  // this thread is the first of the serving threads
}
