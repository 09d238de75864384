/*
 * Turns a test media file's name into a path or URI.
 */
#include "support/media.h"

std::string mediaPath(const std::string &name) { return std::string(APCORE_TEST_MEDIA_DIR) + "/" + name; }
std::string mediaUri(const std::string &name) { return "file://" + mediaPath(name); }
