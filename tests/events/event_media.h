// What the event tests share: their media's URIs and apGetMediaInfo as text.
#pragma once

#include <string>

#include "apcore.h"

namespace eventtests {

inline std::string eventMedia(const std::string &name) {
    return std::string("file://") + APCORE_EVENT_MEDIA_DIR + "/" + name;
}

// The value of name, "<unknown>" when it is not known, "<error N>" for another result.
inline std::string info(const char *name) {
    char buffer[256];
    const int n = apGetMediaInfo(name, buffer, sizeof buffer);
    if (n == -2) return "<unknown>";
    if (n < 0) return "<error " + std::to_string(n) + ">";
    return buffer;
}

}  // namespace eventtests
