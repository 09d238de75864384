// The start-position seek and buffering (core/stream.cpp); called by the bus handler on the
// playback thread.
#pragma once

#include <gst/gst.h>

// The seek to fpargs.startFraction of the duration, made at the first preroll of a playback;
// clears customData.seekPending. Returns whether a seek was made (and accepted). When the
// duration is not known yet at the first preroll and the fraction is above 0 (an RTSP source
// sets up its session only after it reports PAUSED), it leaves seekPending set and makes the
// seek once the pipeline reaches PLAYING (atPlaying), or gives up then.
bool apSeekToStartPosition(GstElement *playbin, bool atPlaying = false);

// A BUFFERING message: prints the percentage, pauses the pipeline below 100 % (never a live
// pipeline) and resumes it at 100 % unless the host paused this playback.
void apOnBuffering(GstMessage *msg, GstElement *playbin);

// Whether a source of the pipeline is live (an RTSP or UDP source, a capture device), by the
// latency query at the sources' own pads. A source whose pads do not exist yet counts as not
// live.
bool apIsLive(GstElement *playbin);
