// Start latency over HTTP: apPlay until it returns, against a bare playbin's preroll
// (set_state(PLAYING) until ASYNC_DONE) with the same sinks, both playing the same files from the
// same lighttpd, which this program starts on 127.0.0.1 and a free port with a private folder,
// and ends by its PID.
//
//   bench-http --runs N [--kbytes-per-second K] --json FILE MEDIA...
//
// The files are served from their own folder (all MEDIA must share one). K > 0 throttles each
// connection (lighttpd's connection.kbytes-per-second), so the preroll waits for the network.
// Runs are interleaved (bare, apcore, bare, ...) after one unrecorded warm-up run of each.
// Reported with it: how many requests lighttpd served per run for each player (apcore's
// start-position seek at 0 adds a range request to the bare playbin's one).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apcore.h"
#include "common.h"
#include "players.h"

namespace {

using bench::nowMs;

constexpr int kTimeoutSeconds = 10;

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

class Server {
public:
    Server(const std::string &root, int kbytesPerSecond) {
        dir_ = bench::makeTempDir("apbench-http");
        port_ = freePort();
        std::ofstream conf(dir_ + "/lighttpd.conf");
        conf << "server.document-root = \"" << root << "\"\n"
             << "server.bind = \"127.0.0.1\"\nserver.port = " << port_ << "\n"
             << "server.errorlog = \"" << dir_ << "/error.log\"\n"
             << "server.modules = ( \"mod_accesslog\" )\n"
             << "accesslog.filename = \"|/bin/cat >> " << dir_ << "/access.log\"\n";
        if (kbytesPerSecond > 0) conf << "connection.kbytes-per-second = " << kbytesPerSecond << "\n";
        conf.close();
        const std::string path = dir_ + "/lighttpd.conf";
        pid_ = bench::spawnChild({"/usr/sbin/lighttpd", "-D", "-f", path}, {}, "/dev/null",
                                 dir_ + "/output.log");
        for (int i = 0; i < 500 && pid_ > 0 && !accepts(port_); ++i) bench::sleepMs(10);
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        for (const char *name : {"lighttpd.conf", "error.log", "access.log", "output.log"})
            unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    bool ok() const { return pid_ > 0 && accepts(port_); }
    // What the server said, for when it did not start.
    std::string log() const {
        return bench::readText(dir_ + "/output.log") + bench::readText(dir_ + "/error.log");
    }
    std::string url(const std::string &name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    // Lines in the access log so far (it is written as each request ends).
    int requests() const {
        std::ifstream in(dir_ + "/access.log");
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

private:
    std::string dir_;
    int port_ = 0;
    int pid_ = -1;
};

std::string baseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The absolute folder of path (lighttpd wants an absolute document root).
std::string dirName(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    char *absolute = realpath(dir.c_str(), nullptr);
    const std::string result = absolute != nullptr ? absolute : dir;
    std::free(absolute);
    return result;
}

// Requests that a run left in the log, once the server has logged them all (the last one ends
// when the run's pipeline closes its connection).
int requestsOf(const Server &server, int before) {
    int now = server.requests();
    for (int i = 0; i < 50; ++i) {
        bench::sleepMs(10);
        const int later = server.requests();
        if (later == now && i >= 5) break;
        now = later;
    }
    return now - before;
}

double apcoreRun(const std::string &uri) {
    if (!bench::apcorePrepare(kTimeoutSeconds, true)) return NAN;
    const double t0 = nowMs();
    const int rc = apPlay(uri.c_str(), 0.0);
    const double t1 = nowMs();
    apStop();
    apInit(nullptr, kTimeoutSeconds);
    return rc == 1 ? t1 - t0 : NAN;
}

double bareRun(const std::string &uri) {
    bench::BarePlaybin playbin(uri, true, bench::PlaybinFlags::LikeApcore);
    return playbin.play();
}

}  // namespace

int main(int argc, char **argv) {
    bench::Options options(argc, argv);
    FILE *out = bench::takeReportStream();
    const int runs = options.getInt("runs", 20);
    const int kbps = options.getInt("kbytes-per-second", 0);
    if (options.positional().empty()) {
        std::fprintf(stderr, "bench-http: no media\n");
        return 2;
    }
    gst_init(nullptr, nullptr);
    const Server server(dirName(options.positional().front()), kbps);
    if (!server.ok()) {
        std::fprintf(stderr, "bench-http: lighttpd did not start:\n%s", server.log().c_str());
        return 1;
    }

    bench::Json json;
    json.beginObject();
    json.key("runs").value(runs);
    json.key("kbytes_per_second").value(kbps);
    json.key("files").beginObject();
    char title[128];
    std::snprintf(title, sizeof title,
                  "http start: apPlay -> return | bare playbin set_state(PLAYING) -> ASYNC_DONE "
                  "(lighttpd on loopback%s)",
                  kbps > 0 ? (", " + std::to_string(kbps) + " kB/s per connection").c_str() : "");
    bench::printSection(out, title);
    bench::printRow(out, "", "apcore", "bare", "ratio");
    int failures = 0;
    for (const std::string &path : options.positional()) {
        const std::string uri = server.url(baseName(path));
        const std::string kind = bench::extensionOf(path);
        bareRun(uri);
        apcoreRun(uri);
        std::vector<double> ap, bare, apRequests, bareRequests;
        int apFailed = 0, bareFailed = 0;
        for (int i = 0; i < runs; ++i) {
            int before = requestsOf(server, 0);
            const double b = bareRun(uri);
            bareRequests.push_back(requestsOf(server, before));
            if (std::isnan(b)) ++bareFailed; else bare.push_back(b);
            before = requestsOf(server, 0);
            const double a = apcoreRun(uri);
            apRequests.push_back(requestsOf(server, before));
            if (std::isnan(a)) ++apFailed; else ap.push_back(a);
        }
        failures += apFailed + bareFailed;
        const bench::Stats sa = bench::summarize(ap);
        const bench::Stats sb = bench::summarize(bare);
        const bench::Stats ra = bench::summarize(apRequests);
        const bench::Stats rb = bench::summarize(bareRequests);
        char label[96];
        std::snprintf(label, sizeof label, "start %s over HTTP, ms (median / p95, %d runs)",
                      kind.c_str(), runs);
        bench::printRow(out, label, bench::cell(sa), bench::cell(sb),
                        bench::ratioCell(sa.median, sb.median));
        bench::printRow(out, "  HTTP requests per run", bench::cell(ra, 0), bench::cell(rb, 0),
                        "");
        if (apFailed + bareFailed > 0) {
            char note[96];
            std::snprintf(note, sizeof note, "failed runs: apcore %d, bare %d", apFailed,
                          bareFailed);
            bench::printNote(out, note);
        }
        // One side's figures: its time (under the name of what it measures), requests, failures.
        const auto side = [&json](const char *name, const char *timeKey, const bench::Stats &time,
                                  const bench::Stats &requests, int failed,
                                  const std::vector<double> &samples) {
            json.key(name).beginObject();
            json.key(timeKey).stats(time);
            json.key("requests").stats(requests);
            json.key("failed").value(failed);
            json.key("samples_ms").samples(samples);
            json.endObject();
        };
        json.key(kind).beginObject();
        json.key("file").value(path);
        side("apcore", "latency_ms", sa, ra, apFailed, ap);
        side("bare", "preroll_ms", sb, rb, bareFailed, bare);
        json.key("ratio_median").value(bench::ratio(sa.median, sb.median));
        json.key("ratio_p95").value(bench::ratio(sa.p95, sb.p95));
        json.endObject();
    }
    json.endObject();
    json.key("failures").value(failures);
    json.endObject();
    return bench::finish(json, options, "bench-http", failures == 0);
}
