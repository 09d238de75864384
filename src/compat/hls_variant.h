// The variant an HLS demuxer starts with, since neither GStreamer's hlsdemux (1.22, legacy
// adaptivedemux) nor hlsdemux2 (1.26) says which one it chose: they post the new variant's
// bandwidth ("adaptive-streaming-statistics", field "bitrate") only when they switch, and with a
// fixed connection speed (the library's 56 kbit/s) they never measure, so never switch.
// Both choose alike (1.22: gst_hls_demux_process_manifest; 1.26: the same with its
// "start-bitrate" in front of the connection speed, 0 by default): with a connection speed of
// 0 the first variant the master playlist lists; otherwise the variant of the highest bandwidth
// at or below the speed, else the lowest. I-frame variants are never the first choice.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace gst1 {

// The BANDWIDTH of each EXT-X-STREAM-INF of a master playlist, in the order listed; empty for
// a media playlist (or text that is no playlist).
inline std::vector<int64_t> hlsVariantBandwidths(const std::string &manifest) {
    std::vector<int64_t> out;
    if (manifest.compare(0, 7, "#EXTM3U") != 0) return out;
    static const std::string kTag = "#EXT-X-STREAM-INF:";
    size_t at = 0;
    while ((at = manifest.find(kTag, at)) != std::string::npos) {
        if (at > 0 && manifest[at - 1] != '\n' && manifest[at - 1] != '\r') {
            at += kTag.size();
            continue;
        }
        const size_t end = manifest.find('\n', at);
        const std::string line = manifest.substr(at + kTag.size(), end == std::string::npos
                                                                       ? std::string::npos
                                                                       : end - at - kTag.size());
        // The attribute itself, not AVERAGE-BANDWIDTH: at the start of the list or after a comma.
        size_t found = 0;
        while ((found = line.find("BANDWIDTH=", found)) != std::string::npos &&
               found != 0 && line[found - 1] != ',')
            ++found;
        if (found != std::string::npos)
            out.push_back(std::strtoll(line.c_str() + found + 10, nullptr, 10));
        at += kTag.size();
    }
    return out;
}

// The bandwidth of the variant a demuxer with connection speed kbps (0: none) starts with, or
// -1 when bandwidths is empty.
inline int64_t hlsFirstVariant(const std::vector<int64_t> &bandwidths, uint64_t kbps) {
    if (bandwidths.empty()) return -1;
    if (kbps == 0) return bandwidths.front();
    const int64_t speed = static_cast<int64_t>(kbps) * 1000;
    int64_t best = -1;
    int64_t lowest = bandwidths.front();
    for (const int64_t b : bandwidths) {
        if (b <= speed && b > best) best = b;
        if (b < lowest) lowest = b;
    }
    return best >= 0 ? best : lowest;
}

}  // namespace gst1
