/*
 * Serves one file, held in memory, over loopback TCP to clients that may ask for a byte offset.
 * The constructor loads the bytes, listens and starts a thread running acceptLoop(), which gives
 * each connection its own thread in serve(). These threads share data_ read-only, and stopping_ is
 * how the destructor tells them to finish. Every wait is a 50 ms poll, so no thread blocks long
 * past that flag.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

HttpServer::HttpServer(const std::string &path, const std::string &contentType, size_t refuseFrom)
    : contentType_(contentType), refuseFrom_(refuseFrom) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    data_ = bytes.str();

    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so servers running side by side do not collide;
    // getsockname() below reads back the choice for url().
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
        std::abort();
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<struct sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses listener_ and data_ as soon as it runs.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first: it is what appends to connections_, so the loop over that vector
// must not start earlier. The listener closes once nobody polls it.
HttpServer::~HttpServer() {
    stopping_.store(true);
    acceptor_.join();
    for (std::thread &connection : connections_) connection.join();
    close(listener_);
}

std::string HttpServer::url(const std::string &name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void HttpServer::acceptLoop() {
    while (!stopping_.load()) {
        struct pollfd fd = {listener_, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection >= 0) connections_.emplace_back([this, connection] { serve(connection); });
    }
}

void HttpServer::serve(int connection) {
    std::string request;
    // A request may arrive in pieces, so read until the blank line that ends its headers.
    while (request.find("\r\n\r\n") == std::string::npos && !stopping_.load()) {
        struct pollfd fd = {connection, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        char buffer[2048];
        const ssize_t count = recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            close(connection);
            return;
        }
        request.append(buffer, static_cast<size_t>(count));
    }
    size_t start = 0;
    bool ranged = false;
    for (const char *header : {"Range: bytes=", "range: bytes="}) {
        const size_t at = request.find(header);
        if (at != std::string::npos) {
            start = std::strtoul(request.c_str() + at + std::strlen(header), nullptr, 10);
            ranged = true;
        }
    }
    std::string head;
    std::string body;
    // Without a Range header start stays 0, so neither test holds and the whole file is sent.
    if (start > refuseFrom_ || start > data_.size()) {
        head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n";
    } else if (ranged) {
        // For a 1000-byte file and "bytes=100-", the body is 900 bytes and Content-Range reads
        // "bytes 100-999/1000".
        body = data_.substr(start);
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(start) +
               "-" + std::to_string(data_.size() - 1) + "/" + std::to_string(data_.size()) + "\r\n";
    } else {
        body = data_;
        head = "HTTP/1.1 200 OK\r\n";
    }
    head += "Content-Type: " + contentType_ + "\r\nAccept-Ranges: bytes\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    const std::string reply = head + body;
    size_t sent = 0;
    // send() may take only part of the reply, so sent tracks the progress. MSG_NOSIGNAL turns a
    // client's early hang-up into an error return instead of a SIGPIPE that would kill the test.
    while (sent < reply.size() && !stopping_.load()) {
        struct pollfd fd = {connection, POLLOUT, 0};
        if (poll(&fd, 1, 50) <= 0) continue;
        const ssize_t count = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) break;
        sent += static_cast<size_t>(count);
    }
    close(connection);
}
