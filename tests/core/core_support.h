// Helpers shared by the playback core tests.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "apcore.h"
#include "support/capture.h"

// How long the gated calls since startGateClock() took on the calling thread, as a host sees it.
// A call that passes (or fails) at once takes far less than kAtOnce; a call that waits out a
// timeout of N seconds takes at least N seconds.
void startGateClock();
double gateSeconds();
constexpr double kAtOnce = 0.5;
#define EXPECT_GATE_AT_ONCE() EXPECT_LT(gateSeconds(), kAtOnce)
#define EXPECT_GATE_WAITED(seconds) EXPECT_GE(gateSeconds(), (seconds) - 0.005)

// The banner apInit prints, built from the running GStreamer's version.
std::string expectedBanner();

// apInit, remembering that this process has initialised the library.
void initPlayer(const ApCallbacks *callbacks, int timeoutSeconds);
bool playerInitialisedInProcess();

// Output elements for a playback of the test source: aptestsink for audio (clock-synchronised
// unless sync is false) and fakesink for video.
void chooseTestSinks(bool sync = true);

// "aptest://?" followed by query.
std::string testUri(const std::string &query);

// The running playbin, reached through the newest aptestsink or aptestsrc (new reference, or
// NULL).
GstElement *playbinOfSink();
GstElement *playbinOfSource();

// Posts msg (taken) on the bus of playbin.
void postOnBus(GstElement *playbin, GstMessage *msg);
// Posts on playbin's bus the pipeline's state message of a lost preroll (PAUSED, pending PAUSED:
// the gate closes) or of a completed one (PAUSED, pending PLAYING: the gate opens again).
void postLostPreroll(GstElement *playbin);
void postPrerollDone(GstElement *playbin);

// Waits until what was written to standard output contains text.
bool waitForOut(const StdCapture &capture, const std::string &text, double seconds = 5.0);

// Waits until the newest aptestsink has rendered at least count buffers.
bool waitForRendered(guint64 count, double seconds = 5.0);

// onPlaybackEnd that counts (endCalls), writes "[onPlaybackEnd]\n" on standard output and
// remembers the thread it ran on.
extern const ApCallbacks kMarkingCallbacks;
extern const char *const kCallbackMark;
bool lastCallbackOnThread(pthread_t thread);

// Every test starts with GStreamer and the test elements ready, no callback calls counted and an
// empty seek log, and ends by finishing whatever playback it started.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
