#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

std::string networkMediaPath(const std::string &name) {
    return std::string(APCORE_NETWORK_MEDIA_DIR) + "/" + name;
}

std::string makePrivateDir(const std::string &what) {
    static std::atomic<int> counter{0};
    const std::string dir = std::string(APCORE_NETWORK_RUN_DIR) + "/" + what + "-" +
                            std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    std::filesystem::create_directories(dir, error);
    return dir;
}

void removePrivateDir(const std::string &dir) {
    std::error_code error;
    if (!dir.empty()) std::filesystem::remove_all(dir, error);
}

int freePort(bool udp) {
    const int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool waitForPort(int port, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    do {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool ChildProcess::start(const std::vector<std::string> &argv, const std::string &logPath) {
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // Only the standard descriptors go to the server.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execvp(args[0], args.data());
        _exit(127);
    }
    pid_ = child;
    return true;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a stalled server must see its SIGTERM
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
}

void ChildProcess::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void ChildProcess::pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void ChildProcess::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Lighttpd::Lighttpd(int kbytesPerSecond, const std::string &root) {
    dir_ = makePrivateDir("lighttpd");
    const std::string docroot = root.empty() ? std::string(APCORE_NETWORK_MEDIA_DIR) : root;
    // A port taken between freePort and the server's bind makes it exit: try another.
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
        port_ = freePort();
        std::ofstream conf(dir_ + "/lighttpd.conf");
        conf << "server.document-root = \"" << docroot << "\"\n"
             << "server.bind = \"127.0.0.1\"\n"
             << "server.port = " << port_ << "\n"
             << "server.errorlog = \"" << dir_ << "/error.log\"\n"
             << "server.upload-dirs = ( \"" << dir_ << "\" )\n"
             << "server.modules = ( \"mod_accesslog\" )\n"
             // A piped logger is written at once; a log file only about once a second.
             << "accesslog.filename = \"|/bin/cat >> " << dir_ << "/access.log\"\n"
             << "accesslog.format = \"%r %>s %{Range}i\"\n"
             << "mimetype.assign = ( \".wav\" => \"audio/x-wav\", \".ogg\" => \"audio/ogg\",\n"
             << "  \".mp3\" => \"audio/mpeg\", \".mp4\" => \"video/mp4\", \".webm\" => "
                "\"video/webm\",\n"
             << "  \".m3u8\" => \"application/vnd.apple.mpegurl\", \".ts\" => \"video/mp2t\",\n"
             << "  \".mpd\" => \"application/dash+xml\", \".m4s\" => \"video/iso.segment\" )\n";
        if (kbytesPerSecond > 0) conf << "connection.kbytes-per-second = " << kbytesPerSecond << "\n";
        conf.close();
        if (!process_.start({"lighttpd", "-D", "-f", dir_ + "/lighttpd.conf"},
                            dir_ + "/output.log"))
            break;
        ok_ = waitForPort(port_, 5.0) && process_.running();
        if (!ok_) process_.stop();
    }
}

Lighttpd::~Lighttpd() {
    process_.stop();
    removePrivateDir(dir_);
}

std::string Lighttpd::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> Lighttpd::requests() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(dir_ + "/access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

HalfHeaderServer::HalfHeaderServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        while (!stopping_.load()) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (stopping_.load()) {
                close(connection);
                break;
            }
            connections_.fetch_add(1);
            char request[4096];
            // Read the request's first packet (a client sends its headers at once).
            if (recv(connection, request, sizeof request, 0) > 0) {
                static const char kPartial[] = "HTTP/1.1 200 OK\r\nContent-Type: audio/x-wa";
                if (send(connection, kPartial, sizeof kPartial - 1, MSG_NOSIGNAL) < 0) {
                    // The client left first: nothing more to do.
                }
            }
            close(connection);
        }
    });
}

HalfHeaderServer::~HalfHeaderServer() {
    stopping_.store(true);
    if (port_ != 0) waitForPort(port_, 0.0);  // wakes the acceptor
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) close(listener_);
}

std::string HalfHeaderServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

RtspServer::RtspServer() {
    dir_ = makePrivateDir("rtsp");
    const std::string helper = APCORE_RTSP_HELPER;
    if (helper.empty()) return;
    const std::string log = dir_ + "/output.log";
    if (!process_.start({helper, networkMediaPath("n6.wav")}, log)) return;
    // The helper prints "port N" once it listens.
    for (int i = 0; i < 500 && port_ == 0 && process_.running(); ++i) {
        const std::string text = readFile(log);
        const size_t at = text.find("port ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + 5);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

RtspServer::~RtspServer() {
    process_.stop();
    removePrivateDir(dir_);
}

std::string RtspServer::url(const std::string &mount) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + "/" + mount;
}

UdpSender::UdpSender() {
    dir_ = makePrivateDir("udp");
    port_ = freePort(true);
    process_.start({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f",
                    "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-c:a", "aac", "-f",
                    "mpegts", "udp://127.0.0.1:" + std::to_string(port_) + "?pkt_size=1316"},
                   dir_ + "/output.log");
}

UdpSender::~UdpSender() {
    process_.stop();
    removePrivateDir(dir_);
}
