// ap-play's terminal handling: raw keys, the status line, and putting the terminal back on
// every way out (normal exit, SIGINT/SIGTERM/SIGHUP, and fatal signals).
#pragma once

#include <csignal>
#include <string>

namespace applay {

// Signals. installSignalHandlers() makes SIGINT, SIGTERM and SIGHUP set stopSignal() and write
// a byte to wakeFd (the first one only: a second one restores the terminal and ends the process
// by that signal); SIGWINCH sets the resize flag and writes to wakeFd; SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGQUIT and SIGPIPE restore the terminal and then take their default action.
void installSignalHandlers(int wakeFd);
int stopSignal();          // 0, or the first stop signal received
bool takeResized();        // true once after each SIGWINCH
void requestStop(int sig); // as if sig had arrived (used for Ctrl-C read as a key)

// Keys: raw mode on fd (no line editing, no echo, no signals from keys; output processing
// stays on so everyone's "\n" still starts a new line). Restored by restoreTerminal().
bool enterRawMode(int fd);

// Puts everything back that this file changed: the terminal mode and the status line's
// scrolling region. Idempotent; registered with atexit by installSignalHandlers().
void restoreTerminal();

// The status line. On a terminal of known size it lives on the bottom row, outside a scrolling
// region that holds everything else (the library's lines and ap-play's own), so no line anyone
// prints can run into it. On a terminal that reports no size it is drawn on the row below the
// cursor, which stays at the start of an empty row: a line the library prints from its own
// thread lands on that row whole, and ap-play redraws the status line below it. Only a second
// line printed before the next redraw lands on the old status line; at the end of the stream
// lineFromLibraryEnded() clears it in time for the library's next line.
class StatusLine {
public:
    StatusLine();
    // Chooses the mode: none unless enabled and standard output is a terminal (TERM not "dumb").
    // The library's lines (libraryLine) go above this status line from then on.
    void start(bool enabled);
    bool active() const { return mode_ != None; }
    // Standard output is a terminal that understands the usual escape sequences.
    bool terminal() const { return terminal_; }
    // Draws text (cut to the terminal's width).
    void draw(const std::string &text);
    // A line was written (under the output lock): put the status line back under it
    // (row-below mode).
    void afterOutput();
    // Removes the status line and the scrolling region.
    void stop();
    // Columns available to the text.
    int width() const { return cols_ > 1 ? cols_ - 1 : 79; }

private:
    enum Mode { None, Bar, Below };
    void startLocked(bool enabled);
    void drawLocked(const std::string &text);
    void setUpBar();
    void tearDownBar();
    void readSize();
    Mode mode_ = None;
    int rows_ = 0;
    int cols_ = 0;
    bool terminal_ = false;
    std::string last_;  // the text on screen
};

// For onPlaybackEnd at the end of the stream, on the library's thread: the library has just
// printed "End-Of-Stream reached." and will print "Free resources" next; in row-below mode the
// cursor now sits on the old status line, which this clears. Async-signal-safe (one write()).
void lineFromLibraryEnded();

// Writes line and a newline to stdout (starting by clearing the row on a terminal, which may
// still show the library's last "Buffering (...)\r" progress), then restores the status line.
void say(StatusLine &status, const std::string &line);
// The same on stderr, prefixed "ap-play: ".
void complain(StatusLine &status, const std::string &line);

// One line of the library's (apSetLog's callback, on any thread): written whole, as the library
// would have written it, to stdout or (error) stderr, above the status line. On a terminal the
// row is cleared first. While a status line is shown, the library's buffering progress
// ("Buffering ( N% percent done)\r" and the "\n" after the one at 100 %) is left out: the status
// line shows the percentage. say, complain, the status line and this take one lock, so no two of
// them write at once.
void libraryLine(bool error, const char *text);

}  // namespace applay
