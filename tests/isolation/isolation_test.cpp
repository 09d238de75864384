// Process mode: the player process's deaths and hangs at each place a host can meet them, a
// player that cannot be started, a host that forks, two host threads, and what the host sees
// (its lines, onPlaybackEnd's thread, the events, no GStreamer in the host).
//
// This program links the library only (no GStreamer), so /proc/self/maps shows what the
// library itself brings into a host.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "support/capture.h"
#include "support/media.h"

namespace {

// The records the callbacks fill live as long as the process: a library thread may still deliver
// a playback's last event while the process ends.
std::atomic<int> endCalls{0};
std::mutex endThreadsLock;
std::vector<std::thread::id> &endThreads = *new std::vector<std::thread::id>;
void onEnd() {
    std::lock_guard<std::mutex> guard(endThreadsLock);
    endThreads.push_back(std::this_thread::get_id());
    endCalls++;
}
const ApCallbacks kCallbacks = {onEnd};

struct Seen {
    int kind, state, endReason, category;
    std::string message;
    uint64_t playback;
    std::vector<std::string> changed;  // AP_EVENT_TAGS
};
std::mutex eventsLock;
std::vector<Seen> &events = *new std::vector<Seen>;
void onEvent(const ApEvent *event, void *) {
    std::lock_guard<std::mutex> guard(eventsLock);
    Seen seen{event->kind, event->state, event->endReason,
              event->error != nullptr ? event->error->category : 0,
              event->error != nullptr ? event->error->message : "", event->playback, {}};
    if (event->size >= offsetof(ApEvent, changed) + sizeof event->changed)
        for (const char *const *name = event->changed; name != nullptr && *name != nullptr; ++name)
            seen.changed.emplace_back(*name);
    events.push_back(std::move(seen));
}
std::vector<Seen> ends() {
    std::lock_guard<std::mutex> guard(eventsLock);
    std::vector<Seen> found;
    for (const Seen &e : events)
        if (e.kind == AP_EVENT_END) found.push_back(e);
    return found;
}

bool waitUntil(const std::function<bool()> &pred, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool mapsMention(pid_t pid, const std::string &what) {
    std::ifstream maps("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(what) != std::string::npos) return true;
    return false;
}

// A TCP port on 127.0.0.1 that takes connections (the kernel's backlog) and never answers:
// an HTTP playback there waits in its start for as long as the test likes.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), size) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &size) != 0)
            ADD_FAILURE() << "no silent server";
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x.ogg"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class Isolation : public ::testing::Test {
protected:
    void SetUp() override {
        EXPECT_EQ(apGetVersion(), 10200);  // fixes no mode
        EXPECT_EQ(apSetPlayerLimits(256, 1000), 0);
        ASSERT_EQ(apSetIsolation(AP_ISOLATION_PROCESS), 0);
        ASSERT_EQ(apGetIsolation(), AP_ISOLATION_PROCESS);
        ASSERT_EQ(apSetIsolation(AP_ISOLATION_NONE), -1);  // fixed now
        apSetEventCallback(onEvent, nullptr);
    }
    // No event is delivered once the test's records are checked and gone.
    void TearDown() override { apSetEventCallback(nullptr, nullptr); }
    // apInit and output elements that need no device.
    void init(int timeout) {
        apInit(&kCallbacks, timeout);
        ASSERT_EQ(apSetAudioSink("fakesink"), 0);
        ASSERT_EQ(apSetVedioSink("fakesink"), 0);
        ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);  // in real time
        ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    }
    // After the player's death: one END (error, AP_ERROR_PLAYER, the reason in its message),
    // and the next apInit plays again on another player process.
    void expectDeathAndRecovery(pid_t dead, const std::string &reason) {
        ASSERT_TRUE(waitUntil([] { return !ends().empty(); }, 10)) << "no END";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto found = ends();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].endReason, AP_END_ERROR);
        EXPECT_EQ(found[0].category, AP_ERROR_PLAYER);
        EXPECT_NE(found[0].message.find(reason), std::string::npos) << found[0].message;
        char text[256];
        EXPECT_EQ(apGetLastError(text, sizeof text), AP_ERROR_PLAYER);
        EXPECT_EQ(std::string(text), found[0].message);
        EXPECT_EQ(apGetState(), AP_STATE_ENDED);
        EXPECT_NE(kill(dead, 0), 0) << "the dead player was not reaped";
        init(2);
        EXPECT_NE(apGetPlayerPid(), dead);
        EXPECT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
        EXPECT_EQ(apStop(), 0);
    }
};

TEST_F(Isolation, HostLoadsNoGStreamerAndSeesThePlaybackAsInProcess) {
    auto capture = std::make_unique<StdCapture>();
    init(2);
    const pid_t player = apGetPlayerPid();
    ASSERT_GT(player, 0);
    ASSERT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
    EXPECT_FALSE(mapsMention(0, "libgstreamer-1.0"));
    EXPECT_TRUE(mapsMention(player, "libgstreamer-1.0"));
    EXPECT_GT(apGetDuration(), 2.9);
    EXPECT_EQ(apSeek(2.5), 0);
    EXPECT_EQ(apSetVolume(0.5), 0);
    EXPECT_EQ(apGetVolume(), 0.5);
    EXPECT_EQ(apGetTrackCount(AP_TRACK_AUDIO), 1);
    char codec[64];
    EXPECT_GT(apGetTrackInfo(AP_TRACK_AUDIO, 0, nullptr, 0, codec, sizeof codec), 0);
    ASSERT_TRUE(waitUntil([] { return endCalls.load() == 1; }, 10));
    ASSERT_TRUE(waitUntil([] { return !ends().empty(); }, 5));
    EXPECT_EQ(ends()[0].endReason, AP_END_EOS);
    {
        std::lock_guard<std::mutex> guard(endThreadsLock);
        EXPECT_NE(endThreads[0], std::this_thread::get_id());  // a thread of the library's
    }
    init(2);  // waits for the teardown, as in-process
    EXPECT_EQ(apGetVolume(), 0.5);  // kept across apInit
    const std::string out = capture->out();
    const std::string err = capture->err();
    capture.reset();
    // The banner names the GStreamer of this machine.
    const std::string banner = std::regex_replace(
        out, std::regex("This program is linked against GStreamer [0-9]+\\.[0-9]+\\.[0-9]+ \n"),
        "BANNER\n");
    EXPECT_EQ(banner, "BANNER\nEnd-Of-Stream reached.\nFree resources\nBANNER\n");
    EXPECT_EQ(err, "");
}

// The fields that later versions added at the end of ApEvent cross the process too: a TAGS
// event names the values that changed.
TEST_F(Isolation, EventsCarryTheNamesThatChanged) {
    init(2);
    ASSERT_EQ(apPlay(mediaUri("t3.webm").c_str(), 0.0), 1);
    const auto named = [](const std::string &wanted) {
        std::lock_guard<std::mutex> guard(eventsLock);
        for (const Seen &e : events)
            for (const std::string &name : e.changed)
                if (e.kind == AP_EVENT_TAGS && name == wanted) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return named("video-codec"); }, 2)) << "no TAGS naming video-codec";
    char codec[64];
    EXPECT_GT(apGetMediaInfo("video-codec", codec, sizeof codec), 0);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_VIDEO), 0);
    EXPECT_EQ(apStop(), 0);
    // A type the media has none of has no current track (playbin says 0 for Ogg's subtitles).
    init(2);
    ASSERT_EQ(apPlay(mediaUri("t3.ogg").c_str(), 0.0), 1);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_AUDIO), 0);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_SUBTITLE), -1);
    EXPECT_EQ(apGetCurrentTrack(AP_TRACK_VIDEO), -1);
    EXPECT_EQ(apStop(), 0);
}

// The lines of a gated call that fails, and its onPlaybackEnd, on the calling thread.
TEST_F(Isolation, AFailedGateCallsBackAndPrintsOnTheCallingThread) {
    std::vector<std::pair<int, std::string>> lines;
    std::vector<std::thread::id> lineThreads;
    static std::mutex lock;
    struct Sink {
        std::vector<std::pair<int, std::string>> *lines;
        std::vector<std::thread::id> *threads;
    } sink{&lines, &lineThreads};
    ASSERT_EQ(apSetLog(
                  AP_LOG_CALLBACK,
                  [](int stream, const char *text, void *user) {
                      auto *s = static_cast<Sink *>(user);
                      std::lock_guard<std::mutex> guard(lock);
                      s->lines->emplace_back(stream, text);
                      s->threads->push_back(std::this_thread::get_id());
                  },
                  &sink),
              0);
    apInit(&kCallbacks, 0);
    EXPECT_EQ(apRate(2.0), -1);
    apSetLog(AP_LOG_STANDARD, nullptr, nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::make_pair(AP_LOG_STDERR, std::string("Query position error.\n")));
    EXPECT_EQ(lines[2], std::make_pair(AP_LOG_STDERR, std::string("Rate error.\n")));
    for (const auto &id : lineThreads) EXPECT_EQ(id, std::this_thread::get_id());
    ASSERT_EQ(endCalls.load(), 2);
    for (const auto &id : endThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(Isolation, ApInitFromTheEndOfStreamCallbackIsRefused) {
    static std::atomic<bool> tried{false};
    ApCallbacks callbacks = {[] {
        apInit(nullptr, 1);
        tried = true;
    }};
    StdCapture capture;
    apInit(&callbacks, 2);
    apSetAudioSink("fakesink");
    ASSERT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.9), 1);
    ASSERT_TRUE(waitUntil([] { return tried.load(); }, 10));
    apInit(nullptr, 1);
    capture.stop();
    EXPECT_NE(capture.err().find("apInit may not be called on the playback thread.\n"),
              std::string::npos);
}

// Where the host meets the death: the player killed (SIGKILL) or stopped (SIGSTOP: the host
// ends it once a call's bound has passed), while the playback runs, in a seek, during a gated
// wait on another host thread, in apPlay's start and in apInit's wait for the teardown.
enum class Where { Playing, Seek, GatedWaitOnAnotherThread, PlayStart, InitWait };
struct DeathCase {
    const char *name;
    int signal;
    Where where;
};

void PrintTo(const DeathCase &c, std::ostream *os) { *os << c.name; }

class Death : public Isolation, public ::testing::WithParamInterface<DeathCase> {};

TEST_P(Death, EndsThePlaybackOnceAndTheNextInitPlaysAgain) {
    const DeathCase c = GetParam();
    const std::string reason = c.signal == SIGKILL ? "killed by signal 9" : "stopped answering";
    StdCapture capture;
    SilentServer server;
    if (c.where == Where::PlayStart) {
        init(2);
        const pid_t player = apGetPlayerPid();
        std::thread killer([player, &c] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(player, c.signal);
        });
        // Not ready: apPlay fails as a start that did not become ready (0, onPlaybackEnd).
        EXPECT_EQ(apPlay(server.uri().c_str(), 0.0), 0);
        killer.join();
        EXPECT_EQ(endCalls.load(), 1);
        expectDeathAndRecovery(player, reason);
        return;
    }
    if (c.where == Where::GatedWaitOnAnotherThread) {
        init(1);
        ASSERT_EQ(apPlay(server.uri().c_str(), 0.0), 0);  // starting, never ready
        const pid_t player = apGetPlayerPid();
        endCalls = 0;
        int result = 0;
        std::thread::id caller;
        std::thread waiter([&] {
            caller = std::this_thread::get_id();
            result = apPause(0);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(player, c.signal);
        waiter.join();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(endCalls.load(), 1);
        {
            std::lock_guard<std::mutex> guard(endThreadsLock);
            EXPECT_EQ(endThreads.back(), caller);
        }
        EXPECT_NE(capture.err().find("Pause error.\n"), std::string::npos);
        expectDeathAndRecovery(player, reason);
        return;
    }
    init(2);
    ASSERT_EQ(apPlay(mediaUri("t10.wav").c_str(), 0.0), 1);
    const pid_t player = apGetPlayerPid();
    kill(player, c.signal);
    if (c.where == Where::Seek) {
        endCalls = 0;
        EXPECT_EQ(apSeek(5.0), -1);  // a stopped player: after the seek's bound
        EXPECT_EQ(endCalls.load(), 1);
        EXPECT_NE(capture.err().find("Seek error.\n"), std::string::npos);
    } else if (c.where == Where::InitWait) {
        init(2);  // a stopped player is ended; the spare plays
        ASSERT_TRUE(waitUntil([] { return !ends().empty(); }, 10));
        EXPECT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
        EXPECT_EQ(apStop(), 0);
        const auto found = ends();
        ASSERT_GE(found.size(), 1u);
        EXPECT_EQ(found[0].category, AP_ERROR_PLAYER);
        EXPECT_NE(kill(player, 0), 0);
        return;
    } else {
        if (c.signal == SIGSTOP) {
            EXPECT_GE(apGetPosition(), -1.0);  // a call finds it stopped
        }
    }
    expectDeathAndRecovery(player, reason);
    capture.stop();
    EXPECT_NE(capture.err().find("The player process died or stopped answering: " + reason),
              std::string::npos)
        << capture.err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Death,
    ::testing::Values(DeathCase{"KilledPlaying", SIGKILL, Where::Playing},
                      DeathCase{"StoppedPlaying", SIGSTOP, Where::Playing},
                      DeathCase{"KilledSeek", SIGKILL, Where::Seek},
                      DeathCase{"StoppedSeek", SIGSTOP, Where::Seek},
                      DeathCase{"KilledGatedWait", SIGKILL, Where::GatedWaitOnAnotherThread},
                      DeathCase{"StoppedGatedWait", SIGSTOP, Where::GatedWaitOnAnotherThread},
                      DeathCase{"KilledPlayStart", SIGKILL, Where::PlayStart},
                      DeathCase{"StoppedPlayStart", SIGSTOP, Where::PlayStart},
                      DeathCase{"KilledInitWait", SIGKILL, Where::InitWait},
                      DeathCase{"StoppedInitWait", SIGSTOP, Where::InitWait}),
    [](const ::testing::TestParamInfo<DeathCase> &param) { return std::string(param.param.name); });

// A player that is missing or not executable: a clear line, apPlay fails at once.
class Missing : public ::testing::TestWithParam<bool> {};

TEST_P(Missing, ApPlayFailsWithAClearLine) {
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/apcore-isolation-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const std::string player = std::string(name.data()) + "/apcore-player";
    if (GetParam()) {  // present but not executable
        std::ofstream(player) << "#!/bin/sh\n";
        chmod(player.c_str(), 0644);
    }
    setenv("APCORE_PLAYER", player.c_str(), 1);
    ASSERT_EQ(apSetIsolation(AP_ISOLATION_PROCESS), 0);
    StdCapture capture;
    apInit(&kCallbacks, 2);
    EXPECT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), -1);
    EXPECT_EQ(apGetPlayerPid(), -1);
    capture.stop();
    const std::string why = GetParam() ? "Permission denied" : "No such file or directory";
    const std::string line =
        "The player process could not be started (" + player + ": " + why + ").\n";
    EXPECT_EQ(capture.err(), line + line);
    unlink(player.c_str());
    rmdir(name.data());
}

INSTANTIATE_TEST_SUITE_P(Player, Missing, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &param) {
                             return std::string(param.param ? "NotExecutable" : "Missing");
                         });

// A host that forks: the child holds none of the parent's player sockets and starts afresh;
// the parent's playback goes on.
TEST_F(Isolation, AHostThatForksKeepsItsPlayer) {
    init(2);
    ASSERT_EQ(apPlay(mediaUri("t10.wav").c_str(), 0.0), 1);
    const pid_t player = apGetPlayerPid();
    const pid_t child = fork();
    if (child == 0) {
        // Every descriptor left open in the child must be none of the player's sockets.
        int sockets = 0;
        for (int fd = 3; fd < 1024; ++fd) {
            struct stat st;
            if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) ++sockets;
        }
        _exit(sockets == 0 && apGetPlayerPid() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(apGetPlayerPid(), player);
    EXPECT_EQ(apPause(0), 0);
    EXPECT_EQ(apIsPlaying(), 0);
    EXPECT_EQ(apPause(1), 0);
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(ends().empty() || ends()[0].endReason == AP_END_STOPPED);
}

// Two host threads: a gated call waiting on one does not hold the other's calls.
TEST_F(Isolation, TwoHostThreadsCallAtOnce) {
    init(2);
    int stopped = 1;
    std::thread stopper([&stopped] { stopped = apStop(); });  // waits for the playback's start
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(apGetVolume(), 1.0);
    EXPECT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
    stopper.join();
    EXPECT_EQ(stopped, 0);
    ASSERT_TRUE(waitUntil([] { return !ends().empty(); }, 5));
    EXPECT_EQ(ends()[0].endReason, AP_END_STOPPED);
}

// The player process is replaced between playbacks once it has played its number of playbacks,
// or once its memory exceeds its bound (1 MiB: always); the host's settings go over to the next.
struct Limits {
    const char *name;
    int maxRssMiB;
    int maxPlaybacks;
};
void PrintTo(const Limits &l, std::ostream *os) { *os << l.name; }

class Recycling : public Isolation, public ::testing::WithParamInterface<Limits> {};

TEST_P(Recycling, ReplacesThePlayerBetweenPlaybacks) {
    ASSERT_EQ(apSetPlayerLimits(GetParam().maxRssMiB, GetParam().maxPlaybacks), 0);
    EXPECT_EQ(apSetPlayerLimits(-1, 1), -1);
    init(2);
    EXPECT_EQ(apSetVolume(0.25), 0);
    EXPECT_EQ(apSetSeekMode(AP_SEEK_EXACT), 0);
    const pid_t first = apGetPlayerPid();
    ASSERT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
    init(2);
    const pid_t second = apGetPlayerPid();
    EXPECT_NE(second, first);
    EXPECT_TRUE(waitUntil([first] { return kill(first, 0) != 0; }, 5)) << "not reaped";
    EXPECT_EQ(apGetVolume(), 0.25);
    EXPECT_EQ(apGetSeekMode(), AP_SEEK_EXACT);
    ASSERT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
    EXPECT_EQ(apStop(), 0);
    const auto found = ends();  // the first playback ended as by apInit, not as a death
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(found[0].endReason, AP_END_STOPPED);
}

// A new player process is given the host's settings (in one request): after a death, an HTTP
// playback sends the user agent and the header the host set before.
TEST_F(Isolation, ANewPlayerGetsTheHostsNetworkOptions) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), size), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &size), 0);
    const std::string uri = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.ogg";
    std::string request;
    std::thread server([listener, &request] {
        pollfd entry = {listener, POLLIN, 0};
        if (poll(&entry, 1, 10000) != 1) return;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        char buffer[4096];
        for (int i = 0; i < 50 && request.find("\r\n\r\n") == std::string::npos; ++i) {
            pollfd c = {client, POLLIN, 0};
            if (poll(&c, 1, 100) != 1) continue;
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        close(client);  // no answer: the start fails
    });
    init(1);
    ASSERT_EQ(apSetNetworkOption("user-agent", "apcore-isolation-test/1"), 0);
    ASSERT_EQ(apSetNetworkOption("header", "X-Apcore-Test: first"), 0);
    ASSERT_EQ(apSetNetworkOption("header", "x-apcore-test: kept"), 0);  // replaces the first
    {
        StdCapture capture;
        EXPECT_EQ(apSetNetworkOption("no-such-option", "1"), -1);
    }
    const pid_t player = apGetPlayerPid();
    kill(player, SIGKILL);
    ASSERT_TRUE(waitUntil([] { return apGetPlayerPid() == -1; }, 5)) << "the death went unseen";
    init(1);
    EXPECT_NE(apGetPlayerPid(), player);
    {
        StdCapture capture;  // the failed start's lines
        apPlay(uri.c_str(), 0.0);
        server.join();
        apStop();
    }
    close(listener);
    EXPECT_NE(request.find("User-Agent: apcore-isolation-test/1\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("x-apcore-test: kept\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("first"), std::string::npos) << request;
}

// A host without an event callback: the player's events need no answer (the playback does not
// wait for one), the front still follows the playback from them (a death ends it with
// AP_ERROR_PLAYER), and a callback set again hears the next playback's events.
TEST_F(Isolation, WithoutAnEventCallbackThePlaybackGoesOn) {
    apSetEventCallback(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        events.clear();
    }
    for (int round = 0; round < 2; ++round) {  // the player told before its apInit, and after
        init(2);
        ASSERT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
        EXPECT_EQ(apStop(), 0);
        init(2);
        EXPECT_EQ(apGetState(), AP_STATE_IDLE);
    }
    ASSERT_EQ(apPlay(mediaUri("t10.wav").c_str(), 0.0), 1);
    const pid_t player = apGetPlayerPid();
    {
        StdCapture capture;  // the death's line
        kill(player, SIGKILL);
        EXPECT_TRUE(waitUntil([] { return apGetPlayerPid() == -1; }, 5));
    }
    char text[256];
    EXPECT_EQ(apGetLastError(text, sizeof text), AP_ERROR_PLAYER);
    EXPECT_EQ(apGetState(), AP_STATE_ENDED);
    apSetEventCallback(onEvent, nullptr);
    init(2);
    ASSERT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
    EXPECT_EQ(apStop(), 0);
    ASSERT_TRUE(waitUntil([] { return !ends().empty(); }, 5));
    EXPECT_EQ(ends().size(), 1u);  // only the last playback was heard
    EXPECT_EQ(ends()[0].endReason, AP_END_STOPPED);
}

// Each player process numbers its playbacks from 1; the host sees one numbering that counts up
// across them: after a player's death between two playbacks, and after a recycling.
TEST_F(Isolation, PlaybackNumbersCountUpAcrossPlayers) {
    auto numbersSince = [](size_t from) {
        std::lock_guard<std::mutex> guard(eventsLock);
        std::vector<uint64_t> found;
        for (size_t i = from; i < events.size(); ++i) found.push_back(events[i].playback);
        return found;
    };
    auto count = [] {
        std::lock_guard<std::mutex> guard(eventsLock);
        return events.size();
    };
    auto playOnce = [&] {
        const size_t from = count();
        init(2);
        EXPECT_EQ(apPlay(mediaUri("t3.wav").c_str(), 0.0), 1);
        EXPECT_EQ(apStop(), 0);
        EXPECT_TRUE(waitUntil([] { return !ends().empty(); }, 5));
        const std::vector<uint64_t> numbers = numbersSince(from);
        EXPECT_FALSE(numbers.empty());
        for (uint64_t n : numbers) EXPECT_EQ(n, numbers.front()) << "one playback, one number";
        return numbers.empty() ? 0 : numbers.front();
    };
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        events.clear();
    }
    const uint64_t first = playOnce();
    const pid_t player = apGetPlayerPid();
    ASSERT_GT(player, 0);
    kill(player, SIGKILL);
    ASSERT_TRUE(waitUntil([] { return apGetPlayerPid() == -1; }, 5)) << "the death went unseen";
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        events.clear();
    }
    const uint64_t second = playOnce();
    EXPECT_NE(apGetPlayerPid(), player);
    EXPECT_GT(second, first);
    ASSERT_EQ(apSetPlayerLimits(0, 1), 0);  // the next apInit recycles the player
    {
        std::lock_guard<std::mutex> guard(eventsLock);
        events.clear();
    }
    const pid_t before = apGetPlayerPid();
    const uint64_t third = playOnce();
    EXPECT_NE(apGetPlayerPid(), before);
    EXPECT_GT(third, second);
}

INSTANTIATE_TEST_SUITE_P(Limits, Recycling,
                         ::testing::Values(Limits{"AfterOnePlayback", 0, 1},
                                           Limits{"BeyondItsMemory", 1, 0}),
                         [](const ::testing::TestParamInfo<Limits> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
