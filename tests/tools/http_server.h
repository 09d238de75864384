// A tiny HTTP server on 127.0.0.1 for one file: it honours "Range: bytes=N-" requests, and
// answers 404 to a range that starts beyond refuseFrom, so a seek far enough into the media
// fails after the pipeline has lost its preroll (a playback that ends without end of stream).
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class HttpServer {
public:
    HttpServer(const std::string &path, const std::string &contentType, size_t refuseFrom);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    std::string url(const std::string &name) const;

private:
    void acceptLoop();
    void serve(int connection);

    std::string data_;
    std::string contentType_;
    size_t refuseFrom_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};
