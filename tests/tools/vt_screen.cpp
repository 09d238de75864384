/*
 * Emulates a terminal's screen in memory, so that a program's output can be checked as a user
 * would see it. feed() runs each byte through a small state machine whose state lives in members,
 * so an escape sequence may be split between two calls. Printable bytes go to put(), and finished
 * sequences to escape() or csi(), which move the cursor, erase cells or set the scrolling region
 * top_..bottom_. Rows scrolled off the top are kept in history_, and lines() returns them ahead of
 * the screen.
 */
#include "vt_screen.h"

#include <algorithm>
#include <cstdlib>

VtScreen::VtScreen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' ')),
      bottom_(rows - 1) {}

void VtScreen::feed(const std::string &bytes) {
    for (const char c : bytes) {
        switch (state_) {
        case Ground:
            if (c == '\033') {
                state_ = Escape;
            } else if (c == '\r') {
                x_ = 0;
                wrapPending_ = false;
            } else if (c == '\n' || c == '\v' || c == '\f') {
                lineFeed();
            } else if (c == '\b') {
                if (x_ > 0) --x_;
                wrapPending_ = false;
            } else if (c == '\t') {
                // Tab stops are every 8 columns: from x_ 5 to 8, from 8 to 16, but not past the
                // last column.
                x_ = std::min(cols_ - 1, (x_ / 8 + 1) * 8);
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
                // UTF-8 continuation bytes take no cell of their own.
                if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) put(c);
            }
            break;
        case Escape:
            if (c == '[') {
                state_ = Csi;
                params_.clear();
            } else if (c == '(' || c == ')' || c == '#') {
                // These introducers are followed by one more byte, which EscapeSkip swallows so
                // that it is not printed.
                state_ = EscapeSkip;
            } else {
                escape(c);
                state_ = Ground;
            }
            break;
        case EscapeSkip:
            state_ = Ground;
            break;
        case Csi:
            // A byte in this range ends the sequence; those before it are its parameters.
            // "\033[1;23r" calls csi('r') with params_ "1;23".
            if (c >= 0x40 && c <= 0x7e) {
                csi(c);
                state_ = Ground;
            } else {
                params_ += c;
            }
            break;
        }
    }
}

void VtScreen::put(char c) {
    // Filling the last column only marks a wrap; the next printable byte performs it. A row of
    // exactly cols_ characters therefore does not scroll the screen.
    if (wrapPending_) {
        x_ = 0;
        lineFeed();
    }
    cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_)] =
        (static_cast<unsigned char>(c) & 0x80) != 0 ? '?' : c;
    if (x_ == cols_ - 1) {
        wrapPending_ = true;
    } else {
        ++x_;
    }
}

void VtScreen::scrollUp() {
    // Only a region that starts at the screen's first row feeds the history; a row leaving a lower
    // region is dropped.
    if (top_ == 0) history_.push_back(cells_[0]);
    for (int r = top_; r < bottom_; ++r) cells_[static_cast<size_t>(r)] = cells_[static_cast<size_t>(r + 1)];
    cells_[static_cast<size_t>(bottom_)] = std::string(static_cast<size_t>(cols_), ' ');
}

void VtScreen::scrollDown() {
    // Copies from the bottom up, so that each row is read before it is overwritten.
    for (int r = bottom_; r > top_; --r) cells_[static_cast<size_t>(r)] = cells_[static_cast<size_t>(r - 1)];
    cells_[static_cast<size_t>(top_)] = std::string(static_cast<size_t>(cols_), ' ');
}

void VtScreen::lineFeed() {
    wrapPending_ = false;
    // Scrolling happens only on the region's last row. With 24 rows and bottom_ 22, a line feed on
    // row 22 scrolls, while one on row 23 does nothing, so a line kept there stays put.
    if (y_ == bottom_) {
        scrollUp();
    } else if (y_ < rows_ - 1) {
        ++y_;
    }
}

void VtScreen::reverseLineFeed() {
    wrapPending_ = false;
    if (y_ == top_) {
        scrollDown();
    } else if (y_ > 0) {
        --y_;
    }
}

void VtScreen::escape(char c) {
    switch (c) {
    case '7':
        savedX_ = x_;
        savedY_ = y_;
        break;
    case '8':
        x_ = savedX_;
        y_ = savedY_;
        wrapPending_ = false;
        break;
    case 'D': lineFeed(); break;
    case 'E':
        x_ = 0;
        lineFeed();
        break;
    case 'M': reverseLineFeed(); break;
    // A full reset, which also forgets history_, the saved cursor and the region.
    case 'c': *this = VtScreen(rows_, cols_); break;
    default: break;
    }
}

// Returns the index-th (from 0) field of params_, or fallback when it is missing or empty. For
// "5;10", index 1 gives 10. An explicit 0 is returned as 0, so callers clamp it themselves.
int VtScreen::param(size_t index, int fallback) const {
    std::string text = params_;
    if (!text.empty() && (text[0] == '?' || text[0] == '>')) text.erase(0, 1);
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = text.find(';', start);
        if (start == std::string::npos) return fallback;
        ++start;
    }
    const size_t end = text.find(';', start);
    const std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (field.empty()) return fallback;
    return std::atoi(field.c_str());
}

void VtScreen::csi(char final) {
    if (!params_.empty() && params_[0] == '?') return;  // private modes (cursor, ...)
    const int n = std::max(1, param(0, 1));
    std::string &line = cells_[static_cast<size_t>(y_)];
    switch (final) {
    // Up and down stop at the region's edge, unless the cursor starts beyond that edge; then the
    // screen's edge is the limit.
    case 'A': y_ = std::max(y_ >= top_ ? top_ : 0, y_ - n); break;
    case 'B': y_ = std::min(y_ <= bottom_ ? bottom_ : rows_ - 1, y_ + n); break;
    case 'C': x_ = std::min(cols_ - 1, x_ + n); break;
    case 'D': x_ = std::max(0, x_ - n); break;
    case 'G': x_ = std::min(cols_ - 1, n - 1); break;
    case 'd': y_ = std::min(rows_ - 1, n - 1); break;
    case 'H':
    case 'f':
        // Parameters count from 1 and the cells from 0: "5;10" puts the cursor at y_ 4, x_ 9.
        y_ = std::min(rows_ - 1, std::max(1, param(0, 1)) - 1);
        x_ = std::min(cols_ - 1, std::max(1, param(1, 1)) - 1);
        break;
    case 'K': {
        // Mode 0 erases from the cursor to the end of the row, 1 from the start through the
        // cursor, 2 the whole row.
        const int mode = param(0, 0);
        const size_t from = mode == 0 ? static_cast<size_t>(x_) : 0;
        const size_t to = mode == 1 ? static_cast<size_t>(x_) + 1 : static_cast<size_t>(cols_);
        for (size_t i = from; i < to; ++i) line[i] = ' ';
        break;
    }
    case 'J': {
        const int mode = param(0, 0);
        for (int r = 0; r < rows_; ++r) {
            // Picks whole rows only; for modes 0 and 1 the cursor's own row is erased in part
            // below.
            const bool clear = mode == 2 || (mode == 0 && r > y_) || (mode == 1 && r < y_);
            if (clear) cells_[static_cast<size_t>(r)] = std::string(static_cast<size_t>(cols_), ' ');
        }
        if (mode == 0) for (size_t i = static_cast<size_t>(x_); i < static_cast<size_t>(cols_); ++i) line[i] = ' ';
        if (mode == 1) for (size_t i = 0; i <= static_cast<size_t>(x_); ++i) line[i] = ' ';
        break;
    }
    case 'r': {
        const int top = std::max(1, param(0, 1)) - 1;
        const int bottom = std::min(rows_, param(1, rows_) == 0 ? rows_ : param(1, rows_)) - 1;
        // "1;23" on 24 rows gives 0..22, and no parameters give the whole screen. A region of
        // fewer than two rows is ignored, yet the cursor still goes home.
        if (top < bottom) {
            top_ = top;
            bottom_ = bottom;
        }
        x_ = 0;
        y_ = 0;
        break;
    }
    case 's':
        savedX_ = x_;
        savedY_ = y_;
        break;
    case 'u':
        x_ = savedX_;
        y_ = savedY_;
        break;
    default: break;  // m (attributes) and the rest
    }
    // The cursor may have moved, so a wrap pending from the last column must not fire at its new
    // place.
    wrapPending_ = false;
}

// Cells are padded with spaces to the full width; cutting them lets a row be compared with plain
// text. A blank row becomes empty.
static std::string trimmed(const std::string &text) {
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string VtScreen::row(int r) const { return trimmed(cells_[static_cast<size_t>(r)]); }

// Blank rows are dropped only at the end, so the last element is the lowest row with text on it.
std::vector<std::string> VtScreen::lines() const {
    std::vector<std::string> out;
    for (const std::string &line : history_) out.push_back(trimmed(line));
    for (int r = 0; r < rows_; ++r) out.push_back(row(r));
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::string VtScreen::dump() const {
    std::string out;
    for (const std::string &line : lines()) out += "|" + line + "\n";
    return out;
}
