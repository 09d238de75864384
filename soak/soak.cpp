// The soak: what a set-top box lives through, in one process per side. It starts the servers the
// network tests use (on 127.0.0.1, ended by their PIDs), then zaps through a channel list for a
// given time: local files of the format table, progressive and throttled HTTP, HLS VOD and live,
// DASH, Icecast MP3 and Ogg, RTSP live and on demand, MPEG-TS over UDP. Each zap is apInit, the
// output and flag calls, apPlay, a dwell in which two host threads make random calls (pause,
// resume, seek, rate, the queries), and apStop; on a schedule a zap meets a fault (its server
// killed and restarted, stalled and resumed, a 404, a damaged file, a removed channel).
//
// A watchdog checks every call against the bound the header documents for it; a call still
// running well past it is a hang: every thread's stack is written (gdb) and the process exits
// with status 4. A crash writes the stacks too and dies of its signal. Every zap, every call's
// time, a census every few zaps (RSS, descriptors, threads, live GStreamer objects and mini
// objects from the leaks tracer, and the RSS of the library's player processes in process mode)
// and, on the library's side, each playback's start and END (its reason and error category) go
// to tab-separated files in the output folder, which soak/report.py turns into the report.
//
// soak-lib run with APCORE_ISOLATION=process is the soak's "proc" side: the library runs its
// pipelines in player processes of its own and this host calls no GStreamer (no leaks tracer:
// its census has no objects; the flags' bits are looked up in a child process at the start).
//
//   soak-lib|soak-bare --out DIR --formats DIR [--minutes M] [--seed S] [--timeout T]
//                      [--census-every N] [--fault-every N] [--margin S] [--hang S] [--skip N]
//                      [--known-hangs 0|1] [--kill-player-every N]
#include <gst/gst.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "player.h"
#include "servers.h"
#include "soak.h"
#include "support/census.h"

namespace {

struct Options {
    std::string out;
    std::string formats;
    double minutes = 10.0;
    unsigned seed = 1;
    int timeout = 2;
    int censusEvery = 10;
    int faultEvery = 20;
    double margin = 1.0;  // a call may run this much past its bound before it counts as over
    double hang = 20.0;   // ... and this much before it counts as a hang
    int skip = 0;         // the plans of the first zaps are drawn and not played (to replay one)
    // Faults that meet a known GStreamer hang are left out of the schedule unless this is set
    // (see knownHang()).
    bool knownHangs = false;
    // Every Nth zap (half-way between the faults' zaps, none of them) the library's player
    // process, where there is one, is killed (SIGKILL) a third into the dwell; 0: never.
    int killPlayerEvery = 0;
};

Options gOptions;
const auto gStart = std::chrono::steady_clock::now();
thread_local bool tInHostCall = false;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
}

// ---- Records -------------------------------------------------------------------------------

std::mutex gRecordLock;
FILE *gZaps = nullptr;
FILE *gCalls = nullptr;
FILE *gCensus = nullptr;
FILE *gPlaybacks = nullptr;
int gEventsFd = -1;  // written with write(): also from the crash handler
std::atomic<int> gZap{0};
std::atomic<int> gOverBound{0};

void event(const std::string &line) {
    const std::string text = std::to_string(now()) + "\t" + std::to_string(gZap.load()) + "\t" +
                             line + "\n";
    if (gEventsFd >= 0 && write(gEventsFd, text.data(), text.size()) < 0) {
        // Nothing more to do: the event is also on standard error.
    }
    fprintf(stderr, "soak: %s", text.c_str());
}

// ---- Stacks of every thread (hang and crash) ---------------------------------------------------

char gPidText[32];
char gStacksPath[1024];

// Runs gdb on this process; its output goes to the stacks file (appended) and is copied to
// standard error by the caller's script.
void dumpStacks() {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(gStacksPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execlp("gdb", "gdb", "-p", gPidText, "-batch", "-nx", "-ex", "set pagination off", "-ex",
               "thread apply all bt", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
}

void onCrash(int sig) {
    char line[96];
    const int n = snprintf(line, sizeof line, "%f\t%d\tcrash\t%s\n", now(), gZap.load(),
                           strsignal(sig));
    if (gEventsFd >= 0 && n > 0 && write(gEventsFd, line, static_cast<size_t>(n)) < 0) {
    }
    dumpStacks();
    signal(sig, SIG_DFL);
    raise(sig);
}

// ---- The watchdog ---------------------------------------------------------------------------

struct Slot {
    const char *call = nullptr;  // null when no call is in progress
    double start = 0.0;
    double bound = 0.0;
};
std::mutex gSlotLock;
Slot gSlots[2];  // 0: the zapping thread, 1: the second host thread
std::atomic<bool> gWatching{true};

void watchdog() {
    while (gWatching.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string hung;
        {
            std::lock_guard<std::mutex> hold(gSlotLock);
            for (const Slot &slot : gSlots) {
                if (slot.call != nullptr && now() - slot.start > slot.bound + gOptions.hang) {
                    hung = std::string(slot.call) + "\t" + std::to_string(now() - slot.start) +
                           "\t" + std::to_string(slot.bound);
                }
            }
        }
        if (!hung.empty()) {
            event("hang\t" + hung);
            dumpStacks();
            _exit(4);
        }
    }
}

// A number below n from the generator.
unsigned draw(std::mt19937 &random, size_t n) { return static_cast<unsigned>(random() % n); }

std::string format(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Runs one call of the player on thread slot, timed and watched, and records it.
template <typename F>
auto timed(int slot, const char *call, double bound, F &&function) {
    {
        std::lock_guard<std::mutex> hold(gSlotLock);
        gSlots[slot] = {call, now(), bound};
    }
    tInHostCall = true;
    const double begun = now();
    const auto result = function();
    const double seconds = now() - begun;
    tInHostCall = false;
    {
        std::lock_guard<std::mutex> hold(gSlotLock);
        gSlots[slot].call = nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(gRecordLock);
        fprintf(gCalls, "%d\t%s\t%.6f\t%s\n", gZap.load(), call, seconds,
                format(static_cast<double>(result)).c_str());
    }
    if (seconds > bound + gOptions.margin) {
        gOverBound.fetch_add(1);
        event("over-bound\t" + std::string(call) + "\t" + format(seconds) + "\t" +
              format(bound));
    }
    return result;
}

// ---- The census -----------------------------------------------------------------------------

long rssKib(const std::string &pid = "self") {
    long pages = 0, resident = 0;
    FILE *statm = fopen(("/proc/" + pid + "/statm").c_str(), "r");
    if (statm == nullptr) return -1;
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    fclose(statm);
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The library's player processes (process mode): the children of this process named
// "apcore-player", the one playing and any spare started ahead. Their RSS is summed into
// *kib; returns how many there are.
int players(long *kib) {
    *kib = 0;
    int count = 0;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        FILE *stat = fopen(("/proc/" + pid + "/stat").c_str(), "r");
        if (stat == nullptr) continue;
        char line[512];
        const bool read = fgets(line, sizeof line, stat) != nullptr;
        fclose(stat);
        if (!read) continue;
        // "pid (comm) state ppid ...": comm may hold spaces, so it is read up to its last ')'.
        const char *open = strchr(line, '(');
        const char *close = strrchr(line, ')');
        if (open == nullptr || close == nullptr || close < open) continue;
        const std::string comm(open + 1, close);
        char state = 0;
        long ppid = 0;
        if (sscanf(close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (std::to_string(ppid) != self || comm.rfind("apcore-player", 0) != 0) continue;
        const long rss = rssKib(pid);
        if (rss > 0) *kib += rss;
        ++count;
    }
    return count;
}

// Live GStreamer objects and mini objects (buffers, caps, events, ...) made since the first
// census and still alive, from the leaks tracer's activity tracking (a list of the live objects
// themselves would take references the tracer of GStreamer 1.22 does not give back); -1 when
// the tracer is not active.
void liveObjects(int *objects, int *minis) {
    static GstTracer *tracer = nullptr;
    static int liveObjects = 0, liveMinis = 0;
    *objects = *minis = -1;
    if (soakProcessMode()) return;
    if (tracer == nullptr) {
        tracer = leaksTracer();
        if (tracer == nullptr) return;
        g_signal_emit_by_name(tracer, "activity-start-tracking");
    }
    for (const auto &item : objectChangesSinceCheckpoint(tracer)) {
        const GType type = g_type_from_name(item.first.c_str());
        if (type != 0 && g_type_is_a(type, GST_TYPE_OBJECT)) {
            liveObjects += item.second;
        } else {
            liveMinis += item.second;
        }
    }
    *objects = liveObjects;
    *minis = liveMinis;
}

void census(int zap) {
    int objects = 0, minis = 0;
    liveObjects(&objects, &minis);
    const Census fds = openDescriptors();
    long playerKib = 0;
    const int playerCount = players(&playerKib);
    std::lock_guard<std::mutex> hold(gRecordLock);
    fprintf(gCensus, "%d\t%.3f\t%ld\t%d\t%d\t%d\t%d\t%ld\t%d\n", zap, now(), rssKib(), total(fds),
            threadCount(), objects, minis, playerKib, playerCount);
    fflush(gCensus);
}

// ---- Servers and channels -------------------------------------------------------------------

enum Server { kNone, kHttp, kThrottled, kHlsLive, kMp3, kOgg, kRtsp, kUdp };

// A live HLS presentation: ffmpeg encodes in real time into a sliding window of one-second
// segments in a folder that a lighttpd of its own serves.
struct HlsLive {
    HlsLive() : dir(makePrivateDir("hlslive")) {
        writer.start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f",
                      "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=44100", "-c:v", "libx264", "-preset",
                      "ultrafast", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-f", "hls",
                      "-hls_time", "1", "-hls_list_size", "3", "-hls_flags", "delete_segments",
                      dir + "/live.m3u8"},
                     dir + "/ffmpeg.log");
        server = std::make_unique<Lighttpd>(0, dir);
    }
    ~HlsLive() {
        server.reset();
        writer.stop();
        removePrivateDir(dir);
    }
    std::string dir;
    ChildProcess writer;
    std::unique_ptr<Lighttpd> server;
};

struct Servers {
    std::unique_ptr<Lighttpd> http, throttled;
    std::unique_ptr<HlsLive> hls;
    std::unique_ptr<IcecastServer> mp3, ogg;
    std::unique_ptr<RtspServer> rtsp;
    std::unique_ptr<UdpSender> udp;

    void start(Server which) {
        switch (which) {
            case kHttp: http = std::make_unique<Lighttpd>(); break;
            // 100 kB/s for a WAV that plays 176 kB/s: the stream keeps buffering.
            case kThrottled: throttled = std::make_unique<Lighttpd>(100); break;
            case kHlsLive: hls = std::make_unique<HlsLive>(); break;
            case kMp3: mp3 = std::make_unique<IcecastServer>(false); break;
            case kOgg: ogg = std::make_unique<IcecastServer>(true); break;
            case kRtsp: rtsp = std::make_unique<RtspServer>(); break;
            case kUdp: udp = std::make_unique<UdpSender>(); break;
            case kNone: break;
        }
    }
    void startAll() {
        for (Server which : {kHttp, kThrottled, kHlsLive, kMp3, kOgg, kRtsp, kUdp}) start(which);
    }
    // The process a kill or a stall hits (the HLS writer goes on; its web server is hit).
    ChildProcess *process(Server which) {
        switch (which) {
            case kHttp: return &http->process();
            case kThrottled: return &throttled->process();
            case kHlsLive: return &hls->server->process();
            case kRtsp: return &rtsp->process();
            case kUdp: return &udp->process();
            default: return nullptr;
        }
    }
    // A killed server comes back (on a new port: the channel's address follows it).
    void restart(Server which) {
        if (which == kHlsLive) {
            hls->server = std::make_unique<Lighttpd>(0, hls->dir);
            return;
        }
        switch (which) {
            case kHttp: http.reset(); break;
            case kThrottled: throttled.reset(); break;
            case kRtsp: rtsp.reset(); break;
            case kUdp: udp.reset(); break;
            default: return;
        }
        start(which);
    }
    void stopAll() {
        http.reset();
        throttled.reset();
        hls.reset();
        mp3.reset();
        ogg.reset();
        rtsp.reset();
        udp.reset();
    }
};

Servers gServers;

struct Channel {
    std::string name;
    std::string kind;
    Server server;
    std::function<std::string()> uri;
};

std::string fileUri(const std::string &path) { return "file://" + path; }

std::vector<std::vector<Channel>> channelKinds() {
    std::vector<std::vector<Channel>> kinds;
    std::vector<Channel> files;
    for (const char *name : {"f.mp4", "f.ts", "f.mkv", "f.webm", "f.mp3", "f.flac", "f.ogg",
                             "f.wav"}) {
        const std::string path = gOptions.formats + "/" + name;
        files.push_back({std::string("file ") + name, "file", kNone, [path] { return fileUri(path); }});
    }
    kinds.push_back(files);
    std::vector<Channel> http;
    for (const char *name : {"n6.mp4", "n6.webm", "n6.ogg", "n6.mp3", "n6.wav"}) {
        const std::string file = name;
        http.push_back({"http " + file, "http", kHttp, [file] { return gServers.http->url(file); }});
    }
    kinds.push_back(http);
    kinds.push_back({{"http-buffering n3.wav", "http-buffering", kThrottled,
                      [] { return gServers.throttled->url("n3.wav"); }}});
    kinds.push_back({{"hls-vod", "hls-vod", kHttp, [] { return gServers.http->url("hls/vod.m3u8"); }}});
    kinds.push_back({{"hls-live", "hls-live", kHlsLive,
                      [] { return gServers.hls->server->url("live.m3u8"); }}});
    kinds.push_back({{"dash", "dash", kHttp, [] { return gServers.http->url("dash/vod.mpd"); }}});
    kinds.push_back({{"icecast-mp3", "icecast-mp3", kMp3, [] { return gServers.mp3->url(); }}});
    kinds.push_back({{"icecast-ogg", "icecast-ogg", kOgg, [] { return gServers.ogg->url(); }}});
    kinds.push_back({{"rtsp-live", "rtsp-live", kRtsp, [] { return gServers.rtsp->url("live"); }}});
    kinds.push_back({{"rtsp-vod", "rtsp-vod", kRtsp, [] { return gServers.rtsp->url("vod"); }}});
    kinds.push_back({{"udp-ts", "udp-ts", kUdp, [] { return gServers.udp->uri(); }}});
    return kinds;
}

// ---- One zap --------------------------------------------------------------------------------

enum Fault { kNoFault, kKill, kStall, kNotFound, kDamaged, kRemoved };

// A fault that meets a hang of GStreamer 1.22's own, which the soak would only find again: DASH
// whose server was killed deadlocks on the next flushing seek with libsoup 2.4 under
// souphttpsrc (the dash demuxer's fragment download, its HTTP source and libsoup's session
// thread wait on each other; a bare GStreamer program doing the same hangs 8 times in 8, none
// without the seek). Left out of the schedule unless --known-hangs 1 (SOAK_KNOWN_HANGS=1).
bool knownHang(int fault, const Channel &channel) {
    return !gOptions.knownHangs && fault == kKill && channel.kind == "dash";
}

// The flags of one zap in five (the defaults, and the defaults without text).
const char *const kFlagsWithText = "video+audio+text+deinterlace+soft-colorbalance";
const char *const kFlagsWithoutText = "video+audio+deinterlace+soft-colorbalance";

const char *const kFaultNames[] = {"", "server killed", "server stalled", "404", "damaged",
                                   "removed"};

struct Plan {
    Channel channel;
    double fraction = 0.0;
    double dwell = 0.0;
    std::string flags;
    bool badProperty = false;
    Fault fault = kNoFault;
};

// Draws the zap's plan: every draw is made whatever the branch, so that both sides, started with
// the same seed, make the same zaps in the same order.
Plan makePlan(std::mt19937 &random, const std::vector<std::vector<Channel>> &kinds, int zap,
              const std::string &removedPath) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Plan plan;
    const size_t kind = draw(random, kinds.size());
    const std::vector<Channel> &list = kinds[kind];
    plan.channel = list[draw(random, list.size())];
    const double startDraw = unit(random);
    plan.fraction = startDraw < 0.5 ? 0.0 : (startDraw - 0.5) * 1.6;
    plan.dwell = 0.2 + unit(random);
    const unsigned flagsDraw = draw(random, 5);
    plan.flags = flagsDraw == 0 ? kFlagsWithText : flagsDraw == 1 ? kFlagsWithoutText : "";
    plan.badProperty = draw(random, 10) == 0;
    const unsigned networkDraw = draw(random, 1000000);
    const unsigned damagedDraw = draw(random, 3);
    if (gOptions.faultEvery > 0 && zap % gOptions.faultEvery == gOptions.faultEvery - 1) {
        plan.fault = static_cast<Fault>(1 + (zap / gOptions.faultEvery) % 5);
        plan.dwell = std::max(plan.dwell, 1.5);
        switch (plan.fault) {
            case kKill:
            case kStall: {
                // A channel whose server is a process of its own.
                std::vector<Channel> served;
                for (const auto &channels : kinds)
                    for (const Channel &channel : channels)
                        if (channel.server != kNone && channel.server != kMp3 &&
                            channel.server != kOgg && !knownHang(plan.fault, channel))
                            served.push_back(channel);
                plan.channel = served[networkDraw % served.size()];
                break;
            }
            case kNotFound:
                plan.channel = {"http 404", "404", kHttp,
                                [] { return gServers.http->url("no-such-file.wav"); }};
                break;
            case kDamaged: {
                const std::string damaged = gOptions.formats + "/damaged.mp4";
                const Channel choices[] = {
                    {"file damaged.mp4", "damaged", kNone, [damaged] { return fileUri(damaged); }},
                    {"http cut.wav", "damaged", kHttp, [] { return gServers.http->url("cut.wav"); }},
                    {"hls garbled segment", "damaged", kHttp,
                     [] { return gServers.http->url("hlsbad/vod.m3u8"); }}};
                plan.channel = choices[damagedDraw];
                break;
            }
            case kRemoved:
                plan.channel = {"file removed", "removed", kNone,
                                [removedPath] { return fileUri(removedPath); }};
                break;
            case kNoFault: break;
        }
    }
    return plan;
}

// The documented bounds, in units of the gate's timeout.
double bound(double timeoutMultiple) { return timeoutMultiple * gOptions.timeout; }
// apInit waits for the previous playback's teardown at most 3 s, whatever the timeout (a teardown
// that has not ended by then is left behind); in process mode the header gives it the timeout of
// the apInit before plus 3 s (the player's answer), the same timeout in the soak.
double initBound() { return soakProcessMode() ? gOptions.timeout + 3.0 : 3.0; }

// One random host call of the dwell.
void randomCall(Player &player, int slot, std::mt19937 &random) {
    const unsigned pick = draw(random, 10);
    const double where = (draw(random, 3000)) / 1000.0;
    const double rates[] = {0.5, 2.0, -1.0, 1.0};
    const double rate = rates[draw(random, 4)];
    switch (pick) {
        // The gate, then a state change in progress let finish: each up to the timeout.
        case 0: timed(slot, "apPause(0)", bound(2), [&] { return player.pause(0); }); break;
        case 1:
        case 2: timed(slot, "apPause(1)", bound(2), [&] { return player.pause(1); }); break;
        case 3: timed(slot, "apSeek", bound(3), [&] { return player.seek(where); }); break;
        case 4: timed(slot, "apRate", bound(3), [&] { return player.rate(rate); }); break;
        case 5:
        case 6: timed(slot, "apGetDuration", bound(2), [&] { return player.duration(); }); break;
        case 7:
        case 8: timed(slot, "apGetPosition", bound(2), [&] { return player.position(); }); break;
        default: timed(slot, "apIsPlaying", 0.0, [&] { return player.isPlaying(); }); break;
    }
}

// The second host thread: random calls while a playback dwells, parked otherwise (the host
// never calls into a playback concurrently with apStop).
class SecondThread {
public:
    explicit SecondThread(Player &player) : player_(player), thread_([this] { run(); }) {}
    ~SecondThread() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void begin(int zap) {
        std::lock_guard<std::mutex> hold(lock_);
        zap_ = zap;
        active_ = true;
        wake_.notify_all();
    }
    // Returns once the thread has finished its current call and is parked.
    void end() {
        std::unique_lock<std::mutex> hold(lock_);
        active_ = false;
        parked_.wait(hold, [this] { return !busy_; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> hold(lock_);
        while (!quit_) {
            wake_.wait(hold, [this] { return quit_ || active_; });
            if (quit_) break;
            std::mt19937 random(gOptions.seed * 1000003u + static_cast<unsigned>(zap_));
            busy_ = true;
            while (active_ && !quit_) {
                hold.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(30 + draw(random, 170)));
                randomCall(player_, 1, random);
                hold.lock();
            }
            busy_ = false;
            parked_.notify_all();
        }
    }
    Player &player_;
    std::mutex lock_;
    std::condition_variable wake_, parked_;
    bool active_ = false, busy_ = false, quit_ = false;
    int zap_ = 0;
    std::thread thread_;
};

void copyFile(const std::string &from, const std::string &to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

void zap(Player &player, SecondThread &second, const Plan &plan, int index,
         const std::string &removedPath) {
    const double begun = now();
    if (plan.fault == kRemoved) unlink(removedPath.c_str());
    timed(0, "apInit", initBound(), [&] {
        player.init(gOptions.timeout);
        return 0;
    });
    if (index % gOptions.censusEvery == 0) census(index);
    timed(0, "apSetAudioSink", 0.0, [&] { return player.setAudioSink("fakesink"); });
    timed(0, "apSetVedioSink", 0.0, [&] { return player.setVideoSink("fakesink"); });
    timed(0, "apSetASPropertyBoolean", 0.0, [&] { return player.setAudioBoolean("sync", 1); });
    timed(0, "apSetVSPropertyBoolean", 0.0, [&] { return player.setVideoBoolean("sync", 1); });
    if (plan.badProperty)
        timed(0, "apSetASPropertyBoolean", 0.0,
              [&] { return player.setAudioBoolean("no-such-property", 1); });
    if (!plan.flags.empty())
        timed(0, "apSetPBFlags", 0.0, [&] { return player.setFlags(plan.flags); });

    const std::string uri = plan.channel.uri();
    const double playBegun = now();
    const int played = timed(0, "apPlay", bound(1), [&] { return player.play(uri, plan.fraction); });
    const double startSeconds = now() - playBegun;
    const bool refusedAtOnce = played == 0 && startSeconds < 0.9 * gOptions.timeout;

    ChildProcess *target = plan.fault == kKill || plan.fault == kStall
                               ? gServers.process(plan.channel.server)
                               : nullptr;
    bool faulted = false;
    const bool killPlayer = gOptions.killPlayerEvery > 0 && plan.fault == kNoFault &&
                            index % gOptions.killPlayerEvery == gOptions.killPlayerEvery / 2;
    bool killTried = false, playerKilled = false;
    if (!refusedAtOnce && played >= 0) {
        std::mt19937 random(gOptions.seed * 7919u + static_cast<unsigned>(index));
        second.begin(index);
        const double dwellStart = now();
        double nextCall = dwellStart + 0.1;
        while (now() - dwellStart < plan.dwell) {
            player.poll();
            if (target != nullptr && !faulted && now() - dwellStart > plan.dwell / 3) {
                if (plan.fault == kKill) {
                    target->kill();
                } else {
                    target->pause();
                }
                faulted = true;
            }
            if (killPlayer && !killTried && now() - dwellStart > plan.dwell / 3) {
                const int pid = player.playerPid();
                playerKilled = pid > 0 && kill(pid, SIGKILL) == 0;
                if (playerKilled) event("player killed\t" + std::to_string(pid));
                killTried = true;
            }
            if (now() >= nextCall) {
                randomCall(player, 0, random);
                nextCall = now() + 0.15 + static_cast<double>(draw(random, 150)) / 1000.0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        second.end();
        player.poll();
        if (faulted && plan.fault == kStall) target->resume();
    }
    const bool ended = player.reachedEnd();
    const bool failed = player.failed();
    const double stopBegun = now();
    const int stopped = timed(0, "apStop", bound(1), [&] { return player.stop(); });
    const double stopSeconds = now() - stopBegun;

    std::string outcome;
    if (played < 0) {
        outcome = "play refused";
    } else if (played == 0) {
        outcome = refusedAtOnce ? "start failed" : "start timeout";
    } else if (ended) {
        outcome = "end of stream";
    } else if (failed) {
        outcome = "error end";
    } else if (stopped != 0) {
        outcome = stopSeconds < 0.9 * gOptions.timeout ? "ended before stop" : "stop timeout";
    } else {
        outcome = "played";
    }
    if (faulted && plan.fault == kKill) gServers.restart(plan.channel.server);
    if (plan.fault == kRemoved) copyFile(gOptions.formats + "/f.mp3", removedPath);
    std::lock_guard<std::mutex> hold(gRecordLock);
    fprintf(gZaps, "%d\t%.3f\t%s\t%s\t%s\t%s\t%d\t%.6f\t%d\t%.3f\n", index, begun,
            plan.channel.kind.c_str(), plan.channel.name.c_str(),
            playerKilled ? "player killed" : kFaultNames[plan.fault],
            outcome.c_str(), played, startSeconds, stopped, now() - begun);
    fflush(gZaps);
    fflush(gCalls);
}

bool parse(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--out") gOptions.out = value;
        else if (key == "--formats") gOptions.formats = value;
        else if (key == "--minutes") gOptions.minutes = atof(value);
        else if (key == "--seed") gOptions.seed = static_cast<unsigned>(atol(value));
        else if (key == "--timeout") gOptions.timeout = atoi(value);
        else if (key == "--census-every") gOptions.censusEvery = std::max(1, atoi(value));
        else if (key == "--fault-every") gOptions.faultEvery = atoi(value);
        else if (key == "--margin") gOptions.margin = atof(value);
        else if (key == "--hang") gOptions.hang = atof(value);
        else if (key == "--skip") gOptions.skip = atoi(value);
        else if (key == "--known-hangs") gOptions.knownHangs = atoi(value) != 0;
        else if (key == "--kill-player-every") gOptions.killPlayerEvery = atoi(value);
        else return false;
    }
    return !gOptions.out.empty() && !gOptions.formats.empty() && argc % 2 == 1;
}

FILE *openRecord(const std::string &name, const char *header) {
    FILE *file = fopen((gOptions.out + "/" + name).c_str(), "w");
    if (file != nullptr) fprintf(file, "%s\n", header);
    return file;
}

}  // namespace

bool soakInHostCall() { return tInHostCall; }

bool soakProcessMode() {
    static const bool process = [] {
        const char *mode = getenv("APCORE_ISOLATION");
        return mode != nullptr && strcmp(mode, "process") == 0;
    }();
    return process;
}

void soakPlaybackEvent(uint64_t playback, const std::string &what, int reason, int category,
                       const std::string &message) {
    // The soak's own count of the playbacks (each first state starts one), so that a playback
    // number the library gives twice is still told apart: the events that follow a start with
    // that number belong to it.
    static std::map<uint64_t, int> ordinals;
    static int started = 0;
    std::string text = message;
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    std::lock_guard<std::mutex> hold(gRecordLock);
    if (gPlaybacks == nullptr) return;
    if (what == "start") ordinals[playback] = ++started;
    const auto known = ordinals.find(playback);
    fprintf(gPlaybacks, "%.6f\t%d\t%d\t%llu\t%s\t%d\t%d\t%s\n", now(), gZap.load(),
            known == ordinals.end() ? 0 : known->second, static_cast<unsigned long long>(playback),
            what.c_str(), reason, category, text.c_str());
    fflush(gPlaybacks);
}

namespace {

// The flags' nicks as GStreamer's flags type knows them; -1 when a nick or the type is unknown.
int lookUpFlagBits(const std::string &nicks) {
    const GType type = g_type_from_name("GstPlayFlags");
    if (type == 0) return -1;
    GFlagsClass *flags = static_cast<GFlagsClass *>(g_type_class_ref(type));
    int bits = 0;
    size_t from = 0;
    while (from <= nicks.size()) {
        const size_t plus = nicks.find('+', from);
        const std::string nick = nicks.substr(from, plus == std::string::npos ? plus : plus - from);
        const GFlagsValue *value = g_flags_get_value_by_nick(flags, nick.c_str());
        if (value == nullptr) {
            bits = -1;
            break;
        }
        bits |= static_cast<int>(value->value);
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    g_type_class_unref(flags);
    return bits;
}

// The lists of nicks the soak's players ask for.
const char *const kFlagLists[] = {kFlagsWithText, kFlagsWithoutText, "soft-volume"};
int gFlagBits[sizeof kFlagLists / sizeof kFlagLists[0]];

// In process mode: the bits of kFlagLists, looked up by a child process that initialises
// GStreamer and exits, so that this host never does. Returns false when the child failed.
bool lookUpFlagsInChild() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        gst_init(nullptr, nullptr);
        // playbin's plugin registers the flags' type when it loads.
        GstElement *playbin = gst_element_factory_make("playbin", nullptr);
        if (playbin != nullptr) gst_object_unref(gst_object_ref_sink(playbin));
        for (int &bits : gFlagBits) bits = -1;
        size_t i = 0;
        for (const char *list : kFlagLists) gFlagBits[i++] = lookUpFlagBits(list);
        const bool written = write(pipeFds[1], gFlagBits, sizeof gFlagBits) ==
                             static_cast<ssize_t>(sizeof gFlagBits);
        _exit(written ? 0 : 1);
    }
    close(pipeFds[1]);
    bool ok = child > 0 && read(pipeFds[0], gFlagBits, sizeof gFlagBits) ==
                               static_cast<ssize_t>(sizeof gFlagBits);
    close(pipeFds[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child) {
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

}  // namespace

int soakFlagBits(const std::string &nicks) {
    if (!soakProcessMode()) return lookUpFlagBits(nicks);
    size_t i = 0;
    for (const char *list : kFlagLists) {
        if (nicks == list) return gFlagBits[i];
        ++i;
    }
    return -1;
}

int main(int argc, char **argv) {
    if (!parse(argc, argv)) {
        fprintf(stderr, "usage: %s --out DIR --formats DIR [--minutes M] [--seed S] [--timeout T] "
                        "[--census-every N] [--fault-every N] [--margin S] [--hang S] [--skip N]"
                        " [--known-hangs 0|1] [--kill-player-every N]\n",
                argv[0]);
        return 2;
    }
    std::filesystem::create_directories(gOptions.out);
    snprintf(gPidText, sizeof gPidText, "%d", static_cast<int>(getpid()));
    snprintf(gStacksPath, sizeof gStacksPath, "%s/stacks.txt", gOptions.out.c_str());
    // gdb may attach to this process (where the kernel restricts ptrace to ancestors).
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) signal(sig, onCrash);
    signal(SIGPIPE, SIG_IGN);
    if (soakProcessMode()) {
        if (!lookUpFlagsInChild()) {
            fprintf(stderr, "soak: the flags' bits could not be looked up\n");
            return 2;
        }
    } else {
        requestLeaksTracer();
    }

    gZaps = openRecord("zaps.tsv",
                       "zap\ttime\tkind\tchannel\tfault\toutcome\tplay\tstart_seconds\tstop\tzap_seconds");
    gCalls = openRecord("calls.tsv", "zap\tcall\tseconds\tresult");
    gCensus = openRecord("census.tsv", "zap\ttime\trss_kib\tfds\tthreads\tgst_objects\tmini_objects"
                                       "\tplayer_rss_kib\tplayers");
    gPlaybacks = openRecord("playbacks.tsv", "time\tzap\tordinal\tplayback\tevent\treason\tcategory\tmessage");
    gEventsFd = open((gOptions.out + "/events.tsv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (gZaps == nullptr || gCalls == nullptr || gCensus == nullptr || gPlaybacks == nullptr ||
        gEventsFd < 0) {
        fprintf(stderr, "soak: cannot write into %s\n", gOptions.out.c_str());
        return 2;
    }

    std::unique_ptr<Player> player(makePlayer());
    player->start();
    gServers.startAll();
    const std::string removedPath = std::string(APCORE_NETWORK_RUN_DIR) + "/removed-" +
                                    std::to_string(getpid()) + ".mp3";
    copyFile(gOptions.formats + "/f.mp3", removedPath);
    event(std::string("start\t") + player->side() + "\tseed " + std::to_string(gOptions.seed) +
          "\ttimeout " + std::to_string(gOptions.timeout));

    std::thread dog(watchdog);
    const auto kinds = channelKinds();
    std::mt19937 random(gOptions.seed);
    int index = 0;
    for (; index < gOptions.skip; ++index) makePlan(random, kinds, index, removedPath);
    {
        SecondThread second(*player);
        while (now() < gOptions.minutes * 60.0) {
            gZap.store(index);
            const Plan plan = makePlan(random, kinds, index, removedPath);
            zap(*player, second, plan, index, removedPath);
            if (index % 100 == 0) fprintf(stderr, "soak: %s zap %d at %.0f s\n", player->side(), index, now());
            ++index;
        }
    }
    // The last census after the last teardown: a fresh pipeline, as at every census.
    timed(0, "apInit", initBound(), [&] {
        player->init(gOptions.timeout);
        return 0;
    });
    census(index);
    event("end\t" + std::to_string(index) + " zaps\t" + std::to_string(gOverBound.load()) +
          " calls over their bound");
    gWatching.store(false);
    dog.join();
    gServers.stopAll();
    unlink(removedPath.c_str());
    fclose(gZaps);
    fclose(gCalls);
    fclose(gCensus);
    {
        std::lock_guard<std::mutex> hold(gRecordLock);
        fclose(gPlaybacks);
        gPlaybacks = nullptr;
    }
    close(gEventsFd);
    // The playback thread of the last init's pipeline is not running; exit without tearing
    // GStreamer down.
    fflush(stdout);
    _exit(0);
}
