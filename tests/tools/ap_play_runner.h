// Runs the built ap-play as a user would: with pipes for its output, or on a pseudo-terminal
// whose screen is rendered by VtScreen.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "vt_screen.h"

// The options every test passes: fakesink outputs (never the machine's default ones).
std::vector<std::string> fakeSinks(bool sync);

// How a run ended.
struct Exit {
    bool exited = false;     // by exit(); code is the status
    int code = -1;
    bool signaled = false;   // by a signal
    int signal = 0;
    bool timedOut = false;   // still running at the deadline, then killed
};
std::string describe(const Exit &exit);

struct PipeRun {
    Exit exit;
    std::string out;
    std::string err;
    double seconds = 0.0;
};

// Runs ap-play with args, standard input from /dev/null, and waits up to timeout seconds.
// When signalAfter is non-empty, sends sig once standard output contains that text.
PipeRun runApPlay(const std::vector<std::string> &args, double timeout = 20.0,
                  const std::string &signalAfter = "", int sig = 0,
                  const std::string &workingDir = "");

// The lines of text (without their '\n').
std::vector<std::string> splitLines(const std::string &text);
// Whether some line equals line exactly.
bool hasLine(const std::string &text, const std::string &line);
int countLine(const std::string &text, const std::string &line);

// ap-play on a pseudo-terminal of rows x cols (0 x 0: a terminal that reports no size; the
// screen is then rendered 24 x 100). The test keeps the terminal's slave side open, so its mode
// can be read at any time and the output stays readable after the program ends.
class PtyRun {
public:
    PtyRun(const std::vector<std::string> &args, int rows, int cols,
           const std::string &workingDir = "");
    ~PtyRun();
    PtyRun(const PtyRun &) = delete;
    PtyRun &operator=(const PtyRun &) = delete;

    // Reads output into the screen until pred holds or seconds pass; returns pred's last value.
    bool waitFor(const std::function<bool(const VtScreen &)> &pred, double seconds);
    void send(const std::string &keys);
    void signal(int sig);
    // Waits for the program to end (reading its output); kills it after seconds.
    Exit wait(double seconds);

    struct termios mode() const;           // the terminal's mode now
    const struct termios &initialMode() const { return initial_; }
    const VtScreen &screen() const { return screen_; }
    const std::string &raw() const { return raw_; }

private:
    void readAvailable(int waitMillis);

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool ended_ = false;
    Exit exit_;
    struct termios initial_;
    VtScreen screen_;
    std::string raw_;
};

// ap-play's documented exit status for the error category that text starts with ("not found:
// ...", "network: connection reset: ..."), or -1 when it starts with none of them.
int documentedStatus(const std::string &text);

// A new empty folder under $TMPDIR (or /tmp), removed with what is in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable (inherited by the ap-play started next) for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The terminal modes that matter to a user are the same.
bool sameMode(const struct termios &a, const struct termios &b);
