/*
 * Points descriptors 1 and 2 at unlinked temporary files and reads those back on request.
 * Duplicates of the originals let stop() undo the switch, while the files stay readable until
 * destruction.
 */
#include "support/capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

int tempFile() {
    const char *tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/apcore-capture-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs the string's own buffer.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) abort();
    unlink(name.c_str());
    return fd;
}

std::string readAll(int fd) {
    fflush(stdout);
    fflush(stderr);
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // Descriptor 1 or 2 shares this file's offset, so read() would move the place where the
        // next write lands; pread leaves it alone.
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

}  // namespace

StdCapture::StdCapture()
    : savedOut_(dup(1)), savedErr_(dup(2)), fileOut_(tempFile()), fileErr_(tempFile()),
      active_(true) {
    // Text buffered before the switch must go to the original streams, or it would land in the
    // capture.
    fflush(stdout);
    fflush(stderr);
    dup2(fileOut_, 1);
    dup2(fileErr_, 2);
}

StdCapture::~StdCapture() {
    stop();
    close(fileOut_);
    close(fileErr_);
    close(savedOut_);
    close(savedErr_);
}

void StdCapture::stop() {
    if (!active_) return;
    // Flushed while 1 and 2 still lead to the files, so pending text is captured.
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    active_ = false;
}

std::string StdCapture::out() const { return readAll(fileOut_); }
std::string StdCapture::err() const { return readAll(fileErr_); }

int countLines(const std::string &text, const std::string &line) {
    std::istringstream in(text);
    std::string current;
    int count = 0;
    while (std::getline(in, current)) {
        if (current == line) ++count;
    }
    return count;
}
