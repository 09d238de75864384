// The front: the library a host loads (libapcore.so.1). It exports the API and sends each call
// to the engine: in-process (AP_ISOLATION_NONE, the default) straight to the engine loaded into
// the host, or (AP_ISOLATION_PROCESS) over a socket to the player process (src/player), which
// runs the engine. The front itself links no GStreamer. docs/isolation.md has the design.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/callbacks.h"
#include "events/names.h"
#include "front/engine.h"
#include "front/wire.h"

extern char **environ;

namespace {

// How much longer than a call's own bound the host waits for the player's answer.
constexpr double kAnswerMargin = 2.0;
// A player's first answer may wait for GStreamer's initialisation, which scans the plugins when
// its registry is missing or out of date (seconds on a small device): it gets this much more.
constexpr double kFirstAnswerAllowance = 30.0;
constexpr int kDefaultMaxRssMiB = 256;
constexpr int kDefaultMaxPlaybacks = 1000;

// ---- Where the engine and the player are --------------------------------------------------
std::string ownFolder() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&ownFolder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool isFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Installed: LIBDIR/apcore/libapcore-engine.so; the build tree has the same layout.
std::string enginePath() { return ownFolder() + "/apcore/libapcore-engine.so"; }

// Installed: LIBEXECDIR/apcore/apcore-player (APCORE_LIBEXEC_FROM_LIBDIR is LIBEXECDIR relative
// to LIBDIR); in the build tree, beside the engine. APCORE_PLAYER names another one.
std::string playerPath() {
    if (const char *chosen = secure_getenv("APCORE_PLAYER")) return chosen;
    const std::string installed =
        ownFolder() + "/" APCORE_LIBEXEC_FROM_LIBDIR "/apcore/apcore-player";
    if (isFile(installed)) return installed;
    return ownFolder() + "/apcore/apcore-player";
}

// ---- The host's side of the lines and the callbacks ---------------------------------------
struct LogTag;
struct EventTag;

struct Player;

// One thing the player's own threads handed to the host: delivered in order on the delivery
// thread, then answered.
struct Delivery {
    std::shared_ptr<Player> from;  // NULL for one the front made itself (a player's death)
    uint64_t id = 0;
    char what = 0;                 // 'e' event, 'l' line, 'p' onPlaybackEnd
    GVariant *payload = nullptr;   // owned
};

struct Player {
    pid_t pid = -1;
    int fd = -1;
    std::mutex writeLock;
    std::mutex lock;  // guards what follows
    std::condition_variable changed;
    std::map<uint64_t, GVariant *> replies;
    std::atomic<bool> dead{false};  // written under lock; also read before a send
    bool reaped = false;
    bool answered = false;  // it has answered a request
    bool reading = false;   // a thread is reading the socket (one at a time)
    int waiting = 0;        // calls waiting for their reply
    std::string reason;  // why it died
    int playbacks = 0;
    // Added to the playback numbers of its events: each player process counts its playbacks
    // from 1, the host sees one numbering that counts up across them. Set when the player
    // becomes the current one, before it is asked to play.
    std::atomic<uint64_t> playbackOffset{0};
    ~Player() {
        for (auto &reply : replies) g_variant_unref(reply.second);
        if (fd >= 0) close(fd);
    }
};

// Everything of process mode. A forked child of the host starts with a fresh one (the parent's
// player is the parent's), leaking the parent's copy, whose locks may be held.
struct State {
    std::mutex lock;  // guards the players and the records below
    std::shared_ptr<Player> current;
    std::shared_ptr<Player> spare;
    bool triedSinceInit = false;
    std::string startFailure;  // why no player could be started, "" when one could

    // The host's settings, kept for the next player.
    double volume = 1.0;
    int mute = 0;
    int seekMode = AP_SEEK_KEY_UNIT;
    uint64_t windowId = 0;
    bool windowSet = false;
    int rect[4] = {0, 0, -1, -1};
    // The network options the host set, in order, each name once ("header" once per header
    // name): a new player is given them again.
    std::vector<std::pair<std::string, std::string>> networkOptions;
    std::atomic<int> isPlaying{0};
    std::atomic<int> timeoutSeconds{0};
    std::atomic<void (*)()> onPlaybackEnd{nullptr};
    int maxRssMiB = kDefaultMaxRssMiB;
    int maxPlaybacks = kDefaultMaxPlaybacks;

    // The current playback as its events told it (for a player that dies during it), in the
    // host's numbering; the highest playback number the host has seen.
    bool playbackOpen = false;
    uint64_t playback = 0;
    uint64_t highestPlayback = 0;
    int lastState = AP_STATE_IDLE;
    bool deathEnded = false;        // the last playback was ended by its player's death
    std::string deathMessage;

    // Lines: the host's route.
    std::mutex logLock;
    int logMode = AP_LOG_STANDARD;
    ApLogCallback logCallback = nullptr;
    void *logUser = nullptr;
    CallbackCalls<LogTag> logCalls;

    // Events: the host's callback.
    std::mutex eventLock;
    ApEventCallback eventCallback = nullptr;
    void *eventUser = nullptr;
    CallbackCalls<EventTag> eventCalls;

    // The delivery thread and its queue.
    std::mutex queueLock;
    std::condition_variable queued;
    std::deque<Delivery> queue;
    bool deliveryStarted = false;
};

State *state = new State;
std::atomic<uint64_t> nextId{1};
thread_local bool onDeliveryThread = false;

// In a forked child: the parent's sockets are closed (its players are the parent's), and the
// child starts afresh. The parent's records are left as they are (their locks may be held).
void forgetParentsPlayers() {
    State *parents = state;
    for (const auto *p : {&parents->current, &parents->spare})
        if (*p && (*p)->fd >= 0) close((*p)->fd);
    state = new State;
}

void print(int stream, const char *text) {
    State &s = *state;
    int mode;
    ApLogCallback callback;
    void *user;
    {
        std::lock_guard<std::mutex> guard(s.logLock);
        mode = s.logMode;
        callback = s.logCallback;
        user = s.logUser;
        if (mode == AP_LOG_SILENT) return;
        if (mode == AP_LOG_CALLBACK) s.logCalls.begin_locked();
    }
    if (mode == AP_LOG_CALLBACK) {
        s.logCalls.run(s.logLock, [&] { callback(stream, text, user); });
    } else if (stream == AP_LOG_STDERR) {
        g_printerr("%s", text);
    } else {
        g_print("%s", text);
    }
}

// As in the engine: a callback whose own gated call fails again is not called back from inside
// itself (that would recurse without end).
void notifyPlaybackEnd() {
    thread_local bool inCallback = false;
    auto callback = state->onPlaybackEnd.load();
    if (callback == nullptr || inCallback) return;
    inCallback = true;
    callback();
    inCallback = false;
}

void deliverEvent(const ApEvent &event) {
    State &s = *state;
    ApEventCallback callback;
    void *user;
    {
        std::lock_guard<std::mutex> guard(s.eventLock);
        callback = s.eventCallback;
        user = s.eventUser;
        if (callback == nullptr) return;
        s.eventCalls.begin_locked();
    }
    s.eventCalls.run(s.eventLock, [&] { callback(&event, user); });
}

void deliverEventPayload(GVariant *payload, uint64_t playbackOffset) {
    gint32 kind, st, percent, reason, category, code, trackType, track;
    guint64 playback, abandoned;
    gdouble seconds;
    gboolean hasError, hasChanged;
    GVariant *error = nullptr;
    const gchar **changed = nullptr;
    g_variant_get(payload, "(itiiidb@(iayiayayayay)iib^a&st)", &kind, &playback, &st, &percent,
                  &reason, &seconds, &hasError, &error, &trackType, &track, &hasChanged,
                  &changed, &abandoned);
    GVariant *domain, *message, *debug, *source, *missing;
    g_variant_get(error, "(i@ayi@ay@ay@ay@ay)", &category, &domain, &code, &message, &debug,
                  &source, &missing);
    const ApError record = {category,
                            g_variant_get_bytestring(domain),
                            code,
                            g_variant_get_bytestring(message),
                            g_variant_get_bytestring(debug),
                            g_variant_get_bytestring(source),
                            g_variant_get_bytestring(missing)};
    ApEvent event{};
    event.size = sizeof event;
    event.kind = kind;
    event.playback = playback + playbackOffset;
    event.state = st;
    event.percent = percent;
    event.endReason = reason;
    event.seconds = seconds;
    event.error = hasError ? &record : nullptr;
    event.trackType = trackType;
    event.track = track;
    event.changed = hasChanged ? changed : nullptr;
    event.abandoned = abandoned;
    deliverEvent(event);
    g_free(changed);  // the array only: its strings belong to payload
    for (GVariant *v : {domain, message, debug, source, missing, error}) g_variant_unref(v);
}

void deliveryLoop() {
    onDeliveryThread = true;
    State &s = *state;
    for (;;) {
        Delivery item;
        {
            std::unique_lock<std::mutex> lock(s.queueLock);
            s.queued.wait(lock, [&s] { return !s.queue.empty(); });
            item = s.queue.front();
            s.queue.pop_front();
        }
        if (item.what == 'e') {
            deliverEventPayload(item.payload, item.from ? item.from->playbackOffset.load() : 0);
        } else if (item.what == 'l') {
            gint32 stream = 0;
            const char *text = nullptr;
            g_variant_get(item.payload, "(i^&ay)", &stream, &text);
            print(stream, text);
        } else if (item.what == 'p') {
            notifyPlaybackEnd();
        }
        if (item.payload != nullptr) g_variant_unref(item.payload);
        if (item.from && item.id != 0) {  // 0: sent without waiting for an answer
            std::lock_guard<std::mutex> guard(item.from->writeLock);
            apwire::sendFrame(item.from->fd, 'a', item.id, g_variant_new_tuple(nullptr, 0));
        }
    }
}

void enqueue(Delivery item) {
    State &s = *state;
    std::lock_guard<std::mutex> guard(s.queueLock);
    if (!s.deliveryStarted) {
        std::thread(deliveryLoop).detach();
        s.deliveryStarted = true;
    }
    s.queue.push_back(std::move(item));
    s.queued.notify_one();
}

// ---- Starting, watching and ending player processes ---------------------------------------
void markDead(const std::shared_ptr<Player> &p, const std::string &stoppedAnswering);

// What the reader learns from an event before it is delivered: whether a playback is open.
void noteEvent(const std::shared_ptr<Player> &p, GVariant *payload) {
    gint32 kind = 0, st = 0;
    guint64 playback = 0;
    g_variant_get_child(payload, 0, "i", &kind);
    g_variant_get_child(payload, 1, "t", &playback);
    g_variant_get_child(payload, 2, "i", &st);
    playback += p->playbackOffset.load();
    State &s = *state;
    std::lock_guard<std::mutex> guard(s.lock);
    s.highestPlayback = std::max(s.highestPlayback, playback);
    if (s.current != p) return;
    if (kind == AP_EVENT_STATE) {
        if (st == AP_STATE_STARTING) {
            s.playbackOpen = true;
            s.deathEnded = false;
        }
        s.playback = playback;
        s.lastState = st;
    } else if (kind == AP_EVENT_END) {
        s.playbackOpen = false;
    }
}

// How reading one frame went.
enum class Read { Frame, Timeout, End };

// Waits until fd has something to read, at most until deadline (none: for ever).
Read awaitInput(int fd, const std::chrono::steady_clock::time_point *deadline) {
    for (;;) {
        int wait = -1;
        if (deadline != nullptr) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return Read::Timeout;
            wait = static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
        }
        struct pollfd entry = {fd, POLLIN, 0};
        const int n = poll(&entry, 1, wait);
        if (n > 0) return Read::Frame;
        if (n < 0 && errno != EINTR) return Read::End;
    }
}

// Reads n bytes, waiting at most until deadline (none: for ever) for each part.
Read readBytes(int fd, void *data, size_t size, const std::chrono::steady_clock::time_point *deadline) {
    char *at = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, at, size, MSG_DONTWAIT);
        if (n > 0) {
            at += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Read ready = awaitInput(fd, deadline);
            if (ready != Read::Frame) return ready;
        } else {
            return Read::End;
        }
    }
    return Read::Frame;
}

// Reads one frame of p and handles it: a reply is kept for its call, a callback is queued for
// the delivery thread. The caller holds p's reading turn. End: the player is gone or spoke
// nonsense (the caller then ends it).
Read readOne(const std::shared_ptr<Player> &p, const std::chrono::steady_clock::time_point *deadline) {
    uint64_t length = 0;
    Read got = readBytes(p->fd, &length, sizeof length, deadline);
    if (got != Read::Frame) return got;
    if (length > apwire::kMaxFrame) return Read::End;
    const gsize size = static_cast<gsize>(length);
    void *data = g_malloc(size > 0 ? size : 1);
    got = readBytes(p->fd, data, size, deadline);
    if (got != Read::Frame) {
        g_free(data);
        return got;
    }
    GVariant *frame = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE("(ytv)"), data, size, FALSE, g_free, data));
    if (!g_variant_is_normal_form(frame)) {
        g_variant_unref(frame);
        return Read::End;
    }
    guchar kind = 0;
    guint64 id = 0;
    GVariant *payload = nullptr;
    g_variant_get(frame, "(ytv)", &kind, &id, &payload);
    g_variant_unref(frame);
    if (kind == 'r' && g_variant_check_format_string(payload, "(va(iay))", FALSE)) {
        std::lock_guard<std::mutex> guard(p->lock);
        p->replies[id] = payload;
        p->answered = true;
        p->changed.notify_all();
        return Read::Frame;
    }
    if (kind == 'c' && g_variant_check_format_string(payload, "(yv)", FALSE)) {
        guchar what = 0;
        GVariant *inner = nullptr;
        g_variant_get(payload, "(yv)", &what, &inner);
        g_variant_unref(payload);
        const bool ok =
            (what == 'e' &&
             g_variant_check_format_string(inner, "(itiiidb(iayiayayayay)iibast)", FALSE)) ||
            (what == 'l' && g_variant_check_format_string(inner, "(iay)", FALSE)) || what == 'p';
        if (!ok) {
            g_variant_unref(inner);
            return Read::End;
        }
        if (what == 'e') noteEvent(p, inner);
        enqueue(Delivery{p, id, static_cast<char>(what), inner});
        return Read::Frame;
    }
    g_variant_unref(payload);
    return Read::End;  // a player that speaks nonsense is as good as dead
}

// The socket is read by one thread at a time: by a call waiting for its reply (so that the reply
// reaches the calling thread without a hop through another thread), else by this thread of p's
// own, which reads the callbacks that come while no call waits, and sees the player's end.
void readLoop(std::shared_ptr<Player> p) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(p->lock);
            p->changed.wait(lock, [&p] { return p->dead || (!p->reading && p->waiting == 0); });
            if (p->dead) return;
        }
        // Without the turn while it waits: a call that comes meanwhile reads its own reply.
        if (awaitInput(p->fd, nullptr) != Read::Frame) break;
        {
            std::lock_guard<std::mutex> guard(p->lock);
            if (p->dead) return;
            if (p->reading || p->waiting > 0) continue;
            p->reading = true;
        }
        const Read got = readOne(p, nullptr);
        {
            std::lock_guard<std::mutex> guard(p->lock);
            p->reading = false;
            p->changed.notify_all();
        }
        if (got != Read::Frame) break;
    }
    markDead(p, "");
}

std::string describe(int status) {
    char text[96];
    if (WIFSIGNALED(status)) {
        snprintf(text, sizeof text, "killed by signal %d (%s)", WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    } else if (WIFEXITED(status)) {
        snprintf(text, sizeof text, "exited with status %d", WEXITSTATUS(status));
    } else {
        snprintf(text, sizeof text, "ended");
    }
    return text;
}

// Ends p (SIGKILL: a stopped or hung process ends too), reaps it, fails its waiting calls and,
// when it was running the host's playback, ends that playback with one END (AP_ERROR_PLAYER).
// Whether it was the host's player, and its playback, is decided with the death itself (under
// both locks, as the replacement in apInit looks at them); p counts as reaped only once the END
// is queued, so that apInit, which waits for that, never lets the next playback's events go first.
void markDead(const std::shared_ptr<Player> &p, const std::string &stoppedAnswering) {
    State &s = *state;
    bool wasCurrent = false;
    bool endPlayback = false;
    uint64_t playback = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        std::lock_guard<std::mutex> playerGuard(p->lock);
        if (p->dead) return;
        p->dead = true;
        wasCurrent = s.current == p;
        if (wasCurrent && s.playbackOpen) {
            endPlayback = true;
            playback = s.playback;
            s.playbackOpen = false;
            s.deathEnded = true;
            s.deathMessage = "The player process died or stopped answering.";
            s.lastState = AP_STATE_ENDED;
        }
    }
    kill(p->pid, SIGKILL);  // not reaped yet, so the PID is still this child's
    int status = 0;
    while (waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string reason = stoppedAnswering.empty() ? describe(status) : stoppedAnswering;
    const std::string message = "The player process died or stopped answering: " + reason + ".";
    if (endPlayback) {
        {
            std::lock_guard<std::mutex> guard(s.lock);
            if (s.deathEnded) s.deathMessage = message;
        }
        GVariant *error = g_variant_new(
            "(i@ayi@ay@ay@ay@ay)", static_cast<gint32>(AP_ERROR_PLAYER), apwire::putText(""), 0,
            apwire::putText(message.c_str()), apwire::putText(""),
            apwire::putText("apcore-player"), apwire::putText(""));
        GVariant *none = g_variant_new("(i@ayi@ay@ay@ay@ay)", 0, apwire::putText(""), 0,
                                       apwire::putText(""), apwire::putText(""),
                                       apwire::putText(""), apwire::putText(""));
        // The player's own event frames, as the player would have sent them.
        const auto event = [playback](gint32 kind, gint32 st, gint32 endReason, GVariant *e) {
            GVariant *noNames = g_variant_new_strv(nullptr, 0);
            return g_variant_ref_sink(g_variant_new(
                "(itiiidb@(iayiayayayay)iib@ast)", kind, static_cast<guint64>(playback), st, 0,
                endReason, 0.0, kind == AP_EVENT_END, e, 0, 0, FALSE, noNames,
                static_cast<guint64>(0)));
        };
        enqueue(Delivery{nullptr, 0, 'e', event(AP_EVENT_STATE, AP_STATE_ENDED, 0, none)});
        enqueue(Delivery{nullptr, 0, 'e', event(AP_EVENT_END, 0, AP_END_ERROR, error)});
    }
    if (wasCurrent) print(AP_LOG_STDERR, (message + "\n").c_str());
    std::lock_guard<std::mutex> guard(p->lock);
    p->reaped = true;
    p->reason = reason;
    p->changed.notify_all();
}

// Whether the host has called apInit: until then GStreamer is not initialised, in the player
// process as in-process (the calls before the first apInit answer as they do without it).
std::atomic<bool> hostInitialised{false};

// Starts a player process; NULL (why in *why) when it cannot be started. Once the host has
// called apInit, the player initialises GStreamer as it starts, ahead of the host's need.
std::shared_ptr<Player> spawnPlayer(std::string *why) {
    const std::string player = playerPath();
    const std::string engine = enginePath();
    if (access(player.c_str(), X_OK) != 0) {
        *why = player + ": " + strerror(errno);
        return nullptr;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *why = std::string("socketpair: ") + strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char early[] = "--initialise";
    char *argv[] = {const_cast<char *>(player.c_str()), const_cast<char *>(engine.c_str()),
                    hostInitialised.load() ? early : nullptr, nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, player.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(sv[1]);
    if (failed != 0) {
        close(sv[0]);
        *why = player + ": " + strerror(failed);
        return nullptr;
    }
    auto p = std::make_shared<Player>();
    p->pid = pid;
    p->fd = sv[0];
    std::thread(readLoop, p).detach();
    return p;
}

// Sends one request and waits for its reply, for at most bound + kAnswerMargin seconds. Returns
// the reply's "(va(iay))" (owned), or NULL when the player died or was ended as stopped.
GVariant *ask(const std::shared_ptr<Player> &p, const char *name, GVariant *args, double bound) {
    if (!p) {
        g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    const uint64_t id = nextId.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(p->lock);
        ++p->waiting;  // from before the send: the reply is this thread's to read
    }
    {
        std::lock_guard<std::mutex> guard(p->writeLock);
        if (!p->dead) apwire::sendFrame(p->fd, 'R', id, g_variant_new("(sv)", name, args));
        else g_variant_unref(g_variant_ref_sink(args));
    }
    std::unique_lock<std::mutex> lock(p->lock);
    const double allowed = bound + kAnswerMargin + (p->answered ? 0.0 : kFirstAnswerAllowance);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(allowed));
    bool answered = true;
    for (;;) {
        if (p->replies.count(id) != 0 || p->reaped) break;
        if (!p->dead && !p->reading) {
            // This call reads the socket until its reply comes (or its bound passes).
            p->reading = true;
            lock.unlock();
            const Read got = readOne(p, &deadline);
            lock.lock();
            p->reading = false;
            p->changed.notify_all();
            if (got == Read::Frame) continue;
            lock.unlock();
            markDead(p, got == Read::Timeout ? "stopped answering" : "");
            lock.lock();
            continue;
        }
        if (p->changed.wait_until(lock, deadline) == std::cv_status::timeout &&
            p->replies.count(id) == 0 && !p->reaped) {
            answered = false;
            break;
        }
    }
    if (--p->waiting == 0) p->changed.notify_all();  // the player's own thread reads again
    if (p->replies.count(id) != 0) {
        GVariant *reply = p->replies[id];
        p->replies.erase(id);
        return reply;
    }
    lock.unlock();
    if (!answered) markDead(p, "stopped answering");
    lock.lock();
    p->changed.wait(lock, [&] { return p->reaped; });
    return nullptr;
}

// Plays what the call did on the player's serving thread, in order, on the calling thread; then
// returns the result (owned).
GVariant *replay(GVariant *reply) {
    GVariant *result = nullptr;
    GVariantIter *items = nullptr;
    g_variant_get(reply, "(va(iay))", &result, &items);
    gint32 stream = 0;
    const char *text = nullptr;
    while (g_variant_iter_next(items, "(i^&ay)", &stream, &text)) {
        if (stream == 0) notifyPlaybackEnd();
        else print(stream, text);
    }
    g_variant_iter_free(items);
    g_variant_unref(reply);
    return result;
}

std::shared_ptr<Player> currentPlayer() {
    State &s = *state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.current && !s.triedSinceInit) {
        s.triedSinceInit = true;
        std::string why;
        s.current = spawnPlayer(&why);
        if (s.current) s.current->playbackOffset.store(s.highestPlayback);
        s.startFailure = s.current ? "" : why;
    }
    return s.current;
}

double boundNow(double (*bound)(double)) {
    return bound(static_cast<double>(std::max(0, state->timeoutSeconds.load())));
}

// ---- The records the host keeps (Keep<&call>::after runs after a call that the player served)
template <auto F>
struct Keep {
    template <typename R, typename... A>
    static void after(R, A...) {}
};
template <> struct Keep<&apPause> {
    static void after(int result, int play) {
        if (result == 0) state->isPlaying.store(play != 0 ? 1 : 0);
    }
};
template <> struct Keep<&apPlay> {
    static void after(int, const char *uri, double) {
        if (uri == nullptr) return;
        std::lock_guard<std::mutex> guard(state->lock);
        if (state->current) state->current->playbacks++;
    }
};
template <> struct Keep<&apSetVolume> {
    static void after(int result, double volume) {
        std::lock_guard<std::mutex> guard(state->lock);
        if (result == 0) state->volume = volume;
    }
};
template <> struct Keep<&apSetMute> {
    static void after(int result, int mute) {
        std::lock_guard<std::mutex> guard(state->lock);
        if (result == 0) state->mute = mute != 0 ? 1 : 0;
    }
};
template <> struct Keep<&apSetSeekMode> {
    static void after(int result, int mode) {
        std::lock_guard<std::mutex> guard(state->lock);
        if (result == 0) state->seekMode = mode;
    }
};
template <> struct Keep<&apSetWindow> {
    static void after(int result, uint64_t windowId) {
        std::lock_guard<std::mutex> guard(state->lock);
        if (result == 0) {
            state->windowId = windowId;
            state->windowSet = true;
        }
    }
};
template <> struct Keep<&apSetRenderRectangle> {
    static void after(int result, int x, int y, int width, int height) {
        std::lock_guard<std::mutex> guard(state->lock);
        if (result == 0) {
            const int rect[4] = {x, y, width, height};
            std::copy(rect, rect + 4, state->rect);
        }
    }
};

// The key under which a network option is kept: its name, and for a header the header's name
// in lower case ("" for the header value that clears them all).
std::string networkOptionKey(const char *name, const char *value) {
    std::string key = name;
    if (key != "header") return key;
    const char *colon = strchr(value, ':');
    std::string header(value, colon != nullptr ? static_cast<size_t>(colon - value) : strlen(value));
    for (char &c : header) c = g_ascii_tolower(c);
    return key + ":" + header;
}
template <> struct Keep<&apSetNetworkOption> {
    static void after(int result, const char *name, const char *value) {
        if (result != 0 || name == nullptr || value == nullptr) return;
        const std::string key = networkOptionKey(name, value);
        const bool clearsHeaders = key == "header:";
        std::lock_guard<std::mutex> guard(state->lock);
        auto &kept = state->networkOptions;
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const std::pair<std::string, std::string> &option) {
                                      const std::string other =
                                          networkOptionKey(option.first.c_str(),
                                                           option.second.c_str());
                                      return other == key ||
                                             (clearsHeaders && other.rfind("header:", 0) == 0);
                                  }),
                   kept.end());
        if (value[0] != '\0') kept.emplace_back(name, value);
    }
};

// A path the player process is to open is made absolute here: the player's folder is the
// host's when it started, not the host's now.
template <auto F>
struct Prepare {
    template <typename T>
    static T arguments(T args) { return args; }
};
// A file name in the host's current folder (a NULL, empty or absolute one stays as it is).
const char *absolute(const char *path, std::string &storage) {
    if (path == nullptr || path[0] == '\0' || path[0] == '/') return path;
    char *folder = g_get_current_dir();
    storage = std::string(folder) + "/" + path;
    g_free(folder);
    return storage.c_str();
}
// What GStreamer takes for a URI (gst_uri_is_valid): a scheme of two or more characters.
bool looksLikeUri(const char *text) {
    const char *p = text;
    if (!g_ascii_isalpha(*p)) return false;
    while (g_ascii_isalnum(*p) || *p == '+' || *p == '-' || *p == '.') ++p;
    return *p == ':' && p - text >= 2;
}
thread_local std::string preparedPath;
template <> struct Prepare<&apSnapshotToFile> {
    static std::tuple<const char *> arguments(std::tuple<const char *> args) {
        return std::make_tuple(absolute(std::get<0>(args), preparedPath));
    }
};
template <> struct Prepare<&apSetSubtitleFile> {
    static std::tuple<const char *> arguments(std::tuple<const char *> args) {
        const char *uri = std::get<0>(args);
        if (uri == nullptr || looksLikeUri(uri)) return args;
        return std::make_tuple(absolute(uri, preparedPath));
    }
};

template <auto F, typename R, typename... A>
R wireCall(const char *name, double (*bound)(double), R (*gone)(A...), std::tuple<A...> args) {
    GVariant *reply = ask(currentPlayer(), name,
                          std::apply(apwire::putTuple<A...>, Prepare<F>::arguments(args)),
                          boundNow(bound));
    if (reply == nullptr) return std::apply(gone, args);
    GVariant *result = replay(reply);
    R value = apwire::Value<R>::get(result);
    g_variant_unref(result);
    std::apply([value](A... a) { Keep<F>::after(value, a...); }, args);
    return value;
}

// ---- What a call does when there is no player to ask --------------------------------------
template <typename... A> int goneFail(A...) { return -1; }
int64_t goneZero() { return 0; }
void goneInit(const ApCallbacks *, int) {}
int gonePlay(const char *uri, double) {
    if (uri == nullptr) {
        print(AP_LOG_STDERR, "The file name is NULL.\n");
        return -1;
    }
    std::string failure;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        failure = state->startFailure;
    }
    if (!failure.empty()) {
        print(AP_LOG_STDERR,
              ("The player process could not be started (" + failure + ").\n").c_str());
        return -1;
    }
    print(AP_LOG_STDERR, "Unable to set the pipeline to the playing state.\n");
    notifyPlaybackEnd();
    return 0;
}
int goneGated(int result, const char *line) {
    notifyPlaybackEnd();
    print(AP_LOG_STDERR, line);
    return result;
}
int goneStop() { return goneGated(-1, "Stop error.\n"); }
int gonePause(int) { return goneGated(-1, "Pause error.\n"); }
double goneDuration() { return goneGated(-1, "Query duration error.\n"); }
double gonePosition() { return goneGated(-1, "Query position error.\n"); }
int goneSeek(double) { return goneGated(-1, "Seek error.\n"); }
int goneRate(double) {
    gonePosition();
    return goneGated(-1, "Rate error.\n");
}
int goneFlags(int) {
    print(AP_LOG_STDERR, "Playbin2 could not be created.\n");
    return -1;
}
int goneState() {
    std::lock_guard<std::mutex> guard(state->lock);
    return state->lastState;
}
int goneBuffering() { return 100; }
size_t copyText(const char *value, char *buffer, size_t size) {
    const size_t length = strlen(value);
    if (buffer != nullptr && size > 0) {
        const size_t n = length < size - 1 ? length : size - 1;
        memcpy(buffer, value, n);
        buffer[n] = '\0';
    }
    return length;
}
int goneLastError(char *text, size_t size) {
    std::lock_guard<std::mutex> guard(state->lock);
    copyText(state->deathEnded ? state->deathMessage.c_str() : "", text, size);
    return state->deathEnded ? AP_ERROR_PLAYER : AP_ERROR_NONE;
}
int goneMediaInfo(const char *name, char *buffer, size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0) return -1;
    for (const char *known : apevents::kMediaInfoNames) {
        if (strcmp(known, name) == 0) {
            buffer[0] = '\0';
            return -2;
        }
    }
    return -1;
}
bool validVolume(double volume) { return std::isfinite(volume) && volume >= 0.0 && volume <= 10.0; }
int goneSetVolume(double volume) {
    if (!validVolume(volume)) return -1;
    Keep<&apSetVolume>::after(0, volume);
    return 0;
}
int goneSetMute(int mute) {
    Keep<&apSetMute>::after(0, mute);
    return 0;
}
int goneSetSeekMode(int mode) {
    if (mode != AP_SEEK_KEY_UNIT && mode != AP_SEEK_EXACT) return -1;
    Keep<&apSetSeekMode>::after(0, mode);
    return 0;
}

// ---- Calls the host's side answers in process mode ----------------------------------------
int host_apIsPlaying() { return state->isPlaying.load(); }
int goneIsPlaying() { return host_apIsPlaying(); }
double host_apGetVolume() {
    std::lock_guard<std::mutex> guard(state->lock);
    return state->volume;
}
double goneGetVolume() { return host_apGetVolume(); }
int host_apGetMute() {
    std::lock_guard<std::mutex> guard(state->lock);
    return state->mute;
}
int goneGetMute() { return host_apGetMute(); }
int host_apGetSeekMode() {
    std::lock_guard<std::mutex> guard(state->lock);
    return state->seekMode;
}
int goneGetSeekMode() { return host_apGetSeekMode(); }
int host_apGetVersion() {
    return APCORE_VERSION_MAJOR * 10000 + APCORE_VERSION_MINOR * 100 + APCORE_VERSION_PATCH;
}
// Tells the player (p, or the current one when there is one) whether the host has an event
// callback: without one, the player's events need no answer.
void tellListening(std::shared_ptr<Player> p) {
    bool listens;
    {
        std::lock_guard<std::mutex> guard(state->eventLock);
        listens = state->eventCallback != nullptr;
    }
    if (!p) {
        std::lock_guard<std::mutex> guard(state->lock);
        p = state->current;
    }
    if (!p) return;
    if (GVariant *reply = ask(p, "listen", g_variant_new("(b)", listens), 0)) g_variant_unref(reply);
}
int host_apSetEventCallback(ApEventCallback callback, void *user) {
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.eventLock);
    s.eventCallback = callback;
    s.eventUser = callback != nullptr ? user : nullptr;
    s.eventCalls.waitForOthers(lock);
    lock.unlock();
    tellListening(nullptr);
    return 0;
}
int host_apSetLog(int mode, ApLogCallback callback, void *user) {
    if (mode != AP_LOG_STANDARD && mode != AP_LOG_SILENT && mode != AP_LOG_CALLBACK) return -1;
    if (mode == AP_LOG_CALLBACK && callback == nullptr) return -1;
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.logLock);
    s.logMode = mode;
    s.logCallback = mode == AP_LOG_CALLBACK ? callback : nullptr;
    s.logUser = mode == AP_LOG_CALLBACK ? user : nullptr;
    s.logCalls.waitForOthers(lock);
    return 0;
}

// ---- Calls with a client of their own -----------------------------------------------------
// Gives a new player the host's settings (what it prints doing so is not the host's).
void restoreSettings(const std::shared_ptr<Player> &p) {
    double volume;
    int mute, seekMode, rect[4];
    uint64_t windowId;
    bool windowSet;
    std::vector<std::pair<std::string, std::string>> networkOptions;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        networkOptions = state->networkOptions;
        volume = state->volume;
        mute = state->mute;
        seekMode = state->seekMode;
        windowId = state->windowId;
        windowSet = state->windowSet;
        std::copy(state->rect, state->rect + 4, rect);
    }
    // One request for all of them.
    GVariantBuilder calls;
    g_variant_builder_init(&calls, G_VARIANT_TYPE("a(sv)"));
    int count = 0;
    auto add = [&](const char *name, GVariant *args) {
        g_variant_builder_add(&calls, "(sv)", name, args);
        ++count;
    };
    if (volume != 1.0) add("apSetVolume", apwire::putTuple(volume));
    if (mute != 0) add("apSetMute", apwire::putTuple(mute));
    if (seekMode != AP_SEEK_KEY_UNIT) add("apSetSeekMode", apwire::putTuple(seekMode));
    if (windowSet && windowId != 0) add("apSetWindow", apwire::putTuple(windowId));
    if (rect[2] != -1 || rect[3] != -1)
        add("apSetRenderRectangle", apwire::putTuple(rect[0], rect[1], rect[2], rect[3]));
    for (const auto &option : networkOptions)
        add("apSetNetworkOption", apwire::putTuple(option.first.c_str(), option.second.c_str()));
    {
        std::lock_guard<std::mutex> guard(state->eventLock);
        if (state->eventCallback == nullptr) add("listen", g_variant_new("(b)", FALSE));
    }
    GVariant *args = g_variant_new("(a(sv))", &calls);
    if (count == 0) {
        g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    if (GVariant *reply = ask(p, "restore", args, 1.0 * count)) g_variant_unref(reply);
}

long residentMiB(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
    FILE *file = fopen(path, "re");
    if (file == nullptr) return 0;
    long size = 0, resident = 0;
    const int read = fscanf(file, "%ld %ld", &size, &resident);
    fclose(file);
    if (read != 2) return 0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// Ends a player that is being replaced: its playback ends as by apInit (its lines and events
// reach the host), then the process goes.
void retire(const std::shared_ptr<Player> &p) {
    if (GVariant *reply = ask(p, "retire", g_variant_new_tuple(nullptr, 0),
                              state->timeoutSeconds.load() > 0 ? state->timeoutSeconds + 3 : 3))
        g_variant_unref(reply);
    markDead(p, "retired");
}

// The player for the next playback: the current one unless it is gone or due for recycling,
// else the spare (started now if there is none). A spare is started for the next time.
std::shared_ptr<Player> playerForInit(bool dropCurrent) {
    State &s = *state;
    std::shared_ptr<Player> old;
    std::shared_ptr<Player> chosen;
    // A player that is dying is reaped first: its playback's END comes before the next one's.
    for (;;) {
        std::shared_ptr<Player> dying;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            dying = s.current;
        }
        if (!dying) break;
        std::unique_lock<std::mutex> lock(dying->lock);
        if (!dying->dead || dying->reaped) break;
        dying->changed.wait(lock, [&dying] { return dying->reaped; });
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.triedSinceInit = true;
        chosen = s.current;
        bool dead = false;
        if (chosen) {
            std::lock_guard<std::mutex> pg(chosen->lock);
            dead = chosen->dead;
        }
        const bool recycle =
            chosen && !dead &&
            ((s.maxPlaybacks > 0 && chosen->playbacks >= s.maxPlaybacks) ||
             (s.maxRssMiB > 0 && residentMiB(chosen->pid) > s.maxRssMiB));
        if (chosen && !dead && !recycle && !dropCurrent) {
            std::string why;
            if (!s.spare) s.spare = spawnPlayer(&why);
            return chosen;
        }
        if (chosen && !dead) old = chosen;
        chosen = nullptr;
        s.current = nullptr;  // a player being retired ends nobody's playback by its end
    }
    if (old) retire(old);
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.spare) {
        std::lock_guard<std::mutex> pg(s.spare->lock);
        if (!s.spare->dead) chosen = s.spare;
    }
    s.spare = nullptr;
    std::string why;
    if (!chosen) chosen = spawnPlayer(&why);
    s.current = chosen;
    if (chosen) chosen->playbackOffset.store(s.highestPlayback);
    s.startFailure = chosen ? "" : why;
    s.playbackOpen = false;
    if (chosen) s.spare = spawnPlayer(&why);
    return chosen;
}

void remote_apInit(const ApCallbacks *callbacks, int timeoutSeconds) {
    if (onDeliveryThread) {
        print(AP_LOG_STDERR, "apInit may not be called on the playback thread.\n");
        return;
    }
    void (*onEnd)() = callbacks != nullptr ? callbacks->onPlaybackEnd : nullptr;
    hostInitialised.store(true);
    // A player that does not answer (its previous playback's teardown hangs) is ended, and the
    // spare takes over: one more try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::shared_ptr<Player> p = playerForInit(attempt > 0);
        if (!p) {
            std::string failure;
            {
                std::lock_guard<std::mutex> guard(state->lock);
                failure = state->startFailure;
            }
            print(AP_LOG_STDERR,
                  ("The player process could not be started (" + failure + ").\n").c_str());
            return;
        }
        if (attempt > 0 || p->playbacks == 0) restoreSettings(p);
        const double bound = std::max(0, state->timeoutSeconds.load()) + 3.0;
        GVariant *reply = ask(p, "apInit",
                              g_variant_new("(bi)", onEnd != nullptr, timeoutSeconds), bound);
        if (reply == nullptr) continue;
        GVariant *result = replay(reply);
        const bool ok = g_variant_get_boolean(result);
        g_variant_unref(result);
        {
            std::lock_guard<std::mutex> guard(state->lock);
            state->lastState = AP_STATE_IDLE;
            state->deathEnded = false;
        }
        state->timeoutSeconds.store(timeoutSeconds);
        if (ok) state->onPlaybackEnd.store(onEnd);
        return;
    }
    print(AP_LOG_STDERR, "Playbin2 could not be created.\n");  // neither player answered
}

int remote_apGetLastError(char *text, size_t size) {
    const bool has = text != nullptr && size > 0;
    GVariant *reply = ask(currentPlayer(), "apGetLastError",
                          g_variant_new("(bt)", has, static_cast<guint64>(size)), 0);
    if (reply == nullptr) return goneLastError(text, size);
    GVariant *result = replay(reply);
    gint32 category = 0;
    const char *value = nullptr;
    g_variant_get(result, "(i^&ay)", &category, &value);
    if (has) copyText(value, text, size);
    g_variant_unref(result);
    return category;
}

int remote_apGetMediaInfo(const char *name, char *buffer, size_t size) {
    const bool has = buffer != nullptr && size > 0;
    GVariant *reply = ask(currentPlayer(), "apGetMediaInfo",
                          g_variant_new("(@maybt)", apwire::Value<const char *>::put(name), has,
                                        static_cast<guint64>(size)),
                          0);
    if (reply == nullptr) return goneMediaInfo(name, buffer, size);
    GVariant *result = replay(reply);
    gint32 length = 0;
    const char *value = nullptr;
    g_variant_get(result, "(i^&ay)", &length, &value);
    if (length != -1 && has) copyText(value, buffer, size);
    g_variant_unref(result);
    return length;
}

int remote_apGetTrackInfo(int type, int index, char *language, size_t languageSize, char *codec,
                          size_t codecSize) {
    const bool hasLanguage = language != nullptr && languageSize > 0;
    const bool hasCodec = codec != nullptr && codecSize > 0;
    GVariant *reply = ask(currentPlayer(), "apGetTrackInfo",
                          g_variant_new("(iibtbt)", type, index, hasLanguage,
                                        static_cast<guint64>(languageSize), hasCodec,
                                        static_cast<guint64>(codecSize)),
                          0);
    if (reply == nullptr) return -1;
    GVariant *result = replay(reply);
    gint32 length = 0;
    const char *languageValue = nullptr;
    const char *codecValue = nullptr;
    g_variant_get(result, "(i^&ay^&ay)", &length, &languageValue, &codecValue);
    if (length >= 0) {
        if (hasLanguage) copyText(languageValue, language, languageSize);
        if (hasCodec) copyText(codecValue, codec, codecSize);
    }
    g_variant_unref(result);
    return length;
}

int remote_apSnapshotToBuffer(void *buffer, size_t size, size_t *length) {
    GVariant *reply = ask(currentPlayer(), "apSnapshotToBuffer",
                          g_variant_new("(btb)", buffer != nullptr, static_cast<guint64>(size),
                                        length != nullptr),
                          5);
    if (reply == nullptr) return -1;
    GVariant *result = replay(reply);
    gint32 code = 0;
    guint64 needed = 0;
    GVariant *data = nullptr;
    g_variant_get(result, "(it@ay)", &code, &needed, &data);
    if (code == 0 || code == 1) *length = static_cast<size_t>(needed);
    if (code == 0) {
        gsize n = 0;
        const void *bytes = g_variant_get_fixed_array(data, &n, 1);
        if (n <= size) memcpy(buffer, bytes, n);
    }
    g_variant_unref(data);
    g_variant_unref(result);
    return code;
}

// ---- The mode ------------------------------------------------------------------------------
std::atomic<int> chosenMode{-1};  // -1 until the first call fixes it
std::atomic<int> requestedMode{-1};
std::mutex modeLock;
ApEngine engine;

void onForkChild() { forgetParentsPlayers(); }

int isolationMode() {
    int now = chosenMode.load(std::memory_order_acquire);
    if (now >= 0) return now;
    std::lock_guard<std::mutex> guard(modeLock);
    now = chosenMode.load();
    if (now >= 0) return now;
    now = requestedMode.load();
    if (now < 0) {
        const char *env = secure_getenv("APCORE_ISOLATION");
        now = env != nullptr && strcmp(env, "process") == 0 ? AP_ISOLATION_PROCESS
                                                            : AP_ISOLATION_NONE;
    }
    if (now == AP_ISOLATION_NONE) {
        const char *why = nullptr;
        if (!apLoadEngine(enginePath().c_str(), &engine, &why)) {
            g_printerr("The library's engine could not be loaded (%s).\n", why);
        }
    } else {
        pthread_atfork(nullptr, nullptr, onForkChild);
    }
    chosenMode.store(now, std::memory_order_release);
    return now;
}

}  // namespace

// ---- The exported functions, one per row ----------------------------------------------------
#define AP_FRONT_WIRE(ret, name, params, args, bound, gone)                                  \
    return wireCall<&name, ret>(#name, [](double t) -> double { (void)t; return (bound); }, gone, \
                           std::make_tuple args);
#define AP_FRONT_OWN(ret, name, params, args, bound, gone) return remote_##name args;
#define AP_FRONT_HOST(ret, name, params, args, bound, gone) return host_##name args;
#define AP_FRONT_CHECKED(ret, name, params, args, how, bound, gone) \
    extern "C" APCORE_API ret name params {                           \
        if (isolationMode() == AP_ISOLATION_NONE) {                   \
            if (engine.name != nullptr) return engine.name args;      \
            return gone args;                                         \
        }                                                             \
        AP_FRONT_##how(ret, name, params, args, bound, gone)          \
    }
#define AP_FRONT_DEFINE_WIRE AP_FRONT_CHECKED
#define AP_FRONT_DEFINE_OWN AP_FRONT_CHECKED
#define AP_FRONT_DEFINE_HOST AP_FRONT_CHECKED
#define AP_FRONT_DEFINE_LOCAL(ret, name, params, args, how, bound, gone) \
    extern "C" APCORE_API ret name params { return host_##name args; }
#define AP_FRONT(ret, name, params, args, how, bound, gone) \
    AP_FRONT_DEFINE_##how(ret, name, params, args, how, bound, gone)
AP_CALLS(AP_FRONT)

extern "C" APCORE_API int apSetIsolation(int isolation) {
    if (isolation != AP_ISOLATION_NONE && isolation != AP_ISOLATION_PROCESS) return -1;
    std::lock_guard<std::mutex> guard(modeLock);
    if (chosenMode.load() >= 0) return -1;
    requestedMode.store(isolation);
    return 0;
}

extern "C" APCORE_API int apGetIsolation(void) { return isolationMode(); }

extern "C" APCORE_API int apGetPlayerPid(void) {
    if (isolationMode() != AP_ISOLATION_PROCESS) return -1;
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->current) return -1;
    std::lock_guard<std::mutex> pg(state->current->lock);
    return state->current->dead ? -1 : static_cast<int>(state->current->pid);
}

extern "C" APCORE_API int apSetPlayerLimits(int maxRssMiB, int maxPlaybacks) {
    if (maxRssMiB < 0 || maxPlaybacks < 0) return -1;
    std::lock_guard<std::mutex> guard(state->lock);
    state->maxRssMiB = maxRssMiB;
    state->maxPlaybacks = maxPlaybacks;
    return 0;
}
