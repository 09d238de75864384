// Captures what the process writes to standard output and standard error (file descriptors 1
// and 2, so writes from every thread are caught) while an object lives.
#pragma once

#include <string>

class StdCapture {
public:
    StdCapture();
    ~StdCapture();
    StdCapture(const StdCapture &) = delete;
    StdCapture &operator=(const StdCapture &) = delete;

    // What was written so far (flushes stdio first). The capture goes on.
    std::string out() const;
    std::string err() const;
    // Ends the capture early; out() and err() keep answering.
    void stop();

private:
    int savedOut_;
    int savedErr_;
    int fileOut_;
    int fileErr_;
    bool active_;
};

// Counts the lines of text equal to line (without its newline).
int countLines(const std::string &text, const std::string &line);
