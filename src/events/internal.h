// What the files of the events module share (events.cpp, errors.cpp, mediainfo.cpp).
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <string>
#include <vector>

#include "apcore.h"

namespace apevents {

// An error as the host is told it: the category and GStreamer's own texts.
struct ErrorRecord {
    int category = AP_ERROR_NONE;
    std::string domain;
    int code = 0;
    std::string message;
    std::string debug;
    std::string source;
    std::string missing;
};

// What the classification knows about the playback besides the message itself.
struct ErrorContext {
    std::string uri;               // the playback's URI
    std::string missing;           // the last missing-plugin description posted, or ""
    bool dataFlowed = false;       // the network source has delivered data in this playback
    double idleSeconds = 0.0;      // since the network source's last data (when it flowed)
    double sourceTimeoutSeconds = 0.0;  // the network source's own timeout (0 when unknown)
    bool pipelineUsed = false;     // a start with no pipeline: an earlier playback since apInit had it
};

// The record of an ERROR message (or of a start refused without one, when msg is NULL).
ErrorRecord classifyError(GstMessage *msg, const ErrorContext &context);

// text made valid UTF-8 (each invalid byte becomes U+FFFD).
std::string validUtf8(const char *text);

// Copies value into buffer as the pull calls do: the length of the whole value (snprintf's
// result), cut at a character boundary when it does not fit; -1 for a NULL buffer or size 0.
int copyOut(const std::string &value, char *buffer, size_t size);

// The media information of the current playback (mediainfo.cpp); each is called on the
// playback thread, under no lock of the core's. Each reader appends to changed the names of
// apGetMediaInfo whose values it changed and that a TAGS event tells (not the statistics that
// change with every frame: "buffered-seconds", "frames-rendered", "frames-dropped").
using ChangedNames = std::vector<const char *>;
void mediaReset();
// Connects the signals that tell a radio stream (an icydemux plugged) and a stream's tags
// changing, before the pipeline starts.
void mediaWatchPipeline(GstElement *playbin);
// Merges the tags of a TAG message.
void mediaMergeTags(GstMessage *msg, ChangedNames &changed);
// Reads the current streams: the video's caps (size and rate) and the bitrates of the current
// audio and video streams (their own tags, as playbin keeps them per stream).
void mediaReadStreams(GstElement *playbin, ChangedNames &changed);
// Asks the pipeline whether and where it can seek, and whether it is live.
void mediaReadSeeking(GstElement *playbin, ChangedNames &changed);
// The bitrate of the adaptive variant that plays (an adaptive demuxer's statistics message).
void mediaSetVariant(gint64 bitsPerSecond, ChangedNames &changed);
// The refresh: the statistics (how far the buffer reaches, the video sink's frame counts) when
// statistics is set, and a live stream's seeking range (its window moves).
void mediaReadStatistics(GstElement *playbin, bool statistics, ChangedNames &changed);
// Whether a host has read a statistic within the last 2 s (apGetMediaInfo, any thread).
bool mediaStatisticsRead();
// The playback's pipeline is down: lets go of the video sink the statistics read.
void mediaPlaybackEnds();
// Whether element message msg is a stream's tags changing (posted by mediaWatchPipeline's
// signals); consumes the mark.
bool mediaIsStreamTagsMessage(GstMessage *msg);

}  // namespace apevents
