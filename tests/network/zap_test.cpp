// Zapping between HTTP channels: hosts that start and stop playbacks of progressive HTTP and HLS
// from lighttpd, as fast as a remote control can, must not crash.
//
// With libsoup 3 (Debian 12: 3.2.3) behind GStreamer's HTTP source, a request cancelled just as
// its response arrives makes libsoup dereference a finished message's I/O: SIGSEGV on the
// source's own thread. The library has the HTTP elements use libsoup 2.4 instead
// (src/compat/soup.cpp). Without that, four of these hosts zapping for 45 s crashed in most runs
// on 15 cores (docs/reliability.md has the figures); with it, none in thousands of zaps.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apcore.h"
#include "network_support.h"
#include "servers.h"

namespace {

bool loaded(const char *soname) {
    void *handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
}

// The tail of a file, for a failure message.
std::string tailOf(const std::string &path, size_t bytes) {
    const std::string text = readFile(path);
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// GStreamer 1.22's own teardown deadlock (docs/reliability.md): the host printed the end of its
// playback ("Free resources" is its last line), and its playback thread is stuck in the
// pipeline's change to NULL, deactivating a pad whose streaming thread never lets go. Bare
// playbin hosts meet it too; on two loaded cores this test's hosts met it in about half of the
// runs. It is not the crash this test is about: such a host is reported, not failed.
bool isTeardownDeadlock(const std::string &log, const std::string &stacks) {
    const std::string last = "Free resources\n";
    if (log.size() < last.size() || log.compare(log.size() - last.size(), last.size(), last) != 0)
        return false;
    size_t at = 0;
    while ((at = stacks.find("\nThread ", at)) != std::string::npos) {
        const size_t end = stacks.find("\nThread ", at + 1);
        const std::string thread = stacks.substr(at, end == std::string::npos ? end : end - at);
        if (thread.find("runPlayback") != std::string::npos &&
            thread.find("gst_pad_set_active") != std::string::npos)
            return true;
        at += 1;
    }
    return false;
}

}  // namespace

// The process had loaded no libsoup: apInit loads none, and the first HTTP playback plays on
// libsoup 2.4; libsoup 3 is never loaded.
TEST_F(NetworkTest, HttpSourcePlaysOnLibsoup2) {
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    EXPECT_FALSE(loaded("libsoup-2.4.so.1"));
    ASSERT_EQ(apPlay(server.url("n6.wav").c_str(), 0.0), 1);
    EXPECT_TRUE(loaded("libsoup-2.4.so.1"));
    EXPECT_FALSE(loaded("libsoup-3.0.so.0"));
    EXPECT_EQ(apStop(), 0);
    EXPECT_TRUE(waitForEnd(5));
}

// Four hosts zap for 45 s each, at once, through progressive HTTP (MP4, WebM, MP3) and HLS
// (weighted: its many requests meet the race more often); each must end by itself, normally, or
// be stuck in GStreamer 1.22's teardown deadlock (isTeardownDeadlock), which is reported. Ogg is
// left out: zapping Ogg over HTTP meets that deadlock far more often (with either libsoup;
// docs/reliability.md).
TEST(Zap, HostsZappingHttpChannelsDoNotCrash) {
    constexpr int kHosts = 4;
    constexpr int kSeconds = 45;
    Lighttpd server;
    ASSERT_TRUE(server.ok());
    const std::string dir = makePrivateDir("zap");
    std::vector<std::string> uris;
    for (const char *path : {"hls/vod.m3u8", "hls/vod.m3u8", "hls/vod.m3u8", "n6.mp4", "n6.webm",
                             "n6.mp3"})
        uris.push_back(server.url(path));

    std::vector<std::unique_ptr<ChildProcess>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        std::vector<std::string> argv = {APCORE_ZAP_HOST, std::to_string(kSeconds),
                                         std::to_string(i + 1), "300"};
        argv.insert(argv.end(), uris.begin(), uris.end());
        hosts.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(hosts.back()->start(argv, dir + "/host" + std::to_string(i) + ".log"));
    }
    // The last zap may take a gate's timeout (5 s) and a teardown beyond the hosts' time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds + 20);
    int zaps = 0;
    int teardownHangs = 0;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string log = dir + "/host" + std::to_string(i) + ".log";
        int status = 0;
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        const bool ended = hosts[i]->wait(left > 0 ? left : 0, &status);
        if (!ended) {
            const std::string stacks = threadStacks(hosts[i]->pid());
            const std::string text = readFile(log);
            if (isTeardownDeadlock(text, stacks)) {
                ++teardownHangs;
                size_t ends = 0;
                for (size_t at = 0; (at = text.find("Free resources\n", at)) != std::string::npos;
                     ++at)
                    ++ends;
                zaps += static_cast<int>(ends);
                std::cout << "host " << i << " hung in GStreamer's teardown after " << ends
                          << " zaps (not a crash); its threads:\n" << stacks << "\n";
                continue;
            }
            ADD_FAILURE() << "host " << i << " hung:\n" << tailOf(log, 600) << "\nits threads:\n"
                          << stacks;
            continue;
        }
        EXPECT_FALSE(WIFSIGNALED(status))
            << "host " << i << " died of signal " << WTERMSIG(status) << ":\n" << tailOf(log, 600);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tailOf(log, 600);
        const std::string text = readFile(log);
        const size_t at = text.rfind("zap-host zaps ");
        if (at != std::string::npos) zaps += std::atoi(text.c_str() + at + 14);
    }
    hosts.clear();  // a hung host is killed here
    RecordProperty("zaps", zaps);
    RecordProperty("gstreamer_teardown_hangs", teardownHangs);
    std::cout << kHosts << " hosts zapped " << zaps << " times in " << kSeconds << " s\n";
    EXPECT_GT(zaps, 0);
    removePrivateDir(dir);
}
