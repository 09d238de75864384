/*
 * Decodes a PNG held in memory into three bytes of RGB per pixel. The chunks are walked once, each
 * checked against its CRC, while the header is read and the compressed data gathered; the data are
 * then inflated in one call, unfiltered row by row and widened or narrowed to RGB. Each failure
 * returns false with a reason in *why, and the image is written only after the last check, so a
 * failed call leaves it untouched.
 */
#include "devices/png.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace devices {

namespace {

// The caller must know that four bytes exist at this offset. Going through unsigned char keeps
// bytes above 127 from being sign-extended.
uint32_t bigEndian32(const std::string &data, std::size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Picks whichever of left, above and upper left is nearest to a + b - c. With a=10, b=20, c=12 the
// estimate is 18, the distances are 8, 2 and 6, and b wins. Ties must go to a, then b, or the
// result differs from the encoder's.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

bool decodePng(const std::string &data, Image *image, std::string *why) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) {
        *why = "no PNG signature";
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    std::size_t channels = 0;
    bool ended = false;
    std::string compressed;
    std::size_t at = 8;
    // Twelve bytes is the smallest chunk: length, type and CRC around an empty body. A break out
    // of this loop leaves ended false, which the check after it reports.
    while (at + 12 <= data.size() && !ended) {
        const uint32_t length = bigEndian32(data, at);
        const std::string type = data.substr(at + 4, 4);
        if (at + 12 + length > data.size()) break;
        const std::string body = data.substr(at + 8, length);
        // Every chunk's CRC covers its type and its data.
        const uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(data.data() + at + 4), length + 4);
        if (crc != bigEndian32(data, at + 8 + length)) {
            *why = "bad CRC in chunk " + type;
            return false;
        }
        if (type == "IHDR") {
            if (length != 13) break;
            width = bigEndian32(body, 0);
            height = bigEndian32(body, 4);
            const int depth = static_cast<unsigned char>(body[8]);
            const int colour = static_cast<unsigned char>(body[9]);
            const int interlace = static_cast<unsigned char>(body[12]);
            // Zero marks a colour type that is refused, such as palette images.
            channels = colour == 0 ? 1u : colour == 2 ? 3u : colour == 6 ? 4u : 0u;
            if (depth != 8 || channels == 0 || interlace != 0) {
                *why = "unsupported PNG: depth " + std::to_string(depth) + ", colour type " +
                       std::to_string(colour) + ", interlace " + std::to_string(interlace);
                return false;
            }
        } else if (type == "IDAT") {
            // The chunks are pieces of one zlib stream, cut anywhere, so they are joined before
            // inflating.
            compressed += body;
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended || width == 0 || height == 0 || width > 8192 || height > 8192) {
        *why = "truncated PNG or no image header";
        return false;
    }
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    // Each row is preceded by its filter byte: 320 RGB pixels take 961 bytes.
    std::vector<unsigned char> raw((stride + 1) * height);
    uLongf rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const Bytef *>(compressed.data()),
                   compressed.size()) != Z_OK ||
        rawSize != raw.size()) {
        *why = "the image data do not inflate to " + std::to_string(raw.size()) + " bytes";
        return false;
    }
    // Undo each row's filter, in place, against the row above (already undone).
    std::vector<unsigned char> pixels(stride * height);
    // Rows go top down and bytes left to right, because the predictions read bytes already
    // restored.
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char *in = &raw[y * (stride + 1) + 1];
        unsigned char *out = &pixels[y * stride];
        const unsigned char *up = y > 0 ? &pixels[(y - 1) * stride] : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // Steps back a whole pixel to the same channel; neighbours outside the image count as
            // 0.
            const int a = i >= channels ? out[i - channels] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = up != nullptr && i >= channels ? up[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: predicted = paeth(a, b, c); break;
            default:
                *why = "unknown row filter " + std::to_string(filter);
                return false;
            }
            // The sum wraps modulo 256, as the filter requires: 200 + 100 gives 44.
            out[i] = static_cast<unsigned char>(in[i] + predicted);
        }
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p) {
        for (std::size_t ch = 0; ch < 3; ++ch) {
            // Grey repeats its one sample three times; with four channels the alpha byte is
            // skipped.
            image->rgb[p * 3 + ch] = pixels[p * channels + (channels == 1 ? 0 : ch)];
        }
    }
    return true;
}

}  // namespace devices
