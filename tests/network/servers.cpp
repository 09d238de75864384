#include "servers.h"

#include <glib.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/harness.h"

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

namespace {

// Polls every 10 ms, up to seconds, until the server accepts connections on 127.0.0.1:port or
// has ended.
bool waitForServer(ChildProcess &server, int port, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    do {
        if (waitForPort(port, 0.0)) return server.running();
        if (!server.running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace

bool ChildProcess::start(const std::vector<std::string> &argv, const std::string &logPath) {
    std::vector<char *> args;
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    status_ = -1;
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
        // A tool that is not installed is named in the log a failure message shows.
        if (errno == ENOENT) {
            const std::string line = std::string(args[0]) +
                                     ": not installed (not on PATH; scripts/setup installs the "
                                     "tools of scripts/packages/*.list)\n";
            if (write(2, line.data(), line.size()) < 0) _exit(127);
        }
        _exit(127);
    }
    pid_ = child;
    return true;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped(status);
        return false;
    }
    return true;
}

void ChildProcess::reaped(int status) {
    status_ = status;
    pid_ = -1;
}

std::string ChildProcess::ended() {
    if (running()) return "running";
    if (status_ < 0) return "not started";
    return describeWaitStatus(status_);
}

bool ChildProcess::wait(double seconds, int *status) {
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    do {
        if (waitpid(pid_, status, WNOHANG) == pid_) {
            reaped(*status);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a stalled server must see its SIGTERM
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped(status);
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
    reaped(status);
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

Lighttpd::Lighttpd(int kbytesPerSecond, const std::string &root, bool https) : https_(https) {
    dir_ = makePrivateDir("lighttpd");
    if (https) {
        ChildProcess openssl;
        if (!openssl.start({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                            "2", "-subj", "/CN=127.0.0.1",
                            // GnuTLS matches an IP address only against the certificate's
                            // subjectAltName: a client that trusts it (a CA file) needs one.
                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir_ + "/server.pem",
                            "-out", dir_ + "/server.pem"},
                           dir_ + "/openssl.log")) {
            why_ = "openssl could not be started (fork failed)";
            return;
        }
        for (int i = 0; i < 1000 && openssl.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (readFile(dir_ + "/server.pem").find("CERTIFICATE") == std::string::npos) {
            why_ = "openssl (package openssl) made no certificate for the HTTPS server: " +
                   openssl.ended() + logTail(dir_ + "/openssl.log");
            return;
        }
    }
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
             << "server.modules = ( \"mod_accesslog\"" << (https ? ", \"mod_openssl\"" : "")
             << " )\n"
             // A piped logger is written at once; a log file only about once a second.
             << "accesslog.filename = \"|/bin/cat >> " << dir_ << "/access.log\"\n"
             // The user agent and the configuration tests' header in brackets (lighttpd writes
             // "-" for a header that was not sent).
             << "accesslog.format = \"%r %>s %{Range}i ua=[%{User-Agent}i] token=[%{X-Ap-Token}i]\"\n"
             << "mimetype.assign = ( \".wav\" => \"audio/x-wav\", \".ogg\" => \"audio/ogg\",\n"
             << "  \".mp3\" => \"audio/mpeg\", \".mp4\" => \"video/mp4\", \".webm\" => "
                "\"video/webm\",\n"
             << "  \".m3u8\" => \"application/vnd.apple.mpegurl\", \".ts\" => \"video/mp2t\",\n"
             << "  \".mpd\" => \"application/dash+xml\", \".m4s\" => \"video/iso.segment\" )\n";
        if (kbytesPerSecond > 0) conf << "connection.kbytes-per-second = " << kbytesPerSecond << "\n";
        if (https) conf << "ssl.engine = \"enable\"\nssl.pemfile = \"" << dir_ << "/server.pem\"\n";
        conf.close();
        // A failure message gives this attempt's log only.
        std::remove((dir_ + "/output.log").c_str());
        std::remove((dir_ + "/error.log").c_str());
        if (!process_.start({"lighttpd", "-D", "-f", dir_ + "/lighttpd.conf"},
                            dir_ + "/output.log"))
            break;
        ok_ = waitForServer(process_, port_, 5.0);
        if (!ok_) {
            why_ = "lighttpd did not start on 127.0.0.1:" + std::to_string(port_) + " (attempt " +
                   std::to_string(attempt + 1) + " of 5): " +
                   (process_.running() ? "no listener within 5 s" : process_.ended()) +
                   logTail(dir_ + "/output.log");
            why_ += logTailIfAny(dir_ + "/error.log");
            process_.stop();
        }
    }
    if (!ok_ && why_.empty()) why_ = "lighttpd could not be started (fork failed)";
}

testing::AssertionResult Lighttpd::ok() const {
    if (ok_) return testing::AssertionSuccess();
    return testing::AssertionFailure() << why_;
}

Lighttpd::~Lighttpd() {
    process_.stop();
    removePrivateDir(dir_);
}

std::string Lighttpd::certificatePath() const { return https_ ? dir_ + "/server.pem" : ""; }

std::string Lighttpd::url(const std::string &path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/" +
           path;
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
    if (helper.empty()) {
        why_ = "the RTSP test helper was not built (gstreamer-rtsp-server-1.0 was not found)";
        return;
    }
    const std::string log = dir_ + "/output.log";
    if (!process_.start({helper, networkMediaPath("n6.wav")}, log)) {
        why_ = "the RTSP test helper could not be started (fork failed)";
        return;
    }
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
    if (port_ <= 0) {
        why_ = "the RTSP test helper did not print its port within 5 s: " + process_.ended() +
               logTail(log);
    }
}

testing::AssertionResult RtspServer::ok() const {
    if (port_ > 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << why_;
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

testing::AssertionResult UdpSender::ok() {
    if (process_.running()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "ffmpeg (the UDP sender) " << process_.ended()
                                       << logTail(dir_ + "/output.log");
}

UdpSender::~UdpSender() {
    process_.stop();
    removePrivateDir(dir_);
}

std::string httpGet(int port, const std::string &path, const std::string &userPassword) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
        if (!userPassword.empty()) {
            gchar *encoded = g_base64_encode(reinterpret_cast<const guchar *>(userPassword.data()),
                                             userPassword.size());
            request += std::string("Authorization: Basic ") + encoded + "\r\n";
            g_free(encoded);
        }
        request += "\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                response.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return response;
}

IcecastServer::IcecastServer(bool ogg) {
    dir_ = makePrivateDir("icecast");
    mount_ = ogg ? "/radio.ogg" : "/radio.mp3";
    const bool root = geteuid() == 0;
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
        port_ = freePort();
        std::ofstream conf(dir_ + "/icecast.xml");
        conf << "<icecast>\n"
             << "  <location>test</location><admin>test@localhost</admin>\n"
             << "  <hostname>127.0.0.1</hostname>\n"
             << "  <limits><clients>10</clients><sources>2</sources>"
                "<source-timeout>10</source-timeout></limits>\n"
             << "  <authentication><source-password>apsource</source-password>"
                "<admin-user>admin</admin-user><admin-password>apadmin</admin-password>"
                "</authentication>\n"
             << "  <listen-socket><port>" << port_
             << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
             << "  <fileserve>0</fileserve>\n"
             << "  <paths><basedir>" << dir_ << "</basedir><logdir>" << dir_
             << "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
             // Both logs on the standard error, which the test opened as itself.
             << "  <logging><accesslog>-</accesslog><errorlog>-</errorlog>"
                "<loglevel>2</loglevel></logging>\n"
             << "  <security><chroot>0</chroot>"
             << (root ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>"
                      : "")
             << "</security>\n"
             << "</icecast>\n";
        conf.close();
        // A failure message gives this attempt's logs only.
        std::remove((dir_ + "/output.log").c_str());
        std::remove((dir_ + "/source.log").c_str());
        if (!server_.start({"icecast2", "-c", dir_ + "/icecast.xml"}, dir_ + "/output.log")) {
            why_ = "icecast2 could not be started (fork failed)";
            break;
        }
        if (!waitForServer(server_, port_, 5.0)) {
            why_ = "icecast2 did not start on 127.0.0.1:" + std::to_string(port_) + " (attempt " +
                   std::to_string(attempt + 1) + " of 5): " +
                   (server_.running() ? "no listener within 5 s" : server_.ended()) +
                   logTail(dir_ + "/output.log");
            server_.stop();
            continue;
        }
        const std::string target = "icecast://source:apsource@127.0.0.1:" +
                                   std::to_string(port_) + mount_;
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                         "error", "-re", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=44100"};
        if (ogg) {
            argv.insert(argv.end(), {"-c:a", "libvorbis", "-content_type", "audio/ogg", "-f",
                                     "ogg", target});
        } else {
            argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "64k", "-content_type",
                                     "audio/mpeg", "-f", "mp3", target});
        }
        source_.start(argv, dir_ + "/source.log");
        // The mount exists once the source has connected.
        for (int i = 0; i < 300 && !ok_ && server_.running() && source_.running(); ++i) {
            ok_ = listeners() >= 0;
            if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ok_) {
            // The server's own log first: a server that ends soon after it listens (it binds
            // its port before it drops its privileges and opens its logs) is the cause then.
            why_ = "no source on " + mount_ + " (attempt " + std::to_string(attempt + 1) +
                   " of 5): icecast2 " + server_.ended() + ", its source client (ffmpeg) " +
                   source_.ended() + logTail(dir_ + "/output.log") +
                   logTail(dir_ + "/source.log");
            source_.stop();
            server_.stop();
        }
    }
}

testing::AssertionResult IcecastServer::ok() const {
    if (ok_) return testing::AssertionSuccess();
    return testing::AssertionFailure() << why_;
}

IcecastServer::~IcecastServer() {
    source_.stop();
    server_.stop();
    removePrivateDir(dir_);
}

std::string IcecastServer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + mount_;
}

std::string IcecastServer::log() const { return readFile(dir_ + "/output.log"); }

bool IcecastServer::setStreamTitle(const std::string &title) const {
    std::string encoded;
    for (char c : title) {
        const unsigned char ch = static_cast<unsigned char>(c);
        if (std::isalnum(ch) != 0) {
            encoded += static_cast<char>(ch);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            encoded += hex;
        }
    }
    const std::string reply = httpGet(
        port_, "/admin/metadata?mount=" + mount_ + "&mode=updinfo&song=" + encoded, "admin:apadmin");
    return reply.find("<return>1</return>") != std::string::npos;
}

int IcecastServer::listeners() const {
    const std::string reply =
        httpGet(port_, "/admin/listclients?mount=" + mount_, "admin:apadmin");
    const size_t at = reply.find("<Listeners>");
    if (at == std::string::npos) return -1;
    return std::atoi(reply.c_str() + at + 11);
}
