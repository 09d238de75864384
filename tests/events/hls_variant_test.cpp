// The variant an HLS demuxer starts with, as the library works it out from the master playlist
// (src/compat/hls_variant.h): the playlists a server may send and the demuxers' rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compat/hls_variant.h"

namespace {

TEST(HlsVariant, BandwidthsInTheOrderListed) {
    const struct {
        const char *name;
        std::string playlist;
        std::vector<int64_t> bandwidths;
    } kCases[] = {
        {"master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nmid.m3u8\n"
                   "#EXT-X-STREAM-INF:RESOLUTION=320x180,BANDWIDTH=200000\nlow.m3u8\n",
         {800000, 200000}},
        {"average first", "#EXTM3U\r\n#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=90000,BANDWIDTH=150000\r\n"
                          "a.m3u8\r\n",
         {150000}},
        {"i-frame variants are no choice",
         "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=50000,URI=\"i.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=300000\nv.m3u8\n",
         {300000}},
        {"media playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg00.ts\n", {}},
        {"not a playlist", "<html>404</html>", {}},
    };
    for (const auto &c : kCases)
        EXPECT_EQ(gst1::hlsVariantBandwidths(c.playlist), c.bandwidths) << c.name;
}

TEST(HlsVariant, TheDemuxersFirstChoice) {
    const std::vector<int64_t> listed = {800000, 200000, 4000000};
    const struct {
        uint64_t start;
        uint64_t min;
        int64_t chosen;
    } kCases[] = {
        {0, 0, 800000},         // nothing to start from: the first listed
        {56000, 0, 200000},     // the library's 56 kbit/s: none at or below it, the lowest
        {1000000, 0, 800000},   // the highest at or below the start
        {9000000, 0, 4000000},
        {56000, 500000, 800000},  // 1.26's min-bitrate: the lowest at or above it
    };
    for (const auto &c : kCases)
        EXPECT_EQ(gst1::hlsFirstVariant(listed, c.start, c.min), c.chosen) << c.start << " " << c.min;
    EXPECT_EQ(gst1::hlsFirstVariant({}, 56000), -1);
}

}  // namespace
