// The servers and senders of the network tests: real programs (lighttpd, icecast2, ffmpeg, the
// RTSP helper) started by the test on 127.0.0.1 and free ports, each with a private folder for
// its configuration, logs and runtime files under the build tree, ended by their own PID and
// their folder removed afterwards. A server's ok() is an assertion result: when the server did
// not start, its message says how it ended and gives the last lines of its own log.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The folder of the media that make-network-media.sh made, and a file in it.
std::string networkMediaPath(const std::string &name);

// A new empty folder for one server (under the build tree's test-run folder); removed by
// removePrivateDir.
std::string makePrivateDir(const std::string &what);
void removePrivateDir(const std::string &dir);

// A TCP (or UDP) port on 127.0.0.1 that nothing listened on a moment ago.
int freePort(bool udp = false);

// Polls every 10 ms, up to seconds, until a TCP connection to 127.0.0.1:port is accepted.
bool waitForPort(int port, double seconds);

// A child process: argv[0] is run with its output appended to logPath.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const std::vector<std::string> &argv, const std::string &logPath);
    // SIGTERM (then SIGKILL after two seconds), and reaps it. Safe to call twice.
    void stop();
    // SIGKILL and reap: the server dies mid-stream.
    void kill();
    void pause();   // SIGSTOP: the server stalls
    void resume();  // SIGCONT
    bool running();
    // Waits up to seconds for the child to end by itself; true with its waitpid status then.
    bool wait(double seconds, int *status);
    pid_t pid() const { return pid_; }
    // How the process ended ("exited with status 1", "killed by signal 9"), "running", or "not
    // started".
    std::string ended();

private:
    void reaped(int status);
    pid_t pid_ = -1;
    int status_ = -1;  // the wait status once reaped
};

// lighttpd serving a folder (the network media by default), optionally throttled per connection,
// or over HTTPS (https) with a self-signed certificate for 127.0.0.1 that openssl makes for it.
class Lighttpd {
public:
    explicit Lighttpd(int kbytesPerSecond = 0, const std::string &root = "", bool https = false);
    ~Lighttpd();
    Lighttpd(const Lighttpd &) = delete;
    Lighttpd &operator=(const Lighttpd &) = delete;

    testing::AssertionResult ok() const;
    int port() const { return port_; }
    std::string url(const std::string &path) const;
    ChildProcess &process() { return process_; }
    // The PEM file of an HTTPS server's self-signed certificate (and key); "" for HTTP.
    std::string certificatePath() const;
    // The access log's request lines so far: "GET /n6.wav HTTP/1.1 200 bytes=1000- ua=[...]
    // token=[-]" (the User-Agent and X-Ap-Token headers).
    std::vector<std::string> requests() const;

private:
    std::string dir_;
    int port_ = 0;
    bool ok_ = false;
    bool https_ = false;
    std::string why_;  // why it did not start
    ChildProcess process_;
};

// A listener on 127.0.0.1 that answers every request with the first bytes of a response's
// headers and closes the connection: a server that dies in the middle of its headers.
class HalfHeaderServer {
public:
    HalfHeaderServer();
    ~HalfHeaderServer();
    HalfHeaderServer(const HalfHeaderServer &) = delete;
    HalfHeaderServer &operator=(const HalfHeaderServer &) = delete;
    std::string url(const std::string &path) const;
    int connections() const { return connections_.load(); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

// The RTSP test helper (rtsp_server.c) on a port of its own choosing: /live and /vod.
class RtspServer {
public:
    RtspServer();
    ~RtspServer();
    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;
    testing::AssertionResult ok() const;
    std::string url(const std::string &mount) const;
    ChildProcess &process() { return process_; }

private:
    std::string dir_;
    int port_ = 0;
    std::string why_;
    ChildProcess process_;
};

// ffmpeg sending an endless 440 Hz sine as MPEG-TS (AAC) over UDP to 127.0.0.1:port, in real
// time.
class UdpSender {
public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;
    testing::AssertionResult ok();
    std::string uri() const { return "udp://127.0.0.1:" + std::to_string(port_); }
    ChildProcess &process() { return process_; }

private:
    std::string dir_;
    int port_ = 0;
    ChildProcess process_;
};

// Icecast2 with one source client: ffmpeg encoding an endless 440 Hz sine in real time (MP3 or
// Ogg/Vorbis) onto the mount /radio.mp3 or /radio.ogg. Run as root, Icecast must drop to an
// unprivileged user (it refuses to run as root), who may not be able to enter the build tree (a
// clone in root's home, mode 0700): Icecast reads its configuration before it drops, and then
// needs nothing from its folder, since it logs to its standard error, which the test opened.
class IcecastServer {
public:
    explicit IcecastServer(bool ogg = false);
    ~IcecastServer();
    IcecastServer(const IcecastServer &) = delete;
    IcecastServer &operator=(const IcecastServer &) = delete;
    testing::AssertionResult ok() const;
    std::string url() const;
    // Listeners of the mount as the server's admin interface counts them, or -1.
    int listeners() const;
    // Sets the stream's title (the ICY StreamTitle of an MP3 mount) through the admin interface;
    // whether the server took it.
    bool setStreamTitle(const std::string &title) const;
    // The server's own output: its error log and its access log (a listener's line, with its
    // User-Agent, once the listener has gone).
    std::string log() const;

private:
    std::string dir_;
    std::string mount_;
    int port_ = 0;
    bool ok_ = false;
    std::string why_;
    ChildProcess server_;
    ChildProcess source_;
};

// A plain HTTP/1.0 GET to 127.0.0.1:port (with basic authentication when userPassword is not
// empty); the whole response, headers included, or "" on failure. Gives up after two seconds.
std::string httpGet(int port, const std::string &path, const std::string &userPassword = "");

// Reads a whole file ("" when it cannot).
std::string readFile(const std::string &path);
