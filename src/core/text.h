// Text handed back to the host in its own buffer.
#pragma once

#include <cstddef>
#include <cstring>

// Copies the length bytes of text into buffer (size bytes with the NUL), cut at a UTF-8
// character boundary when they do not fit, so that no first bytes of a sequence are left behind.
// A NULL buffer or size 0 copies nothing. Returns length.
inline size_t apCopyUtf8(const char *text, size_t length, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return length;
    size_t cut = length;
    if (cut >= size) {
        cut = size - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::memcpy(buffer, text, cut);
    buffer[cut] = '\0';
    return length;
}
