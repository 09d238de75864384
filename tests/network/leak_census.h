// Counts of what a process holds, for leak checks over many playbacks: open descriptors by kind
// and the GStreamer leaks tracer's live objects since a checkpoint (as the reliability cycle
// test counts them).
#pragma once

#include <gst/gst.h>

#include <map>
#include <string>

using Census = std::map<std::string, int>;

// Asks for the leaks tracer (GST_TRACERS) before gst_init runs; true once set.
bool requestLeaksTracer();
Census openDescriptors();
int threadCount();
GstTracer *leaksTracer();  // new ref, or NULL
Census objectChangesSinceCheckpoint(GstTracer *tracer);
int total(const Census &census);
std::string difference(const Census &before, const Census &after);
