// What the files of the events module share (events.cpp, errors.cpp, mediainfo.cpp).
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <string>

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
// playback thread, under no lock of the core's.
void mediaReset();
// Connects the signal that tells a radio stream (an icydemux plugged), before the pipeline starts.
void mediaWatchPipeline(GstElement *playbin);
// Merges the tags of a TAG message; returns whether anything the host can read changed.
bool mediaMergeTags(GstMessage *msg);
// Reads the current streams' caps (video size and rate, codecs when no tag gave them); returns
// whether anything changed.
bool mediaReadCaps(GstElement *playbin);

}  // namespace apevents
