// A small PNG reader for the snapshot tests: 8-bit grey, RGB or RGBA, not interlaced (what
// GStreamer's PNG encoder writes), decoded with zlib into 8-bit RGB.
#pragma once

#include <string>

#include "devices/servers.h"

namespace devices {

// Decodes the PNG in data; false (and why) when it is not one this reader knows.
bool decodePng(const std::string &data, Image *image, std::string *why);

}  // namespace devices
