#include "terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace applay {

namespace {

volatile sig_atomic_t gStopSignal = 0;
volatile sig_atomic_t gResized = 0;
int gWakeFd = -1;

// Raw mode: the terminal's settings before, for every way out.
struct termios gSavedMode;
int gRawFd = -1;
volatile sig_atomic_t gRawActive = 0;

// The bytes that remove the status line and its scrolling region, kept ready for a signal
// handler (which may only write them). gBarResetLength is 0 while none is needed.
char gBarReset[96];
volatile sig_atomic_t gBarResetLength = 0;
// The status line is drawn below the cursor (a terminal of unknown size).
volatile sig_atomic_t gBelowMode = 0;

// Everything ap-play writes, and the library's lines when they are routed through ap-play,
// is written under this lock, with the status line's state; it is never held while calling
// the library.
std::mutex gOutputLock;
StatusLine *gShownStatus = nullptr;  // the status line that library lines go above
bool gProgressHeld = false;  // the library's last print was a buffering progress line left out

void writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written <= 0) return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// Async-signal-safe: only write() and tcsetattr().
void restoreFromSignal() {
    const sig_atomic_t length = gBarResetLength;
    if (length > 0) {
        gBarResetLength = 0;
        writeAll(STDOUT_FILENO, gBarReset, static_cast<size_t>(length));
    }
    if (gRawActive != 0) {
        gRawActive = 0;
        tcsetattr(gRawFd, TCSANOW, &gSavedMode);
    }
}

void wake() {
    if (gWakeFd >= 0) {
        const char byte = 's';
        const ssize_t ignored = write(gWakeFd, &byte, 1);
        (void)ignored;
    }
}

void onStopSignal(int sig) {
    if (gStopSignal != 0) {
        // A second request: give up waiting for an orderly end.
        restoreFromSignal();
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    gStopSignal = sig;
    wake();
}

void onResize(int) {
    gResized = 1;
    wake();
}

void onFatalSignal(int sig) {
    restoreFromSignal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void setHandler(int sig, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

void writeStdout(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void installSignalHandlers(int wakeFd) {
    gWakeFd = wakeFd;
    // SA_RESTART: a handler may run on any thread, the library's and GStreamer's included.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) setHandler(sig, onStopSignal, SA_RESTART);
    setHandler(SIGWINCH, onResize, SA_RESTART);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGPIPE}) {
        setHandler(sig, onFatalSignal, 0);
    }
    std::atexit(restoreTerminal);
}

int stopSignal() { return gStopSignal; }

bool takeResized() {
    if (gResized == 0) return false;
    gResized = 0;
    return true;
}

void requestStop(int sig) {
    if (gStopSignal == 0) gStopSignal = sig;
}

bool enterRawMode(int fd) {
    struct termios mode;
    if (tcgetattr(fd, &mode) != 0) return false;
    gSavedMode = mode;
    gRawFd = fd;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    mode.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    gRawActive = 1;
    if (tcsetattr(fd, TCSANOW, &mode) != 0) {
        gRawActive = 0;
        return false;
    }
    return true;
}

void restoreTerminal() {
    std::fflush(stdout);
    restoreFromSignal();
}

StatusLine::StatusLine() {
    const char *term = std::getenv("TERM");
    terminal_ = isatty(STDOUT_FILENO) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

void StatusLine::startLocked(bool enabled) {
    mode_ = None;
    if (!enabled || !terminal_) return;
    readSize();
    if (rows_ >= 3 && cols_ >= 20) {
        mode_ = Bar;
        setUpBar();
    } else {
        mode_ = Below;
        gBelowMode = 1;
    }
}

void StatusLine::readSize() {
    struct winsize size;
    std::memset(&size, 0, sizeof size);
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) std::memset(&size, 0, sizeof size);
    rows_ = size.ws_row;
    cols_ = size.ws_col;
}

void StatusLine::setUpBar() {
    // Make sure there is a free row under the cursor, reserve the bottom row by limiting the
    // scrolling region to the rows above it (that moves the cursor home, hence save and
    // restore), and put the cursor back on its row inside the region.
    char setup[64];
    std::snprintf(setup, sizeof setup, "\n\0337\033[1;%dr\0338\033[1A", rows_ - 1);
    gBarResetLength = 0;
    std::snprintf(gBarReset, sizeof gBarReset, "\0337\033[%d;1H\033[2K\033[r\0338", rows_);
    writeStdout(setup);
    gBarResetLength = static_cast<sig_atomic_t>(std::strlen(gBarReset));
}

void StatusLine::tearDownBar() {
    const sig_atomic_t length = gBarResetLength;
    gBarResetLength = 0;
    if (length > 0) writeStdout(std::string(gBarReset, static_cast<size_t>(length)));
}

void StatusLine::draw(const std::string &text) {
    std::lock_guard<std::mutex> lock(gOutputLock);
    drawLocked(text);
}

void StatusLine::drawLocked(const std::string &text) {
    if (mode_ == None) return;
    if (mode_ == Bar && takeResized()) {
        tearDownBar();
        readSize();
        if (rows_ < 3 || cols_ < 20) {
            mode_ = Below;
            gBelowMode = 1;
        } else {
            setUpBar();
        }
    }
    last_ = text.substr(0, static_cast<size_t>(width()));
    if (mode_ == Bar) {
        // One write: the library's lines land either before or after it, never inside.
        char move[32];
        std::snprintf(move, sizeof move, "\0337\033[%d;1H\033[2K", rows_);
        writeStdout(move + last_ + "\0338");
    } else {
        // Clear the cursor's row (empty, or the old status line after someone's line), draw on
        // the row below, come back. Also one write.
        writeStdout("\r\033[K\n\033[K" + last_ + "\r\033[A");
    }
}

void StatusLine::afterOutput() {
    if (mode_ == Below && !last_.empty()) drawLocked(last_);
}

void StatusLine::start(bool enabled) {
    std::lock_guard<std::mutex> lock(gOutputLock);
    startLocked(enabled);
    gShownStatus = this;
}

void StatusLine::stop() {
    std::lock_guard<std::mutex> lock(gOutputLock);
    gShownStatus = nullptr;
    last_.clear();
    if (mode_ == Bar) tearDownBar();
    if (mode_ == Below) {
        gBelowMode = 0;
        writeStdout("\r\033[K\n\033[K\r\033[A");
    }
    mode_ = None;
}

void lineFromLibraryEnded() {
    if (gBelowMode != 0) writeAll(STDOUT_FILENO, "\r\033[K", 4);
}

void say(StatusLine &status, const std::string &line) {
    std::lock_guard<std::mutex> lock(gOutputLock);
    if (!status.terminal()) {
        writeStdout(line + "\n");
        return;
    }
    // The cursor is at the start of a row; clear each row rather than write over part of it.
    std::string text;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find('\n', start);
        if (end == std::string::npos) end = line.size();
        text += "\r\033[K" + line.substr(start, end - start) + "\n";
        start = end + 1;
    }
    writeStdout(text);
    status.afterOutput();
}

void complain(StatusLine &status, const std::string &line) {
    std::lock_guard<std::mutex> lock(gOutputLock);
    std::fflush(stdout);
    std::fprintf(stderr, "%sap-play: %s\n", status.terminal() && isatty(STDERR_FILENO) != 0 ? "\r\033[K" : "",
                 line.c_str());
    std::fflush(stderr);
    status.afterOutput();
}

namespace {

// The library's buffering progress: "Buffering ( 42% percent done)\r", one print each.
bool isBufferingProgress(const char *text, size_t length) {
    static const char kStart[] = "Buffering (";
    static const char kEnd[] = "% percent done)\r";
    const size_t start = sizeof kStart - 1;
    const size_t end = sizeof kEnd - 1;
    return length > start + end && std::strncmp(text, kStart, start) == 0 &&
           std::strcmp(text + length - end, kEnd) == 0;
}

}  // namespace

void libraryLine(bool error, const char *text) {
    std::lock_guard<std::mutex> lock(gOutputLock);
    const size_t length = std::strlen(text);
    if (length == 0) return;
    // Under a status line, which shows the percentage itself ("Buffering 42%"), the library's
    // progress lines and the "\n" that ends them at 100 % are left out: written, they would
    // scroll above the status line between its redraws.
    if (gShownStatus != nullptr && !error) {
        if (isBufferingProgress(text, length)) {
            gProgressHeld = true;
            return;
        }
        const bool endOfProgress = gProgressHeld && std::strcmp(text, "\n") == 0;
        gProgressHeld = false;
        if (endOfProgress) return;
    }
    std::fflush(stdout);
    FILE *stream = error ? stderr : stdout;
    const int fd = error ? STDERR_FILENO : STDOUT_FILENO;
    // On a terminal the row is cleared first: it may show the start of a line that ended in
    // "\r" (the library's buffering progress), which a shorter line would leave half visible.
    // Not for a print that only ends the line on show (the "\n" after "Buffering (100% ...)\r").
    if (isatty(fd) != 0 && text[0] != '\n' && text[0] != '\r') std::fputs("\r\033[K", stream);
    std::fwrite(text, 1, length, stream);
    std::fflush(stream);
    // A line that ended in "\n" moved the cursor onto a status line drawn below it.
    if (gShownStatus != nullptr && text[length - 1] == '\n') gShownStatus->afterOutput();
}

}  // namespace applay
