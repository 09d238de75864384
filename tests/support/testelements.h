/* Test-only GStreamer elements, registered into the test binaries (never installed).
 *
 * aptestsrc   URI source for the "aptest" protocol (rank PRIMARY), a GstPushSrc producing raw audio:
 *             S16LE, interleaved, 2 channels, 44100 Hz, 441-sample (10 ms) buffers with PTS, DURATION,
 *             OFFSET and OFFSET_END set; TIME format; seekable forward. URI query parameters, e.g.
 *             "aptest://?duration=2000&delay=800" (an unknown parameter or a malformed number makes
 *             the URI invalid, so a typo in a test fails loudly):
 *               duration=MS     media length (default 2000); EOS when reached (or at a seek's stop).
 *               freq=HZ         sine frequency (default 440); freq=0 gives silence.
 *               delay=MS        wait before the first buffer after start, a slow preroll. The wait
 *                               runs in 5 ms steps and ends at once on unlock (a state change or a
 *                               flush); after a flush the remainder of the same deadline is waited.
 *               error_after=N   once N buffers have been produced since start, post
 *                               GST_ELEMENT_ERROR (STREAM, FAILED, ("aptestsrc: injected error"),
 *                               ("after N buffers")) and return GST_FLOW_ERROR. N=0 fails preroll.
 *               nodur=1         refuse every DURATION query (FALSE).
 *               dur_from=K      refuse the first K-1 TIME DURATION queries that reach this element,
 *                               answer from the K-th on (counted per instance).
 *               dur_after=MS    refuse TIME DURATION queries until MS ms after the first buffer.
 *               unknown_dur=1   answer DURATION queries TRUE with -1 (unknown).
 *               seek_hold=MS    a seek made once buffers have flowed waits MS ms inside the
 *                               source (the pipeline already flushed, its preroll lost) before
 *                               it takes effect: another seek made meanwhile is in flight with it.
 *               block=STEP      holds one step until ap_test_release_blocks(): "pause" the
 *                               change from PLAYING to PAUSED, "seek" a seek made once buffers
 *                               have flowed (inside the source, as seek_hold), "null" the change
 *                               from READY to NULL (a teardown that does not end), "duration"
 *                               a DURATION query that reaches the source. Repeatable. Released
 *                               blocks pass at once: arm them once the step that must not wait
 *                               (the start, which asks the duration) is over.
 *             Precedence: nodur, then dur_from/dur_after (both must allow), then unknown_dur.
 *             DURATION queries in any format other than TIME are always refused and not counted.
 *             Seeks with a negative rate are refused (the SEEK event fails, so gst_element_seek on
 *             the playbin returns FALSE and playback goes on unchanged).
 *
 * aptestsink  GstBaseSink subclass (rank NONE, so no auto-plugger picks it), caps ANY. It keeps
 *             basesink's "sync" property with basesink's default TRUE, so it plays in real time. It
 *             counts rendered buffers (preroll alone renders nothing) and remembers the last PTS.
 *
 * Seek log: every upstream SEEK event that passes an aptestsink's sink pad (a pad probe) or reaches
 * an aptestsrc (its pad event handler, or gst_element_send_event on the element) is recorded, in
 * arrival order, into one process-wide list. A playbin seek therefore normally leaves two entries:
 * first at_sink=1, then at_sink=0; refused (reverse) seeks are recorded too.
 *
 * Playbin's own DURATION queries (GStreamer 1.22; aptestsink, fakesink or autoaudiosink as the
 * audio sink, with or without a video-sink): playbin makes none of its own, in any format, during
 * preroll, in PLAYING, around flushing seeks or at EOS, and it caches no answer. Every
 * gst_element_query_duration() on the playbin reaches the source exactly once, a refused one
 * included (basesink does not retry). So dur_from=K is deterministic: the K-th duration query the
 * test or the library makes on the playbin is the first one answered (the source's counter is 0
 * after preroll). Queries made while the preroll is still waiting (delay=) already reach the
 * source and count. dur_after=MS is offered for tests that think in time rather than in attempts;
 * it is reliable too, but its clock starts at the first buffer, so it moves with preroll time.
 *
 * Everything here is thread-safe. Call ap_test_elements_register() after gst_init().
 */
#ifndef APCORE_TESTS_SUPPORT_TESTELEMENTS_H
#define APCORE_TESTS_SUPPORT_TESTELEMENTS_H

#include <gst/gst.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Registers "aptestsrc" and "aptestsink" in this process; idempotent, call after gst_init(). */
void ap_test_elements_register(void);

typedef struct {
    double rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type;
    gint64 start;
    GstSeekType stop_type;
    gint64 stop;
    int at_sink; /* 1: seen at aptestsink, 0: at aptestsrc */
} ApTestSeek;

/* The blocks of block=: released ones stay released (later blocks pass at once) until the next
 * arm. ap_test_blocks_waiting() is the number of steps waiting right now. */
void ap_test_arm_blocks(void);
void ap_test_release_blocks(void);
int ap_test_blocks_waiting(void);

int ap_test_seek_count(void);
int ap_test_seek_get(int index, ApTestSeek *out); /* 1 if present (and *out filled), else 0 */
void ap_test_seek_reset(void);

/* Instance lookup. The "last" pointers are weak: NULL once that element is gone. */
GstElement *ap_test_sink_last(void);         /* newest aptestsink, new ref, or NULL */
GstElement *ap_test_src_last(void);          /* newest aptestsrc, new ref, or NULL */
GstElement *ap_test_top_of(GstElement *e);   /* top-most ancestor (the playbin), new ref; NULL if e
                                                is NULL or has no parent */
guint64 ap_test_sink_buffers(GstElement *sink);      /* buffers rendered; 0 if not an aptestsink */
GstClockTime ap_test_sink_last_pts(GstElement *sink); /* PTS of the last rendered buffer, or
                                                         GST_CLOCK_TIME_NONE */
int ap_test_src_duration_queries(GstElement *src);   /* TIME DURATION queries seen since the
                                                         element was made; -1 if not an aptestsrc */

#ifdef __cplusplus
}
#endif

#endif /* APCORE_TESTS_SUPPORT_TESTELEMENTS_H */
