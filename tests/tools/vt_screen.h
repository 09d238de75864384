// A small terminal emulator for the ap-play tests: it renders what a program wrote to a
// pseudo-terminal into rows of text, so a test checks what a user would see. It knows the
// control characters and escape sequences such programs use: CR, LF, BS, TAB; ESC 7 / ESC 8
// (save / restore the cursor), ESC D / M / E / c; CSI A B C D G d H f K J r s u, and it
// ignores m, h, l and the rest. Lines wrap at the right margin; the scrolling region scrolls.
#pragma once

#include <string>
#include <vector>

class VtScreen {
public:
    VtScreen(int rows, int cols);

    void feed(const std::string &bytes);

    int rows() const { return rows_; }
    // Row r (0 = top), without trailing blanks.
    std::string row(int r) const;
    std::string bottomRow() const { return row(rows_ - 1); }
    // The rows that scrolled off the top, then the screen's rows, without trailing blanks and
    // without the empty rows at the end.
    std::vector<std::string> lines() const;
    // The whole screen, rows joined with '\n' (for failure messages).
    std::string dump() const;
    // The scrolling region covers the whole screen (no region left behind).
    bool regionIsWholeScreen() const { return top_ == 0 && bottom_ == rows_ - 1; }

private:
    void put(char c);
    void lineFeed();
    void reverseLineFeed();
    void scrollUp();
    void scrollDown();
    void csi(char final);
    void escape(char c);
    int param(size_t index, int fallback) const;

    int rows_;
    int cols_;
    std::vector<std::string> cells_;
    std::vector<std::string> history_;
    int x_ = 0;
    int y_ = 0;
    bool wrapPending_ = false;
    int savedX_ = 0;
    int savedY_ = 0;
    int top_ = 0;
    int bottom_ = 0;

    enum State { Ground, Escape, EscapeSkip, Csi };
    State state_ = Ground;
    std::string params_;
};
