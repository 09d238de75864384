/*
 * Starts and stops the helper programs behind the device tests and turns what they recorded into
 * numbers a test can check. Child forks and execs each program. The X display, the sound server
 * and the recorder each keep one running, while runProgram waits for a short one such as xwd or
 * pactl. A start returns success only after the program has shown that it is ready, and otherwise
 * carries the program's log in its failure message. Sockets, logs and recordings go into a folder
 * the caller passes, apart from X's own files under /tmp. The rest decodes screenshots, raw
 * samples and WAV files, and prepares the environment for a device fault.
 */
#include "devices/servers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/harness.h"

extern char **environ;

namespace devices {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void removeTree(const std::string &path) {
    // Only ever a folder this file made under TMPDIR.
    const std::vector<std::string> argv = {"rm", "-rf", "--", path};
    // The result is ignored: if rm fails or takes longer than 10 s, the folder stays behind and no
    // test fails for it.
    runProgram(argv, {}, "/dev/null", 10.0);
}

}  // namespace

// A file that cannot be opened gives an empty string, the same as an empty file. Callers therefore
// check the size or the emptiness of the result instead of expecting an error.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// An unset and an empty TMPDIR both fall back to /tmp. When no folder can be made, path_ stays
// empty, and that is the sign of failure callers test for.
PrivateDir::PrivateDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/apdev-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer that
    // ends in a NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
}

PrivateDir::~PrivateDir() {
    if (!path_.empty()) removeTree(path_);
}

// Returns true once the fork has succeeded, which does not yet mean that the program runs: a
// failed exec shows up later as exit status 127. A second start is refused while pid_ still holds
// a process. The child inherits keepFd besides its standard streams, so that descriptor must not
// be marked close-on-exec.
bool Child::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                  const std::string &log, int keepFd) {
    if (argv.empty() || pid_ > 0) return false;
    status_ = -1;
    // Everything the child needs is made before the fork: after it only exec-safe calls run.
    std::vector<std::string> envText;
    // An inherited variable is dropped when env sets the same name, so the child never sees both
    // values. The comparison includes the '=': "DISPLAY=" matches the first 8 characters of
    // "DISPLAY=:0" but leaves "DISPLAYX=1" alone.
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string &extra : env) {
            const std::size_t eq = extra.find('=');
            if (entry.compare(0, eq + 1, extra, 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) envText.push_back(entry);
    }
    for (const std::string &extra : env) envText.push_back(extra);
    std::vector<char *> envp;
    // These pointers lead into the strings of envText, which must not grow or change from here
    // until the exec.
    for (std::string &e : envText) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (std::string &a : args) argp.push_back(&a[0]);
    argp.push_back(nullptr);

    // Close-on-exec keeps these descriptors from leaking into a program that another thread starts
    // meanwhile. The copies dup2 makes on 0, 1 and 2 do not carry the flag and so survive the
    // exec.
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0) close(logFd);
        if (nullFd >= 0) close(nullFd);
        return false;
    }
    // Taken before the fork so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A server ends with the test that started it, even when the test dies.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal will ever come. The child has
        // then been given a new parent, and it leaves at once instead of running on as an orphan.
        if (getppid() != parent) _exit(127);
        dup2(nullFd, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        // Descriptors the test process has open, such as pipes and sockets, would otherwise stay
        // open for as long as the server runs, and a reader at the other end would wait in vain
        // for the end of file.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != keepFd) close(fd);
        }
        // Returns only on failure. The program is looked up on the PATH of this process, not on
        // one given in env.
        execvpe(argp[0], argp.data(), envp.data());
        // A tool that is not installed is named in the log a failure message shows.
        if (errno == ENOENT) {
            const std::string line = std::string(argp[0]) +
                                     ": not installed (not on PATH; scripts/setup installs the "
                                     "tools of scripts/packages/*.list)\n";
            if (write(2, line.data(), line.size()) < 0) _exit(127);
        }
        _exit(127);
    }
    close(logFd);
    close(nullFd);
    if (pid < 0) return false;
    pid_ = pid;
    return true;
}

// Also collects the exit status: the call that finds the process ended reaps it, saves the status
// for ended() and clears pid_. Afterwards the number may belong to another process, so it must not
// be signalled again.
bool Child::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    if (done == pid_) status_ = status;
    pid_ = -1;
    return false;
}

// Asks running() first, because that call is what brings status_ up to date for a process that has
// just ended.
std::string Child::ended() {
    if (running()) return "running";
    if (status_ < 0) return "not started";
    return describeWaitStatus(status_);
}

// Returns the raw wait status, not an exit code, or -1 when there is no process to stop. After 300
// polls of 10 ms SIGTERM gives way to SIGKILL, and the last waitpid blocks until the process is
// reaped, so no zombie is left.
int Child::stop() {
    if (pid_ <= 0) return -1;
    int status = 0;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {  // 3 s to end by itself
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
            return status;
        }
        sleepMs(10);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = status;
    return status;
}

// Returns the exit code of the program, or -1 when it could not be forked, was ended by a signal
// or ran past the timeout. A program that is not installed gives 127, with the reason in the log.
int runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &log, double timeoutSeconds) {
    Child child;
    if (!child.start(argv, env, log)) return -1;
    const pid_t pid = child.pid();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Already reaped: forget it so that the destructor does not signal a stranger.
            child.forget();
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        sleepMs(5);
    }
    child.stop();
    return -1;
}

testing::AssertionResult VirtualDisplay::start(const std::string &dir, int width, int height) {
    // Another test's server may remove the shared socket folder just as this one starts: try
    // again then.
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(dir, width, height, &why)) return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "Xvfb did not start (3 attempts; the last one: " << why
                                       << ")" << logTail(dir + "/xvfb.log");
}

// Lets Xvfb choose a free display number itself and report it through a pipe, so that tests
// running side by side need not agree on numbers. Only the write end goes to the server; the log
// is truncated on each attempt and so tells of the last one.
bool VirtualDisplay::startOnce(const std::string &dir, int width, int height, std::string *why) {
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "no pipe";
        return false;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const bool started =
        server_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                       "-screen", "0", screen, "-noreset"},
                      {}, dir + "/xvfb.log", fds[1]);
    // With this copy closed the server holds the only write end, so its death ends the read below
    // at once instead of after 15 s.
    close(fds[1]);
    std::string number;
    bool closed = false;  // the server closed the pipe without a number: it is ending
    if (started) {
        // Xvfb writes the display number it took, then a newline, once it accepts clients.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The number may arrive in pieces, so it counts as complete only with its newline: "1" and
        // then "2\n" make display 12, named ":12".
        while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
            struct pollfd p = {fds[0], POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at the deadline even when nothing
            // arrives.
            if (poll(&p, 1, 100) > 0) {
                char c[16];
                const ssize_t n = read(fds[0], c, sizeof c);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                number.append(c, static_cast<std::size_t>(n));
            }
        }
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        // A server that closed the pipe may need a moment to exit. Up to 1 s is allowed for it, so
        // that the message can give its exit status instead of saying that it still runs.
        for (int i = 0; closed && i < 100 && server_.running(); ++i) sleepMs(10);
        *why = !started ? std::string("it could not be started")
               : server_.running() ? std::string("no display number within 15 s")
                                   : server_.ended();
        stop();
        return false;
    }
    number_ = std::atoi(number.c_str());
    name_ = ":" + std::to_string(number_);
    return true;
}

// The server must have ended before its files are removed, hence the order. Resetting number_ at
// the end keeps a second call from deleting the files of another server that has taken the number
// since.
void VirtualDisplay::stop() {
    server_.stop();
    if (number_ >= 0) {
        // Xvfb removes these when it ends; a server that was killed leaves them behind.
        const std::string lock = "/tmp/.X" + std::to_string(number_) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number_);
        if (exists(lock)) std::remove(lock.c_str());
        if (exists(socket)) std::remove(socket.c_str());
        // And the socket folder it made, once no other server uses it (rmdir refuses otherwise).
        rmdir("/tmp/.X11-unix");
    }
    number_ = -1;
}

// Finds a free display number by running a real server and stopping it, then holds the number by
// binding the server's abstract socket name. Nothing listens on that socket, so a client's
// connection is refused, and a new server cannot bind the name.
testing::AssertionResult GoneDisplay::start(const std::string &dir) {
    // Another server may take the number between the stop and the bind: then once more.
    for (int attempt = 0; attempt < 5; ++attempt) {
        VirtualDisplay display;
        const testing::AssertionResult started = display.start(dir, 320, 240);
        if (!started) return started;
        const std::string name = display.name();
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(display.number());
        display.stop();
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return testing::AssertionFailure() << "no socket: " << std::strerror(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());  // abstract: a leading NUL
        // An abstract name is measured by its length, not by a final NUL, so the exact size
        // matters. For "/tmp/.X11-unix/X5" it is 2 bytes of family, 1 leading NUL and 17
        // characters, 20 in all.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            close(fd);
            continue;
        }
        name_ = name;
        // The socket stays open until the destructor; closing it earlier would give the number
        // back to other servers.
        socket_ = fd;
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "every display number stopped was taken again at once";
}

GoneDisplay::~GoneDisplay() {
    if (socket_ >= 0) close(socket_);
}

// The rectangle is cut off at the right and bottom edges, but x and y must not be negative. A
// rectangle wholly outside the image gives -1 in each channel, which no real colour can.
void Image::meanColour(int x, int y, int w, int h, double out[3]) const {
    double sum[3] = {0, 0, 0};
    double count = 0;
    for (int row = y; row < y + h && row < height; ++row) {
        for (int col = x; col < x + w && col < width; ++col) {
            const std::size_t at =
                (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(col)) * 3;
            for (std::size_t c = 0; c < 3; ++c) sum[c] += rgb[at + c];
            count += 1;
        }
    }
    for (int c = 0; c < 3; ++c) out[c] = count > 0 ? sum[c] / count : -1.0;
}

namespace {

// Does not check the length: the caller makes sure that four bytes exist at the offset.
uint32_t bigEndian32(const std::string &data, std::size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Scales the bits under mask to 0..255. With mask 0xff00, pixel 0x123456 gives 0x34, or 52; with
// the five-bit mask 0xf800, a full 31 gives 31 * 255 / 31 = 255. An empty mask returns early, as
// the search for its lowest set bit would not end.
int channelOf(uint32_t pixel, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    const uint32_t max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255u / max);
}

}  // namespace

// Takes the picture with xwd and unpacks it to 8-bit RGB. The image is written only after the
// layout checks, so on failure it keeps what it held and why tells the reason.
bool screenshot(const VirtualDisplay &display, const std::string &path, Image *image,
                std::string *why) {
    const int status = runProgram({"xwd", "-root", "-silent", "-display", display.name(), "-out", path},
                                  {}, path + ".log");
    if (status != 0) {
        *why = "xwd failed (" + std::to_string(status) + "): " + readFile(path + ".log");
        return false;
    }
    const std::string data = readFile(path);
    // 25 fields of 4 bytes make 100, so past this check the header reads below stay inside the
    // data.
    if (data.size() < 100) {
        *why = "xwd wrote " + std::to_string(data.size()) + " bytes";
        return false;
    }
    // The XWD header: 25 big-endian 32-bit fields, then the window name, then the colour map.
    const uint32_t headerSize = bigEndian32(data, 0);
    const uint32_t format = bigEndian32(data, 8);
    const uint32_t width = bigEndian32(data, 16);
    const uint32_t height = bigEndian32(data, 20);
    const uint32_t byteOrder = bigEndian32(data, 28);
    const uint32_t bitsPerPixel = bigEndian32(data, 44);
    const uint32_t bytesPerLine = bigEndian32(data, 48);
    const uint32_t masks[3] = {bigEndian32(data, 56), bigEndian32(data, 60), bigEndian32(data, 64)};
    const uint32_t colours = bigEndian32(data, 76);
    // The header size already includes the window name, and a colour map entry takes 12 bytes: 256
    // entries put the pixels 3072 bytes after the header.
    const std::size_t pixels = headerSize + static_cast<std::size_t>(colours) * 12;
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) ||
        pixels + static_cast<std::size_t>(bytesPerLine) * height > data.size()) {
        *why = "unexpected XWD layout (format " + std::to_string(format) + ", " +
               std::to_string(bitsPerPixel) + " bits per pixel)";
        return false;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    const uint32_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Rows are bytesPerLine apart, which may be more than width * bytes when they are
            // padded.
            const auto *p = reinterpret_cast<const unsigned char *>(data.data() + pixels +
                                                                     y * bytesPerLine + x * bytes);
            uint32_t pixel = 0;
            for (uint32_t b = 0; b < bytes; ++b) {
                // Byte order 0 puts the least significant byte first: 56 34 12 00 in hex becomes
                // 0x00123456. Otherwise the first of four bytes is shifted up by 24.
                pixel |= byteOrder == 0 ? uint32_t{p[b]} << (8 * b)
                                        : uint32_t{p[b]} << (8 * (bytes - 1 - b));
            }
            const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
            for (std::size_t c = 0; c < 3; ++c) {
                image->rgb[at + c] = static_cast<uint8_t>(channelOf(pixel, masks[c]));
            }
        }
    }
    return true;
}

// Runs a PulseAudio daemon with a script of its own, whose only output is a null sink, and waits
// until a client gets an answer. The name apnull is shared with MonitorRecording, which records
// apnull.monitor, so the two must change together.
testing::AssertionResult SoundServer::start(const std::string &dir) {
    dir_ = dir;
    const std::string runtime = dir + "/pulse";
    const std::string state = dir + "/pulse-state";
    mkdir(runtime.c_str(), 0700);
    mkdir(state.c_str(), 0700);
    const std::string socket = runtime + "/native";
    server_ = "unix:" + socket;
    const std::string config = dir + "/pulse.pa";
    {
        // The inner block closes the stream, so the script is complete on disk before the daemon
        // reads it.
        std::ofstream out(config);
        out << "load-module module-null-sink sink_name=apnull format=s16le rate=44100 channels=2\n"
            << "load-module module-native-protocol-unix socket=" << socket
            << " auth-anonymous=1\n"
            << "set-default-sink apnull\n";
    }
    // No session bus and no display: the server would otherwise try to start a bus of its own.
    const std::vector<std::string> env = {"PULSE_RUNTIME_PATH=" + runtime,
                                          "PULSE_STATE_PATH=" + state,
                                          "XDG_RUNTIME_DIR=" + runtime,
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/no-bus",
                                          "DISPLAY="};
    // -n skips the default script, so no real sound card is opened, and an idle time of -1 keeps
    // the daemon alive while no client is connected.
    if (!daemon_.start({"pulseaudio", "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
                        "--disable-shm=yes", "--use-pid-file=no", "--system=no",
                        "--realtime=no", "--high-priority=no", "--log-target=stderr"},
                       env, dir + "/pulseaudio.log")) {
        return testing::AssertionFailure() << "pulseaudio could not be started";
    }
    // Ready once a client gets an answer on the socket.
    for (int i = 0; i < 100; ++i) {
        if (!daemon_.running()) break;
        // The socket file alone is not enough, since it can exist before the daemon answers;
        // looking for it first saves starting pactl in vain.
        if (exists(socket) &&
            runProgram({"pactl", "--server=" + server_, "info"}, {}, dir + "/pactl.log", 5.0) == 0) {
            return testing::AssertionSuccess();
        }
        sleepMs(100);
    }
    // Worked out before stop(), which would replace the daemon's own end with the one caused here.
    const std::string how =
        daemon_.running() ? "no answer on its socket within 10 s" : daemon_.ended();
    stop();
    return testing::AssertionFailure() << "pulseaudio did not start: " << how
                                       << logTail(dir + "/pulseaudio.log")
                                       << logTailIfAny(dir + "/pactl.log");
}

void SoundServer::stop() { daemon_.stop(); }

std::vector<std::string> SoundServer::clientEnv() const { return {"PULSE_SERVER=" + server_}; }

// Must return before playback starts, or the beginning of the tone would be missing from the
// recording. The samples go to path, and the logs go beside it under names that begin with path.
testing::AssertionResult MonitorRecording::start(const SoundServer &server,
                                                 const std::string &path) {
    path_ = path;
    if (!recorder_.start({"parec", "--server=" + server.server(), "--device=apnull.monitor",
                          "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                          "--latency-msec=20", path},
                         {}, path + ".log")) {
        return testing::AssertionFailure() << "parec could not be started";
    }
    // Recording once the server lists the stream.
    for (int i = 0; i < 100; ++i) {
        // pactl prints a line for each recording stream, so an empty file means that parec has not
        // connected yet.
        const std::string list = path + ".outputs";
        if (runProgram({"pactl", "--server=" + server.server(), "list", "short", "source-outputs"},
                       {}, list, 5.0) == 0 &&
            !readFile(list).empty()) {
            return testing::AssertionSuccess();
        }
        if (!recorder_.running()) break;
        sleepMs(50);
    }
    return testing::AssertionFailure()
           << "parec did not start recording: "
           << (recorder_.running() ? "the server lists no recording after 5 s" : recorder_.ended())
           << logTail(path + ".log") << logTailIfAny(path + ".outputs");
}

void MonitorRecording::stop() { recorder_.stop(); }

// A frame is 4 bytes, left sample first, so every second sample is taken. An unfinished frame at
// the end is dropped: 10 bytes give 2 samples.
std::vector<int16_t> MonitorRecording::left() const {
    const std::string data = readFile(path_);
    std::vector<int16_t> samples;
    for (std::size_t at = 0; at + 4 <= data.size(); at += 4) {
        int16_t s;
        std::memcpy(&s, data.data() + at, 2);
        samples.push_back(s);
    }
    return samples;
}

// Measures the stretch from the first to the last sample above the threshold, so quiet before and
// after it does not count. With nothing that loud the default Tone is returned, which also avoids
// dividing by zero below.
Tone analyseTone(const std::vector<int16_t> &samples, int rate) {
    Tone tone;
    const int threshold = 32768 / 50;  // -34 dBFS
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            // first still holds samples.size() until a loud sample is found, so that value stands
            // for none.
            if (first == samples.size()) first = i;
            last = i;
        }
    }
    if (first == samples.size()) return tone;
    tone.frames = last - first + 1;
    double sum = 0.0;
    double crossings = 0;
    int previousSign = 0;
    for (std::size_t i = first; i <= last; ++i) {
        // Gaps of exact zeros inside the span are left out of loud, and so out of the level and
        // the frequency. They still count in frames, so a large difference between the two points
        // to dropouts.
        if (samples[i] == 0) continue;  // an output's own silence, not the tone
        ++tone.loud;
        const double v = samples[i] / 32768.0;
        sum += v * v;
        const int sign = samples[i] > 0 ? 1 : -1;
        if (previousSign != 0 && sign != previousSign) ++crossings;
        previousSign = sign;
    }
    tone.rms = std::sqrt(sum / static_cast<double>(tone.loud));
    // A sine crosses zero twice in each period: 2640 crossings in 132300 samples at 44100 Hz are
    // 1320 periods in 3 s, or 440 Hz.
    tone.frequency = crossings / 2.0 / (static_cast<double>(tone.loud) / rate);
    return tone;
}

// Walks the chunks until the data chunk and keeps the first channel only. Samples are appended to
// wav->left, so the caller passes an empty Wav.
bool readWav(const std::string &path, Wav *wav, std::string *why) {
    const std::string data = readFile(path);
    auto le32 = [&](std::size_t at) {
        const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    };
    auto le16 = [&](std::size_t at) {
        const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
        return static_cast<int>(p[0] | (p[1] << 8));
    };
    if (data.size() < 44 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0) {
        *why = "not a WAV file (" + std::to_string(data.size()) + " bytes)";
        return false;
    }
    std::size_t at = 12;
    while (at + 8 <= data.size()) {
        const std::string id = data.substr(at, 4);
        std::size_t size = le32(at + 4);
        if (id == "fmt ") {
            // Offsets count from the start of the chunk: 8 bytes of id and size, then a 2-byte
            // format tag, which puts the channels at 10, the rate at 12 and the bits at 22.
            wav->channels = le16(at + 10);
            wav->rate = static_cast<int>(le32(at + 12));
            wav->bits = le16(at + 22);
        } else if (id == "data") {
            // The size field may not have been brought up to date: the data run to the end.
            size = std::min(size, data.size() - at - 8);
            // Relies on the "fmt " chunk having come before the data, as the WAV format requires.
            if (wav->bits != 16 || wav->channels < 1) {
                *why = "not 16-bit PCM: " + std::to_string(wav->bits) + " bits, " +
                       std::to_string(wav->channels) + " channels, format " +
                       std::to_string(le16(at - 0));
                return false;
            }
            const std::size_t frame = static_cast<std::size_t>(wav->channels) * 2;
            for (std::size_t p = at + 8; p + frame <= at + 8 + size; p += frame) {
                int16_t s;
                std::memcpy(&s, data.data() + p, 2);
                wav->left.push_back(s);
            }
            return true;
        }
        // Chunks are padded to an even length that the size field leaves out: a chunk of 5 bytes
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    *why = "no data chunk";
    return false;
}

// Only writes the file; it takes effect once the caller points ALSA_CONFIG_PATH at it. A second
// call with the same folder replaces the first configuration.
std::string writeAlsaConfig(const std::string &dir, const std::string &text) {
    const std::string path = dir + "/asound.conf";
    std::ofstream out(path);
    out << text;
    return path;
}

// The names are those of the test table. One that is not handled here, such as DamagedHeader,
// passes without preparation because its fault lies in the media file. The variables stay set for
// the rest of the process, and they have to be in place before the library opens its outputs.
testing::AssertionResult prepareDeviceFault(const std::string &name, const std::string &dir,
                                            GoneDisplay &display) {
    if (dir.empty()) return testing::AssertionFailure() << "no private folder";
    if (name == "NoDecoder") {
        const char *ranks = std::getenv("GST_PLUGIN_FEATURE_RANK");
        // Appends to the ranks already set instead of replacing them, with a comma only when there
        // is something before it.
        const std::string hidden = std::string(ranks != nullptr ? ranks : "") +
                                   (ranks != nullptr && *ranks != '\0' ? "," : "") +
                                   "avdec_h264:NONE,openh264dec:NONE";
        setenv("GST_PLUGIN_FEATURE_RANK", hidden.c_str(), 1);
    } else if (name == "AlsaPcmMissing") {
        // Makes the default PCM a hardware card with number 7, so opening it fails on a machine
        // that has no such card.
        const std::string config = writeAlsaConfig(dir, "pcm.!default { type hw card 7 }\n");
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    } else if (name == "DisplayGone") {
        // The caller owns display and must keep it alive through the playback, as its socket is
        // what holds the number.
        testing::AssertionResult started = display.start(dir);
        if (!started) return started;
        setenv("DISPLAY", display.name().c_str(), 1);
    }
    return testing::AssertionSuccess();
}

}  // namespace devices
