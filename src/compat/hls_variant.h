// The variant an HLS demuxer starts with, since neither GStreamer's hlsdemux (1.22, legacy
// adaptivedemux) nor hlsdemux2 (1.26) says which one it chose: they post the new variant's
// bandwidth ("adaptive-streaming-statistics", field "bitrate") only when they switch (with a
// connection speed of 0, the library's default, they measure the bandwidth and switch).
// Both choose alike (1.22: gst_hls_demux_process_manifest; 1.26:
// gst_hls_demux_process_initial_manifest, whose "start-bitrate" comes before the connection
// speed and whose "min-bitrate" bounds the choice from below, both 0 by default): with no
// bitrate to start from, the first variant the master playlist lists; otherwise the variant of
// the highest bandwidth at or below it, else the lowest (1.26: the lowest at or above the
// minimum, when the one found lies below it). I-frame variants are never the first choice.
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

// The bandwidth of the variant a demuxer starts with, from startBps (bits per second: its
// start-bitrate, else its connection speed; 0 none) and minBps (its min-bitrate; 0 none); -1
// when bandwidths is empty.
inline int64_t hlsFirstVariant(const std::vector<int64_t> &bandwidths, uint64_t startBps,
                               uint64_t minBps = 0) {
    if (bandwidths.empty()) return -1;
    if (startBps == 0) return bandwidths.front();
    const auto start = static_cast<int64_t>(startBps);
    const auto least = static_cast<int64_t>(minBps);
    int64_t best = -1;
    int64_t lowest = bandwidths.front();
    int64_t lowestAboveMin = -1;
    for (const int64_t b : bandwidths) {
        if (b <= start && b > best) best = b;
        if (b < lowest) lowest = b;
        if (b >= least && (lowestAboveMin < 0 || b < lowestAboveMin)) lowestAboveMin = b;
    }
    const int64_t chosen = best >= 0 ? best : lowest;
    return chosen >= least || lowestAboveMin < 0 ? chosen : lowestAboveMin;
}

}  // namespace gst1
