/*
 * Runs two small HTTP servers inside the test process, each with a blocking accept loop on a
 * thread of its own. One answers a request itself, with the status or the file that the path
 * names; the other passes a request on to a loopback port and copies the response back. The status
 * server handles its connections one after another on the accepting thread, while the proxy gives
 * each connection a thread. The record of requests is shared with the test's thread and guarded by
 * lock_. Shutdown sets stopping_ first, then makes a connection to its own port so that the
 * blocked accept returns.
 */
#include "config_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>

#include <cstdlib>
#include <cstring>

#include "servers.h"

namespace {

constexpr int kPollMillis = 100;
constexpr int kMaxPolls = 50;  // 5 s at most for a request's head or a relayed response

// A listener on 127.0.0.1, a free port; the port or 0.
int listenOnLoopback(int *listener) {
    *listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back. After a
    // failure the socket may still be open in *listener; the owner's destructor closes it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (*listener < 0 || bind(*listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(*listener, 16) != 0 ||
        getsockname(*listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Reads until the end of a request's head (or the peer closes, or 5 s pass).
std::string readHead(int fd, const std::atomic<bool> &stopping) {
    std::string head;
    // The short poll lets a stop request be noticed within about 100 ms even if the peer sends
    // nothing. On a timeout or an early close the caller gets what has arrived so far, possibly an
    // empty string.
    for (int polls = 0; polls < kMaxPolls && !stopping.load(); ++polls) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMillis) <= 0) continue;
        char buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
        if (head.find("\r\n\r\n") != std::string::npos) break;
    }
    return head;
}

// send may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed peer into
// an error instead of a SIGPIPE that would end the test process; the rest is then dropped without
// a report.
void sendAll(int fd, const std::string &data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Returns a connected socket that the caller must close, or -1.
int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// Codes without an entry, 400 among them, get the filler text.
const char *reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

StatusServer::StatusServer(const std::string &root) : root_(root) {
    port_ = listenOnLoopback(&listener_);
    if (port_ == 0) return;
    acceptor_ = std::thread([this] {
        while (!stopping_.load()) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Checked again after the accept, because the connection may be the destructor's
            // wake-up and not a request.
            if (stopping_.load()) {
                close(connection);
                break;
            }
            const std::string head = readHead(connection, stopping_);
            {
                // Recorded before the response goes out, so a client that has its answer finds its
                // request in requests().
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(head);
            }
            const size_t slash = head.find(" /");
            static const std::string kFiles = " /files/";
            std::string body;
            int code = 400;
            if (!root_.empty() && head.compare(slash, kFiles.size(), kFiles) == 0) {
                const size_t end = head.find(' ', slash + kFiles.size());
                // For "GET /files/vod.m3u8 HTTP/1.1", slash is 3 and the prefix has 8 characters,
                // so the name starts at 11, end is 19 and the length is 19 - 3 - 8 = 8.
                const std::string name = head.substr(slash + kFiles.size(), end - slash - kFiles.size());
                // Names of the folder itself only.
                if (name.find('/') == std::string::npos && name.find("..") == std::string::npos) {
                    // Empty content counts as not found, so an empty file is answered with 404
                    // too.
                    body = readFile(root_ + "/" + name);
                    code = body.empty() ? 404 : 200;
                }
            } else {
                // atoi stops at the first non-digit: "/404/media.wav" gives 404. A path without a
                // leading number gives 0 and, like a number outside 100 to 599, is answered with
                // 400.
                const int status = slash != std::string::npos ? std::atoi(head.c_str() + slash + 2) : 0;
                code = status >= 100 && status <= 599 ? status : 400;
                if (code == 200) body = "hello";
            }
            std::string response = "HTTP/1.1 " + std::to_string(code) + " " + reason(code) +
                                   "\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n";
            // HTTP requires a 401 response to carry a challenge.
            if (code == 401) response += "WWW-Authenticate: Basic realm=\"tests\"\r\n";
            sendAll(connection, response + "\r\n" + body);
            close(connection);
        }
    });
}

// The order matters: stopping_ must be set before the wake-up connection, or the acceptor would
// treat that as a request and then block in accept again. The listener is closed after the join,
// when the thread no longer uses it.
StatusServer::~StatusServer() {
    stopping_.store(true);
    if (port_ != 0) waitForPort(port_, 0.0);  // wakes the acceptor
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) close(listener_);
}

std::string StatusServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<std::string> StatusServer::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

TinyProxy::TinyProxy() {
    port_ = listenOnLoopback(&listener_);
    if (port_ == 0) return;
    acceptor_ = std::thread([this] {
        while (!stopping_.load()) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (stopping_.load()) {
                close(connection);
                break;
            }
            // Guards relays_; the new thread needs the same lock to record its request line and
            // waits until this scope ends.
            std::lock_guard<std::mutex> guard(lock_);
            relays_.emplace_back([this, connection] { relay(connection); });
        }
    });
}

// Runs on its own thread and owns client, which it closes on both ways out.
void TinyProxy::relay(int client) {
    const std::string head = readHead(client, stopping_);
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(line);
    }
    // "GET http://127.0.0.1:PORT/path HTTP/1.1"
    static const std::string kPrefix = "http://127.0.0.1:";
    const size_t method = line.find(' ');
    const size_t at = method == std::string::npos ? std::string::npos : line.find(kPrefix, method);
    int server = -1;
    std::string path;
    if (at == method + 1 && lineEnd != std::string::npos) {
        const int port = std::atoi(line.c_str() + at + kPrefix.size());
        const size_t slash = line.find('/', at + kPrefix.size());
        const size_t version = line.rfind(' ');
        if (port > 0 && slash != std::string::npos && version > slash) {
            path = line.substr(slash, version - slash);
            server = connectLoopback(port);
        }
    }
    // A malformed line, another host and a port that refuses the connection all end here with the
    // same 403.
    if (server < 0) {
        sendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close(client);
        return;
    }
    // The client's headers, less its own connection handling, and one request per connection.
    std::string forwarded = line.substr(0, method) + " " + path + line.substr(line.rfind(' ')) + "\r\n";
    size_t from = lineEnd + 2;
    while (from < head.size()) {
        const size_t end = head.find("\r\n", from);
        // The blank line ends the headers; nothing after it is forwarded.
        if (end == std::string::npos || end == from) break;
        const std::string header = head.substr(from, end - from);
        // Header names are case-insensitive. The compared lengths include the colon, so a longer
        // name with the same beginning is kept.
        if (g_ascii_strncasecmp(header.c_str(), "Connection:", 11) != 0 &&
            g_ascii_strncasecmp(header.c_str(), "Proxy-Connection:", 17) != 0 &&
            g_ascii_strncasecmp(header.c_str(), "Keep-Alive:", 11) != 0)
            forwarded += header + "\r\n";
        from = end + 2;
    }
    // Asking the server to close makes the end of the response visible as a recv of 0, without
    // parsing its length.
    sendAll(server, forwarded + "Connection: close\r\n\r\n");
    // Counts quiet polls in a row, and data resets the count: a slow response may take longer than
    // 5 s in all, but a silence of 5 s ends the relay.
    for (int idle = 0; idle < kMaxPolls && !stopping_.load();) {
        pollfd p{server, POLLIN, 0};
        if (poll(&p, 1, kPollMillis) <= 0) {
            ++idle;
            continue;
        }
        char buffer[16384];
        const ssize_t got = recv(server, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        sendAll(client, std::string(buffer, static_cast<size_t>(got)));
        idle = 0;
    }
    close(server);
    close(client);
}

TinyProxy::~TinyProxy() {
    stopping_.store(true);
    if (port_ != 0) waitForPort(port_, 0.0);
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor has been joined, so no relay can be added any more. The threads are moved out
    // and joined without the lock, because a relay may still need it to record its line; joining
    // while holding it could deadlock.
    std::vector<std::thread> relays;
    {
        std::lock_guard<std::mutex> guard(lock_);
        relays.swap(relays_);
    }
    for (std::thread &relay : relays) relay.join();
    if (listener_ >= 0) close(listener_);
}

std::vector<std::string> TinyProxy::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}
