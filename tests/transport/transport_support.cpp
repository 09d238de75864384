/*
 * Starts a playback on test elements, finds its pipeline from the sink and measures it from
 * outside. beginPlayback stores the pipeline and source references that the state and position
 * helpers use, and TearDown drops them. startPlayback empties the seek log and the end count last,
 * so a test then sees what its own calls cause.
 */
#include "transport_support.h"

#include <thread>

std::vector<ApTestSeek> recordedSeeks(int atSink) {
    std::vector<ApTestSeek> seeks;
    const int count = ap_test_seek_count();
    for (int i = 0; i < count; ++i) {
        ApTestSeek seek;
        // The entry is read only when the getter reports success, since seek starts uninitialised.
        if (ap_test_seek_get(i, &seek) != 0 && seek.at_sink == atSink) seeks.push_back(seek);
    }
    return seeks;
}

void expectRecordedSeeks(const SeekArgs &expected) {
    // Without this check an empty log would pass, as the loop below would compare nothing.
    EXPECT_FALSE(recordedSeeks(1).empty()) << "no seek reached the sink";
    const int count = ap_test_seek_count();
    for (int i = 0; i < count; ++i) {
        ApTestSeek seek;
        ASSERT_EQ(ap_test_seek_get(i, &seek), 1);
        SCOPED_TRACE(seek.at_sink != 0 ? "seek seen at the sink" : "seek seen at the source");
        EXPECT_EQ(seek.rate, expected.rate);
        EXPECT_EQ(seek.format, GST_FORMAT_TIME);
        EXPECT_EQ(seek.flags, expected.flags);
        EXPECT_EQ(seek.start_type, expected.startType);
        EXPECT_EQ(seek.start, expected.start);
        EXPECT_EQ(seek.stop_type, expected.stopType);
        EXPECT_EQ(seek.stop, expected.stop);
    }
}

void TransportTest::SetUp() {
    testElementsInit();
    endCalls.store(0);
    ap_test_seek_reset();
}

void TransportTest::TearDown() {
    finishPlayback();
    releasePlayback();
}

void TransportTest::releasePlayback() {
    // Clearing both pointers makes a repeated call harmless, such as TearDown's after a test's
    // own.
    if (source_ != nullptr) gst_object_unref(source_);
    if (pipeline_ != nullptr) gst_object_unref(pipeline_);
    source_ = nullptr;
    pipeline_ = nullptr;
}

void TransportTest::beginPlayback(const std::string &uri) {
    apInit(&kCountingCallbacks, kTimeoutSeconds);
    ASSERT_EQ(apSetAudioSink("aptestsink"), 0);
    ASSERT_EQ(apSetASPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apSetVedioSink("fakesink"), 0);
    ASSERT_EQ(apSetVSPropertyBoolean("sync", 1), 0);
    ASSERT_EQ(apPlay(uri.c_str(), 0.0), 1);

    GstElement *sink = ap_test_sink_last();
    ASSERT_NE(sink, nullptr);
    pipeline_ = ap_test_top_of(sink);
    gst_object_unref(sink);
    ASSERT_NE(pipeline_, nullptr);
    // May be null for media without the test source, so it is not asserted.
    source_ = ap_test_src_last();
}

void TransportTest::startPlayback(const std::string &uri, GstState state) {
    // A fatal assertion leaves only the function it is in; this wrapper makes a failed start end
    // this one too.
    ASSERT_NO_FATAL_FAILURE(beginPlayback(uri));
    ASSERT_TRUE(waitForPosition());
    ASSERT_EQ(settledState(), state);
    ap_test_seek_reset();
    endCalls.store(0);
}

GstState TransportTest::settledState() const {
    GstState current = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    // If the wait times out, current holds the state reached so far.
    gst_element_get_state(pipeline_, &current, &pending, 2 * GST_SECOND);
    return current;
}

double TransportTest::directPosition() const {
    gint64 nanos = 0;
    if (pipeline_ == nullptr || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &nanos))
        return -1.0;
    return static_cast<double>(nanos) / 1e9;
}

bool TransportTest::waitForPosition() const {
    return waitUntil([this] { return directPosition() >= 0.0; }, 2.0);
}

double TransportTest::measuredSpeed(double wall) const {
    const double before = directPosition();
    const Stopwatch clock;
    std::this_thread::sleep_for(std::chrono::duration<double>(wall));
    const double after = directPosition();
    // Divides by the time really elapsed, since a sleep can overrun: 1.8 s of movement in 0.9 s
    // gives 2.0, even if wall was 0.8.
    return (after - before) / clock.seconds();
}
