// The events module's hooks into the playback core. Each is one call at its place in the core;
// every one but apEventsOnInit (a host thread, in apInit) runs on the playback thread.
//
// What the host sees of a playback (its state, buffering percentage, last error and media
// information) is kept here, under this module's own lock, and never read from the pipeline by
// a host call: the pull calls answer from that record, also after the playback has ended.
#pragma once

#include <cstdint>

#include <gst/gst.h>

// apInit, once any previous playback thread has ended: the state is IDLE again.
void apEventsOnInit();

// The playback thread has begun (before it touches the pipeline): a new playback number, a fresh
// record, and the STATE starting event.
void apEventsPlaybackBegins();

// runPlayback has set the pipeline up and attached the bus watch, just before its PLAYING
// request: connects the signals that the events need (tracks, the source's data probe, the
// demuxer of a radio stream).
void apEventsPipelineStarting(GstElement *playbin);

// The PLAYING request failed (or there was no pipeline: bus NULL): the error left on bus is
// reported (ERROR, and the end's reason).
void apEventsStartRefused(GstBus *bus);

// apSeek or apRate (a host thread) is about to make its seek: the next flushing seek's preroll is
// the host's, and ends in a SEEK_DONE event. The start-position seek never calls it.
void apEventsHostSeekRequested();

// Every message the bus handler saw, after the core has handled it.
void apEventsOnMessage(GstMessage *msg, GstElement *playbin);

// The playback thread is about to end (the pipeline is down): the ENDED state and the END event.
void apEventsPlaybackEnds();

// apInit (a host thread) has left this playback's thread behind, its teardown hung (the
// thread tells nothing any more): the ABANDONED event with the count so far, then the ENDED
// state and the END event, on the calling thread.
void apEventsPlaybackAbandoned(uint64_t count);
