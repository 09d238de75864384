/*
 * Starts ap-play as a child process and turns its output and its way of ending into values that a
 * test can check. runApPlay covers a whole run in one call, with a pipe on each output stream.
 * PtyRun gives the program a terminal instead: the constructor starts it, the test alternates
 * between waitFor and send, and wait collects the exit. Terminal output is read only while waitFor
 * or wait is running. The remaining helpers compare lines and terminal modes, map error texts to
 * exit statuses, and undo changes to files and environment.
 */
#include "ap_play_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The clock is a steady one, so a change of the system time cannot shorten or stretch a deadline.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ap-play's argument vector; store keeps the strings alive. In a cross build the tests run
// under an emulator that cannot start a target program by itself: APCORE_TARGET_EMULATOR then
// names the command to start it through.
std::vector<char *> argvOf(const std::vector<std::string> &args, std::vector<std::string> &store) {
    const char *emulator = std::getenv("APCORE_TARGET_EMULATOR");
    store.clear();
    // An empty variable counts as unset. The value is one path: it is not split at spaces, and
    // execv does not search PATH for it.
    if (emulator != nullptr && emulator[0] != '\0') store.emplace_back(emulator);
    store.emplace_back(AP_PLAY_PATH);
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of store, so they are taken only once store is complete;
    // adding to it later could move the strings.
    for (const std::string &arg : store) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

Exit exitOf(int status) {
    Exit exit;
    if (WIFEXITED(status)) {
        exit.exited = true;
        exit.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.signaled = true;
        exit.signal = WTERMSIG(status);
    }
    return exit;
}

}  // namespace

// With sync=1 a fakesink waits for the clock and the media plays in real time; without it the data
// is consumed as fast as it arrives.
std::vector<std::string> fakeSinks(bool sync) {
    std::vector<std::string> args = {"--audio-sink", "fakesink", "--video-sink", "fakesink"};
    if (sync) {
        args.insert(args.end(), {"--audio-prop", "sync=1", "--video-prop", "sync=1"});
    }
    return args;
}

std::string describe(const Exit &exit) {
    // Tested first, because a run killed at its deadline also carries signal SIGKILL.
    if (exit.timedOut) return "still running at the deadline";
    if (exit.exited) return "exit status " + std::to_string(exit.code);
    if (exit.signaled) return std::string("signal ") + strsignal(exit.signal);
    return "unknown";
}

PipeRun runApPlay(const std::vector<std::string> &args, double timeout,
                  const std::string &signalAfter, int sig, const std::string &workingDir) {
    PipeRun run;
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) std::abort();
    std::vector<std::string> store;
    std::vector<char *> argv = argvOf(args, store);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        // The directory changes in the child only, so the test process keeps its own. Statuses 126
        // and 127 tell a failed chdir from a failed start, and _exit skips the exit handlers
        // inherited from the test.
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of that pipe and the loop
    // would run to its deadline.
    close(out[1]);
    close(err[1]);
    // Without a text to wait for, the signal counts as already sent.
    bool signalled = signalAfter.empty();
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int openPipes = 2;
    while (openPipes > 0) {
        if (since(start) > timeout) {
            run.exit.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // The wait is limited to 20 ms so that the deadline is also checked while ap-play is
        // silent.
        if (poll(fds, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the other pipe can go on alone.
                fds[i].fd = -1;
                --openPipes;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<size_t>(count));
        }
        // The search covers all output so far, so a text split over two reads is still found.
        if (!signalled && run.out.find(signalAfter) != std::string::npos) {
            kill(pid, sig);
            signalled = true;
        }
    }
    for (const struct pollfd &fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // exitOf returns a fresh Exit, so the deadline flag has to be carried over it.
    const bool timedOut = run.exit.timedOut;
    run.exit = exitOf(status);
    run.exit.timedOut = timedOut;
    run.seconds = since(start);
    return run;
}

// A carriage return ends a line as a terminal shows it: the library's buffering progress ends in
// "\r" and the next line, ap-play's or the library's, then starts over it.
std::vector<std::string> splitLines(const std::string &text) {
    // "a\rb\r\nc" gives "a", "b" and "c", since "\r\n" counts as one line end. A final line end
    // adds no empty line, but a blank line in the middle is kept.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
    return lines;
}

int countLine(const std::string &text, const std::string &line) {
    int count = 0;
    for (const std::string &candidate : splitLines(text)) count += candidate == line ? 1 : 0;
    return count;
}

bool hasLine(const std::string &text, const std::string &line) { return countLine(text, line) > 0; }

PtyRun::PtyRun(const std::vector<std::string> &args, int rows, int cols,
               const std::string &workingDir)
    : screen_(rows > 0 ? rows : 24, cols > 0 ? cols : 100) {
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) std::abort();
    // Saved before the fork, while ap-play cannot yet have changed the mode.
    tcgetattr(slave_, &initial_);
    std::vector<std::string> store;
    std::vector<char *> argv = argvOf(args, store);
    pid_ = fork();
    if (pid_ == 0) {
        close(master_);
        // Starts a new session with the slave as its controlling terminal and as standard input,
        // output and error.
        if (login_tty(slave_) != 0) _exit(126);
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(126);
        setenv("TERM", "xterm", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // readAvailable reads until nothing is left; on a blocking descriptor its last read would
    // hang.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyRun::~PtyRun() {
    // Runs when wait was never called. The check on pid_ matters after a failed fork, since kill
    // with -1 addresses every process it may signal.
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
}

void PtyRun::readAvailable(int waitMillis) {
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, waitMillis) <= 0) return;
    char buffer[4096];
    ssize_t count;
    while ((count = read(master_, buffer, sizeof buffer)) > 0) {
        const std::string bytes(buffer, static_cast<size_t>(count));
        raw_ += bytes;
        screen_.feed(bytes);
    }
}

// The condition is tested before anything is read, so one that already holds returns at once.
bool PtyRun::waitFor(const std::function<bool(const VtScreen &)> &pred, double seconds) {
    const Clock::time_point start = Clock::now();
    while (!pred(screen_)) {
        if (since(start) > seconds) return pred(screen_);
        readAvailable(20);
    }
    return true;
}

void PtyRun::send(const std::string &keys) {
    const ssize_t written = write(master_, keys.data(), keys.size());
    (void)written;
}

void PtyRun::signal(int sig) { kill(pid_, sig); }

Exit PtyRun::wait(double seconds) {
    if (ended_) return exit_;
    const Clock::time_point start = Clock::now();
    int status = 0;
    bool timedOut = false;
    // Reading goes on during the wait, because ap-play could block on a full terminal buffer and
    // never exit.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (since(start) > seconds) {
            timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        readAvailable(20);
    }
    // What it wrote last.
    for (int i = 0; i < 5; ++i) readAvailable(10);
    // The process has been reaped and its number may be reused, so the destructor must not signal
    // it.
    ended_ = true;
    exit_ = exitOf(status);
    exit_.timedOut = timedOut;
    return exit_;
}

struct termios PtyRun::mode() const {
    // The parent keeps the slave open, so the mode can still be read after ap-play has ended.
    struct termios now;
    tcgetattr(slave_, &now);
    return now;
}

bool sameMode(const struct termios &a, const struct termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME] && a.c_cc[VINTR] == b.c_cc[VINTR];
}

TempDir::TempDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/ap-play-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so name holds the real path afterwards.
    if (mkdtemp(&name[0]) == nullptr) std::abort();
    path_ = name;
}

// The tests put files only (no folders) into it.
TempDir::~TempDir() {
    DIR *dir = opendir(path_.c_str());
    if (dir != nullptr) {
        while (struct dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(path_.c_str());
}

ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    // Copied at once, since setenv may invalidate the pointer from getenv. had_ tells an unset
    // variable from an empty one.
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

// Matches by prefix, so details may follow: "network: connection reset: Not Found" gives 6. An
// unknown text gives -1, which no exit status can equal.
int documentedStatus(const std::string &text) {
    static const struct {
        const char *text;
        int code;
    } kCategories[] = {
        {"not found", 3},
        {"network: connection refused", 4},
        {"network: host name not resolvable", 5},
        {"network: connection reset", 6},
        {"network: timed out", 7},
        {"security: certificate refused", 8},
        {"format: no decoder", 9},
        {"damaged media", 10},
        {"output device", 11},
        {"error", 1},
    };
    for (const auto &category : kCategories) {
        if (text.rfind(category.text, 0) == 0) return category.code;
    }
    return -1;
}
