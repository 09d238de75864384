// Counts of what a process holds, for leak checks over many playbacks: open descriptors by kind
// and the GStreamer leaks tracer's live objects since a checkpoint (as the reliability cycle
// test counts them). Shared by the cycle test and the network fault tests.
#pragma once

#include <gst/gst.h>

#include <map>
#include <string>

using Census = std::map<std::string, int>;

// Asks for the leaks tracer (GST_TRACERS) before gst_init runs; true once set.
bool requestLeaksTracer();
// Open descriptors of this process by kind ("pipe", "socket", "anon_inode:[eventfd]", a path...).
Census openDescriptors();
int threadCount();
GstTracer *leaksTracer();  // new ref, or NULL
// The leaks tracer's activity tracking: objects (and mini objects: buffers, caps, events...)
// made since the checkpoint and still alive count +1 for their type, objects alive at the
// checkpoint and gone since count -1. Each checkpoint starts the next interval.
Census objectChangesSinceCheckpoint(GstTracer *tracer);
int total(const Census &census);
// "GstBus +1, pipe +2" for the kinds whose count changed.
std::string difference(const Census &before, const Census &after);
