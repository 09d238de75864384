// Servers of the configuration tests, in the test process itself on 127.0.0.1: an HTTP server
// that answers each request with the status its path names and records the requests' headers,
// and a small HTTP proxy that relays requests for 127.0.0.1 (and refuses any other host).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers "GET /NNN..." with HTTP status NNN and an empty body ("GET /200..." with a body of a
// few bytes), and "GET /files/NAME" with the file NAME of root (an HLS playlist whose segments
// name a status, say), closing the connection after each response.
class StatusServer {
public:
    explicit StatusServer(const std::string &root = "");
    ~StatusServer();
    StatusServer(const StatusServer &) = delete;
    StatusServer &operator=(const StatusServer &) = delete;
    bool ok() const { return port_ != 0; }
    std::string url(const std::string &path) const;
    // The heads of the requests so far (request line and headers, "\r\n" between lines).
    std::vector<std::string> requests() const;

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::string root_;
    std::thread acceptor_;
};

// An HTTP proxy for plain HTTP on 127.0.0.1: takes "GET http://127.0.0.1:PORT/path HTTP/1.x",
// sends "GET /path HTTP/1.x" with the client's headers (and "Connection: close") to that port,
// and relays the response. Requests for any other host get 403.
class TinyProxy {
public:
    TinyProxy();
    ~TinyProxy();
    TinyProxy(const TinyProxy &) = delete;
    TinyProxy &operator=(const TinyProxy &) = delete;
    bool ok() const { return port_ != 0; }
    std::string uri() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request lines the proxy received.
    std::vector<std::string> requests() const;

private:
    void relay(int client);
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};
