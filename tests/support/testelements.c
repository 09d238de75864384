/* Test-only elements: the "aptest" URI source, a counting sink and the seek log (see testelements.h). */
#include "support/testelements.h"

#include <gst/base/gstbasesink.h>
#include <gst/base/gstpushsrc.h>
#include <math.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(ap_test_debug);
/* GST_DEBUG and GST_DEBUG_OBJECT log to this category, which ap_test_elements_register() sets up. */
#define GST_CAT_DEFAULT ap_test_debug

#define AP_TEST_RATE 44100
#define AP_TEST_CHANNELS 2
/* Two channels of 16-bit samples make 4 bytes per frame, so a full buffer of 441 frames is 1764
   bytes and lasts 10 ms. */
#define AP_TEST_BYTES_PER_FRAME (AP_TEST_CHANNELS * 2)
#define AP_TEST_SAMPLES_PER_BUFFER 441
/* The longest single sleep of the start delay, and so roughly how long a flush waits to be
   noticed. */
#define AP_TEST_DELAY_STEP_US 5000
/* The caps spell out the rate, the channel count and the sample format as literals. They must
   change together with the macros above and with fill_samples(), or the buffers no longer match
   what the pad announces. */
#define AP_TEST_CAPS                                                                              \
    "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, channels=(int)2, "            \
    "channel-mask=(bitmask)0x3, rate=(int)44100"

/* ------------------------------------------------------------------------------------------ */
/* Seek log */

static GMutex seek_lock;
static GArray *seek_log; /* of ApTestSeek, created on first use, guarded by seek_lock */

/* Copies the event's fields into the log and leaves the caller's reference alone. Both elements
   write here, so one seek that passes the test sink and then reaches the test source makes two
   entries, told apart by at_sink. */
static void record_seek(GstEvent *event, int at_sink) {
    ApTestSeek s;
    memset(&s, 0, sizeof s);
    gst_event_parse_seek(event, &s.rate, &s.format, &s.flags, &s.start_type, &s.start, &s.stop_type,
                         &s.stop);
    s.at_sink = at_sink;
    g_mutex_lock(&seek_lock);
    /* Created under the lock, so two threads logging the first seek at once cannot each make an
       array. */
    if (seek_log == NULL) seek_log = g_array_new(FALSE, FALSE, sizeof(ApTestSeek));
    g_array_append_val(seek_log, s);
    g_mutex_unlock(&seek_lock);
    GST_DEBUG("seek at %s: rate %f flags 0x%x start %" G_GINT64_FORMAT " stop %" G_GINT64_FORMAT,
              at_sink ? "sink" : "src", s.rate, (guint)s.flags, s.start, s.stop);
}

int ap_test_seek_count(void) {
    int n;
    g_mutex_lock(&seek_lock);
    n = seek_log ? (int)seek_log->len : 0;
    g_mutex_unlock(&seek_lock);
    return n;
}

int ap_test_seek_get(int index, ApTestSeek *out) {
    int found = 0;
    g_mutex_lock(&seek_lock);
    if (seek_log != NULL && index >= 0 && (guint)index < seek_log->len) {
        /* The entry is copied out under the lock, so a later append that moves the array does not
           affect the caller. A NULL out merely asks whether the index exists. */
        if (out != NULL) *out = g_array_index(seek_log, ApTestSeek, (guint)index);
        found = 1;
    }
    g_mutex_unlock(&seek_lock);
    return found;
}

void ap_test_seek_reset(void) {
    g_mutex_lock(&seek_lock);
    /* Empties the log but keeps the array, so the next seek is entry 0 again. */
    if (seek_log != NULL) g_array_set_size(seek_log, 0);
    g_mutex_unlock(&seek_lock);
}

/* Newest instances; GWeakRef clears itself when the element goes away. Zero-initialised static
 * weak refs are valid. */
static GWeakRef last_src;
/* Each new instance replaces the previous one here, even if the older one is still in use. */
static GWeakRef last_sink;

/* ------------------------------------------------------------------------------------------ */
/* aptestsrc */

typedef struct {
    GstPushSrc parent;

    /* Configuration from the URI; written only while the element is not running. */
    gchar *uri;
    /* The fields from here to block get their defaults in ap_test_src_set_defaults() and their
       values in apply_param(); a new URI key needs both. */
    guint64 duration_ms;
    guint freq;
    guint64 delay_ms;
    gint64 error_after; /* -1: never */
    gboolean nodur;
    gint64 dur_from;     /* 0: off */
    gint64 dur_after_ms; /* -1: off */
    gboolean unknown_dur;
    guint64 seek_hold_ms;
    guint block; /* AP_TEST_BLOCK_* bits */

    /* Streaming state (object lock for what queries read). */
    guint64 sample;      /* next sample to produce */
    guint64 stop_sample; /* end of the current segment */
    guint64 produced;    /* buffers since start */
    gint64 delay_deadline; /* monotonic us; 0: not armed yet */
    gboolean delay_done;
    gint64 first_buffer_us; /* monotonic us of the first buffer since start; 0: none yet */
    /* Counts queries in TIME format for the life of the instance: start() does not reset it, so
       dur_from counts across restarts too. */
    gint duration_queries;
    gint flushing; /* atomic; set by unlock, cleared by unlock_stop */
    gint streaming; /* atomic; set with the first buffer after start */
} ApTestSrc;

typedef struct {
    GstPushSrcClass parent_class;
} ApTestSrcClass;

static GType ap_test_src_get_type(void);
#define AP_TYPE_TEST_SRC (ap_test_src_get_type())
#define AP_TEST_SRC(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), AP_TYPE_TEST_SRC, ApTestSrc))
#define AP_IS_TEST_SRC(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), AP_TYPE_TEST_SRC))

static void ap_test_src_uri_init(gpointer g_iface, gpointer iface_data);

G_DEFINE_TYPE_WITH_CODE(ApTestSrc, ap_test_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, ap_test_src_uri_init))

static GstStaticPadTemplate ap_test_src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(AP_TEST_CAPS));

/* The scale helper avoids overflow in the product and rounds down: 2000 ms gives 88200 samples. */
static guint64 ms_to_samples(guint64 ms) { return gst_util_uint64_scale(ms, AP_TEST_RATE, 1000); }

/* The inverse, in nanoseconds: 441 samples give 10000000 ns, i.e. 10 ms. One sample gives 22675
   ns, with the fraction cut off. */
static GstClockTime samples_to_time(guint64 samples) {
    return gst_util_uint64_scale(samples, GST_SECOND, AP_TEST_RATE);
}

/* The blocks of block=: a held step waits until ap_test_release_blocks(). */
enum { AP_TEST_BLOCK_PAUSE = 1, AP_TEST_BLOCK_SEEK = 2, AP_TEST_BLOCK_NULL = 4,
       AP_TEST_BLOCK_DURATION = 8 };
static GMutex block_lock;
static GCond block_released_cond;
/* FALSE from the start, so a block= step is held even if the test never called
   ap_test_arm_blocks(). */
static gboolean blocks_released = FALSE; /* guarded by block_lock */
static gint blocks_waiting = 0;          /* guarded by block_lock */

/* Holds the calling thread until the blocks are released. g_cond_wait() gives up block_lock while
   it sleeps, so a test can read the number of waiters and release them meanwhile. Flushing does
   not end this wait. */
static void wait_for_release(void) {
    g_mutex_lock(&block_lock);
    /* Raised and lowered under the lock, so a step that finds the blocks already released never
       shows up in the count. */
    blocks_waiting++;
    while (!blocks_released) g_cond_wait(&block_released_cond, &block_lock);
    blocks_waiting--;
    g_mutex_unlock(&block_lock);
}

void ap_test_arm_blocks(void) {
    g_mutex_lock(&block_lock);
    /* The loop in wait_for_release() tests this flag again after waking. A waiter that has not yet
       run when the blocks are armed again stays held, so let ap_test_blocks_waiting() fall to 0
       between a release and the next arming. */
    blocks_released = FALSE;
    g_mutex_unlock(&block_lock);
}

void ap_test_release_blocks(void) {
    g_mutex_lock(&block_lock);
    /* The release stays in force: later block= steps pass straight through until
       ap_test_arm_blocks() is called. */
    blocks_released = TRUE;
    g_cond_broadcast(&block_released_cond);
    g_mutex_unlock(&block_lock);
}

/* Lets a test wait until a step is really held before it acts, instead of guessing with a sleep. */
int ap_test_blocks_waiting(void) {
    int n;
    g_mutex_lock(&block_lock);
    n = blocks_waiting;
    g_mutex_unlock(&block_lock);
    return n;
}

/* Also run before each URI is applied, so a parameter given in an earlier URI does not carry over
   to one that omits it. */
static void ap_test_src_set_defaults(ApTestSrc *self) {
    self->duration_ms = 2000;
    self->freq = 440;
    self->delay_ms = 0;
    self->error_after = -1;
    self->nodur = FALSE;
    self->dur_from = 0;
    self->dur_after_ms = -1;
    self->unknown_dur = FALSE;
    self->seek_hold_ms = 0;
    self->block = 0;
}

static void ap_test_src_init(ApTestSrc *self) {
    ap_test_src_set_defaults(self);
    self->stop_sample = ms_to_samples(self->duration_ms);
    /* With TIME as the format, the base class hands do_seek() its segment in nanoseconds, which is
       what the conversions there expect. */
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
    /* A source that is not live prerolls in PAUSED and produces as fast as downstream accepts; the
       pace comes from the sink. */
    gst_base_src_set_live(GST_BASE_SRC(self), FALSE);
    g_weak_ref_set(&last_src, self);
}

static void ap_test_src_finalize(GObject *object) {
    ApTestSrc *self = AP_TEST_SRC(object);
    g_free(self->uri);
    G_OBJECT_CLASS(ap_test_src_parent_class)->finalize(object);
}

static gboolean ap_test_src_start(GstBaseSrc *src) {
    ApTestSrc *self = AP_TEST_SRC(src);
    /* The object lock covers these fields because the duration query and the test's accessors run
       on other threads than the streaming one. */
    GST_OBJECT_LOCK(self);
    self->sample = 0;
    self->stop_sample = ms_to_samples(self->duration_ms);
    self->produced = 0;
    self->delay_deadline = 0;
    /* Without a delay the wait is marked as done here, and create() never arms a deadline. */
    self->delay_done = self->delay_ms == 0;
    self->first_buffer_us = 0;
    GST_OBJECT_UNLOCK(self);
    /* Still 0 while the base class makes its initial do_seek() as part of starting, so seek_hold
       and block=seek do not hold that one. */
    g_atomic_int_set(&self->streaming, 0);
    return TRUE;
}

static gboolean ap_test_src_is_seekable(GstBaseSrc *src) {
    (void)src;
    return TRUE;
}

/* Turns the segment's times into a range of samples and stores it for create(). A start of 1.5 s
   becomes sample 66150. A start at or past the end is accepted, and the next create() then reports
   end of stream. */
static gboolean ap_test_src_do_seek(GstBaseSrc *src, GstSegment *segment) {
    ApTestSrc *self = AP_TEST_SRC(src);
    guint64 end = ms_to_samples(self->duration_ms);
    guint64 start;
    if (segment->rate < 0.0) return FALSE;
    start = gst_util_uint64_scale(segment->start, AP_TEST_RATE, GST_SECOND);
    if (GST_CLOCK_TIME_IS_VALID(segment->stop)) {
        /* The stop is rounded up so that a sample that begins before it is still played, and then
           limited to the configured duration. A segment without a stop runs to that duration. */
        guint64 stop = gst_util_uint64_scale_ceil(segment->stop, AP_TEST_RATE, GST_SECOND);
        if (stop < end) end = stop;
    }
    /* Stream time equals the segment's start, so the reported position is the position in the
       media. */
    segment->time = segment->start;
    segment->position = segment->start;
    /* A held seek: one made after streaming began waits here, with the pipeline flushed and
     * its preroll lost, before it takes effect. */
    if (self->seek_hold_ms > 0 && g_atomic_int_get(&self->streaming) != 0)
        g_usleep((gulong)(self->seek_hold_ms * 1000));
    if ((self->block & AP_TEST_BLOCK_SEEK) != 0 && g_atomic_int_get(&self->streaming) != 0)
        wait_for_release();
    /* Stored after the holds, so the old range stays in place until a held seek is let go. The
       lock is not kept during a hold, which leaves duration queries free to run. */
    GST_OBJECT_LOCK(self);
    self->sample = start;
    self->stop_sample = end;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

/* True for a SEEK with a negative rate; other events are accepted as not reverse without being
   parsed. */
static gboolean is_reverse_seek(GstEvent *event) {
    gdouble rate = 1.0;
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEEK) return FALSE;
    gst_event_parse_seek(event, &rate, NULL, NULL, NULL, NULL, NULL, NULL);
    return rate < 0.0;
}

/* SEEK events arriving on the src pad. */
static gboolean ap_test_src_event(GstBaseSrc *src, GstEvent *event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        /* Logged before the check, so a refused reverse seek still appears in the seek log. */
        record_seek(event, 0);
        if (is_reverse_seek(event)) {
            GST_DEBUG_OBJECT(src, "refusing a reverse seek");
            /* No unref here: the base class keeps ownership of an event passed to this method,
               unlike send_event(). */
            return FALSE;
        }
    }
    return GST_BASE_SRC_CLASS(ap_test_src_parent_class)->event(src, event);
}

/* SEEK events sent to the element itself, which basesrc executes without the pad handler. */
static gboolean ap_test_src_send_event(GstElement *element, GstEvent *event) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        record_seek(event, 0);
        if (is_reverse_seek(event)) {
            /* send_event() owns the event it is given, so the refusal has to drop it. On the other
               path the parent's send_event() takes it over. */
            gst_event_unref(event);
            return FALSE;
        }
    }
    return GST_ELEMENT_CLASS(ap_test_src_parent_class)->send_event(element, event);
}

/* Decides whether and how to answer. The URI's conditions add up: nodur, dur_from and dur_after
   can each refuse, and the query succeeds if none does. */
static gboolean ap_test_src_answer_duration(ApTestSrc *self, GstQuery *query) {
    GstFormat format;
    gboolean answer = TRUE;
    gint count;
    gst_query_parse_duration(query, &format, NULL);
    /* Refused before the counter, so queries in other formats do not bring dur_from any closer. */
    if (format != GST_FORMAT_TIME) {
        GST_DEBUG_OBJECT(self, "refusing a duration query in %s", gst_format_get_name(format));
        return FALSE;
    }

    GST_OBJECT_LOCK(self);
    count = ++self->duration_queries;
    if (self->nodur) answer = FALSE;
    /* With dur_from=3 the first two queries are refused and the third is answered. */
    if (self->dur_from > 0 && count < self->dur_from) answer = FALSE;
    if (self->dur_after_ms >= 0) {
        /* The time runs from the first buffer, not from start(). dur_after=0 therefore means
           refused until a buffer has been made and answered from then on. */
        if (self->first_buffer_us == 0 ||
            g_get_monotonic_time() < self->first_buffer_us + self->dur_after_ms * 1000)
            answer = FALSE;
    }
    GST_OBJECT_UNLOCK(self);

    GST_DEBUG_OBJECT(self, "TIME duration query #%d: %s", count, answer ? "answered" : "refused");
    if (!answer) return FALSE;
    /* Here the query succeeds but carries -1, GStreamer's value for an unknown duration, which
       differs from the refusal above. */
    if (self->unknown_dur)
        gst_query_set_duration(query, GST_FORMAT_TIME, -1);
    else
        gst_query_set_duration(query, GST_FORMAT_TIME,
                               (gint64)samples_to_time(ms_to_samples(self->duration_ms)));
    return TRUE;
}

static gboolean ap_test_src_query(GstBaseSrc *src, GstQuery *query) {
    /* The hold comes before the answer and outside the object lock, so a query that hangs here
       does not stop create() or the accessors from taking that lock. */
    if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION &&
        (AP_TEST_SRC(src)->block & AP_TEST_BLOCK_DURATION) != 0)
        wait_for_release();
    if (GST_QUERY_TYPE(query) == GST_QUERY_DURATION)
        return ap_test_src_answer_duration(AP_TEST_SRC(src), query);
    return GST_BASE_SRC_CLASS(ap_test_src_parent_class)->query(src, query);
}

static gboolean ap_test_src_unlock(GstBaseSrc *src) {
    /* Only the start delay polls this flag; a step held by block= ends through
       ap_test_release_blocks(). */
    g_atomic_int_set(&AP_TEST_SRC(src)->flushing, 1);
    return TRUE;
}

static gboolean ap_test_src_unlock_stop(GstBaseSrc *src) {
    g_atomic_int_set(&AP_TEST_SRC(src)->flushing, 0);
    return TRUE;
}

/* Waits until the start delay has passed; FALSE when interrupted by unlock. */
static gboolean ap_test_src_wait_delay(ApTestSrc *self) {
    if (self->delay_done) return TRUE;
    /* Armed by the first create(), and kept when a flush interrupts the wait. With delay=200 and a
       flush after 50 ms, the next create() waits for what is left of the same 200 ms. */
    if (self->delay_deadline == 0)
        self->delay_deadline = g_get_monotonic_time() + (gint64)self->delay_ms * 1000;
    while (g_get_monotonic_time() < self->delay_deadline) {
        if (g_atomic_int_get(&self->flushing)) return FALSE;
        g_usleep(AP_TEST_DELAY_STEP_US);
    }
    self->delay_done = TRUE;
    return TRUE;
}

/* Writes n stereo frames of a sine at a quarter of full scale, or silence for freq 0. The phase
   comes from the absolute sample number, so the wave continues smoothly from buffer to buffer and
   a given position has the same samples after a seek. */
static void fill_samples(guint8 *data, guint64 first, guint n, guint freq) {
    guint i, c;
    for (i = 0; i < n; i++) {
        gint16 v = 0;
        guint16 u;
        if (freq != 0) {
            double t = (double)(first + i) / (double)AP_TEST_RATE;
            v = (gint16)(8192.0 * sin(2.0 * G_PI * (double)freq * t));
        }
        /* The unsigned copy splits into bytes predictably, low byte first as S16LE asks, whatever
           the host's byte order: -2 is 0xFFFE and is stored as FE FF. */
        u = (guint16)v;
        for (c = 0; c < AP_TEST_CHANNELS; c++) {
            *data++ = (guint8)(u & 0xffu);
            *data++ = (guint8)(u >> 8);
        }
    }
}

/* Makes one buffer per call, in this order: start delay, injected error, end of stream, data.
   Ownership of the buffer passes to the base class through out. */
static GstFlowReturn ap_test_src_create(GstPushSrc *psrc, GstBuffer **out) {
    ApTestSrc *self = AP_TEST_SRC(psrc);
    guint64 first, end, produced;
    guint n;
    GstBuffer *buf;
    GstMapInfo map;

    if (!ap_test_src_wait_delay(self)) return GST_FLOW_FLUSHING;

    /* Takes a consistent copy of the range and the count, so that the samples can be computed
       without holding the lock. */
    GST_OBJECT_LOCK(self);
    first = self->sample;
    end = self->stop_sample;
    produced = self->produced;
    GST_OBJECT_UNLOCK(self);

    /* With error_after=3 three buffers go out and the fourth call fails; 0 fails before any data.
       Since this precedes the end check, a duration of 20 ms (two buffers) with error_after=2 ends
       in an error, not in EOS. Seeks do not reset the count, start() does. */
    if (self->error_after >= 0 && produced >= (guint64)self->error_after) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("aptestsrc: injected error"),
                          ("after %d buffers", (int)self->error_after));
        return GST_FLOW_ERROR;
    }
    if (first >= end) return GST_FLOW_EOS;

    /* The last buffer before the end may be shorter than 441 frames. The check above guarantees
       that end - first is at least 1. */
    n = (guint)MIN((guint64)AP_TEST_SAMPLES_PER_BUFFER, end - first);
    buf = gst_buffer_new_allocate(NULL, (gsize)n * AP_TEST_BYTES_PER_FRAME, NULL);
    if (buf == NULL || !gst_buffer_map(buf, &map, GST_MAP_WRITE)) {
        if (buf != NULL) gst_buffer_unref(buf);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("aptestsrc: no buffer"), (NULL));
        return GST_FLOW_ERROR;
    }
    fill_samples(map.data, first, n, self->freq);
    gst_buffer_unmap(buf, &map);

    GST_BUFFER_PTS(buf) = samples_to_time(first);
    GST_BUFFER_DTS(buf) = GST_CLOCK_TIME_NONE;
    /* The difference of two converted positions makes each buffer end exactly where the next
       begins. Converting n by itself could leave gaps of a nanosecond through rounding. */
    GST_BUFFER_DURATION(buf) = samples_to_time(first + n) - samples_to_time(first);
    GST_BUFFER_OFFSET(buf) = first;
    GST_BUFFER_OFFSET_END(buf) = first + n;
    if (first == 0) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);

    /* From here on a seek counts as made during streaming and can be held in do_seek(). */
    g_atomic_int_set(&self->streaming, 1);
    GST_OBJECT_LOCK(self);
    self->sample = first + n;
    self->produced++;
    /* Set once per start, so a seek does not restart the dur_after period. */
    if (self->first_buffer_us == 0) self->first_buffer_us = g_get_monotonic_time();
    GST_OBJECT_UNLOCK(self);

    *out = buf;
    return GST_FLOW_OK;
}

static GstStateChangeReturn ap_test_src_change_state(GstElement *element,
                                                     GstStateChange transition) {
    ApTestSrc *self = AP_TEST_SRC(element);
    /* The hold comes before the parent's change_state(), so the element is still in its old state
       while it waits, and so is the thread that asked for the change. */
    if ((transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED &&
         (self->block & AP_TEST_BLOCK_PAUSE) != 0) ||
        (transition == GST_STATE_CHANGE_READY_TO_NULL && (self->block & AP_TEST_BLOCK_NULL) != 0))
        wait_for_release();
    return GST_ELEMENT_CLASS(ap_test_src_parent_class)->change_state(element, transition);
}

static void ap_test_src_class_init(ApTestSrcClass *klass) {
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *basesrc_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *pushsrc_class = GST_PUSH_SRC_CLASS(klass);

    gobject_class->finalize = ap_test_src_finalize;
    element_class->send_event = ap_test_src_send_event;
    element_class->change_state = ap_test_src_change_state;
    gst_element_class_add_static_pad_template(element_class, &ap_test_src_template);
    gst_element_class_set_static_metadata(element_class, "apcore test source", "Source/Audio",
                                          "Raw audio for the aptest:// URIs of the tests",
                                          "apcore developers");
    basesrc_class->start = ap_test_src_start;
    basesrc_class->is_seekable = ap_test_src_is_seekable;
    basesrc_class->do_seek = ap_test_src_do_seek;
    basesrc_class->event = ap_test_src_event;
    basesrc_class->query = ap_test_src_query;
    basesrc_class->unlock = ap_test_src_unlock;
    basesrc_class->unlock_stop = ap_test_src_unlock_stop;
    pushsrc_class->create = ap_test_src_create;
}

/* URI handler */

static GstURIType ap_test_src_uri_get_type(GType type) {
    (void)type;
    /* Makes the element a candidate for reading URIs; the protocol list below limits it to aptest. */
    return GST_URI_SRC;
}

static const gchar *const *ap_test_src_uri_get_protocols(GType type) {
    static const gchar *const protocols[] = {"aptest", NULL};
    (void)type;
    return protocols;
}

static gchar *ap_test_src_uri_get_uri(GstURIHandler *handler) {
    ApTestSrc *self = AP_TEST_SRC(handler);
    gchar *uri;
    GST_OBJECT_LOCK(self);
    /* The caller gets its own copy to free, or NULL while no URI has been set. */
    uri = g_strdup(self->uri);
    GST_OBJECT_UNLOCK(self);
    return uri;
}

/* Accepts plain decimal digits up to max and leaves out untouched on failure. */
static gboolean parse_number(const gchar *text, guint64 max, guint64 *out) {
    gchar *end = NULL;
    guint64 v;
    /* The digit check turns away a sign or leading space, which g_ascii_strtoull() would accept;
       "-1" would otherwise wrap to a huge number. */
    if (text == NULL || !g_ascii_isdigit(text[0])) return FALSE;
    v = g_ascii_strtoull(text, &end, 10);
    /* Trailing text such as "12x" is refused. On overflow the conversion returns the largest
       64-bit value, which is above every max used here. */
    if (end == NULL || *end != '\0' || v > max) return FALSE;
    *out = v;
    return TRUE;
}

/* Applies one key=value pair; FALSE for an unknown key or a bad value. */
static gboolean apply_param(ApTestSrc *self, const gchar *key, const gchar *value) {
    guint64 v = 0;
    const guint64 max_ms = G_GUINT64_CONSTANT(1000000000); /* about 11 days */
    if (strcmp(key, "duration") == 0) {
        if (!parse_number(value, max_ms, &v)) return FALSE;
        self->duration_ms = v;
    } else if (strcmp(key, "freq") == 0) {
        /* Half the sample rate is the highest frequency that 44100 Hz can represent, so 22050 is
           the limit. */
        if (!parse_number(value, AP_TEST_RATE / 2, &v)) return FALSE;
        self->freq = (guint)v;
    } else if (strcmp(key, "delay") == 0) {
        if (!parse_number(value, max_ms, &v)) return FALSE;
        self->delay_ms = v;
    } else if (strcmp(key, "error_after") == 0) {
        /* Limited to an int because create() prints it as one in the error's details. */
        if (!parse_number(value, G_MAXINT, &v)) return FALSE;
        self->error_after = (gint64)v;
    } else if (strcmp(key, "nodur") == 0) {
        if (!parse_number(value, 1, &v)) return FALSE;
        self->nodur = v != 0;
    } else if (strcmp(key, "dur_from") == 0) {
        if (!parse_number(value, G_MAXINT, &v)) return FALSE;
        self->dur_from = (gint64)v;
    } else if (strcmp(key, "dur_after") == 0) {
        if (!parse_number(value, max_ms, &v)) return FALSE;
        self->dur_after_ms = (gint64)v;
    } else if (strcmp(key, "seek_hold") == 0) {
        if (!parse_number(value, max_ms, &v)) return FALSE;
        self->seek_hold_ms = v;
    } else if (strcmp(key, "block") == 0) {
        if (strcmp(value, "pause") == 0) {
            /* The bit is added to those already set, so the kinds of block can be combined in one
               mask. */
            self->block |= AP_TEST_BLOCK_PAUSE;
        } else if (strcmp(value, "seek") == 0) {
            self->block |= AP_TEST_BLOCK_SEEK;
        } else if (strcmp(value, "null") == 0) {
            self->block |= AP_TEST_BLOCK_NULL;
        } else if (strcmp(value, "duration") == 0) {
            self->block |= AP_TEST_BLOCK_DURATION;
        } else {
            return FALSE;
        }
    } else if (strcmp(key, "unknown_dur") == 0) {
        if (!parse_number(value, 1, &v)) return FALSE;
        self->unknown_dur = v != 0;
    } else {
        return FALSE;
    }
    return TRUE;
}

static gboolean ap_test_src_uri_set_uri(GstURIHandler *handler, const gchar *uri, GError **error) {
    ApTestSrc *self = AP_TEST_SRC(handler);
    GstUri *parsed;
    GList *keys, *k;
    gboolean ok = TRUE;

    /* In PAUSED or PLAYING the streaming thread reads these settings without a lock, so they must
       not change there. */
    if (GST_STATE(self) > GST_STATE_READY) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                    "aptestsrc: the URI can only be set in NULL or READY");
        return FALSE;
    }
    parsed = uri ? gst_uri_from_string(uri) : NULL;
    /* A NULL uri and one that does not parse both end up here; g_strcmp0() also copes with a URI
       that has no scheme. */
    if (parsed == NULL || g_strcmp0(gst_uri_get_scheme(parsed), "aptest") != 0) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI, "aptestsrc: not an aptest URI: %s",
                    uri ? uri : "(null)");
        if (parsed) gst_uri_unref(parsed);
        return FALSE;
    }

    /* Held over the whole update, so a query does not see half of it. The lock is not recursive,
       so apply_param() must not take it. */
    GST_OBJECT_LOCK(self);
    ap_test_src_set_defaults(self);
    keys = gst_uri_get_query_keys(parsed);
    for (k = keys; k != NULL && ok; k = k->next) {
        const gchar *key = (const gchar *)k->data;
        /* The first bad or unknown key ends the loop, so error is set once at most. */
        if (!apply_param(self, key, gst_uri_get_query_value(parsed, key))) {
            g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI,
                        "aptestsrc: bad parameter '%s' in %s", key, uri);
            ok = FALSE;
        }
    }
    /* Frees the list's links only. The keys belong to parsed, which is therefore released last. */
    g_list_free(keys);
    if (ok) {
        g_free(self->uri);
        self->uri = g_strdup(uri);
        self->stop_sample = ms_to_samples(self->duration_ms);
    } else {
        ap_test_src_set_defaults(self);
    }
    GST_OBJECT_UNLOCK(self);
    gst_uri_unref(parsed);
    return ok;
}

static void ap_test_src_uri_init(gpointer g_iface, gpointer iface_data) {
    GstURIHandlerInterface *iface = (GstURIHandlerInterface *)g_iface;
    (void)iface_data;
    iface->get_type = ap_test_src_uri_get_type;
    iface->get_protocols = ap_test_src_uri_get_protocols;
    iface->get_uri = ap_test_src_uri_get_uri;
    iface->set_uri = ap_test_src_uri_set_uri;
}

/* ------------------------------------------------------------------------------------------ */
/* aptestsink */

typedef struct {
    GstBaseSink parent;
    /* Neither counter is reset by a seek or a state change; they cover the whole life of the sink. */
    guint64 rendered;      /* object lock */
    GstClockTime last_pts; /* object lock */
} ApTestSink;

typedef struct {
    GstBaseSinkClass parent_class;
} ApTestSinkClass;

static GType ap_test_sink_get_type(void);
#define AP_TYPE_TEST_SINK (ap_test_sink_get_type())
#define AP_TEST_SINK(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), AP_TYPE_TEST_SINK, ApTestSink))
#define AP_IS_TEST_SINK(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), AP_TYPE_TEST_SINK))

G_DEFINE_TYPE(ApTestSink, ap_test_sink, GST_TYPE_BASE_SINK)

static GstStaticPadTemplate ap_test_sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

/* Sees events leaving the sink upstream and logs the seeks among them. The event is only borrowed
   from the probe, and returning OK sends it on its way unchanged. */
static GstPadProbeReturn ap_test_sink_upstream_probe(GstPad *pad, GstPadProbeInfo *info,
                                                     gpointer user_data) {
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    (void)pad;
    (void)user_data;
    if (event != NULL && GST_EVENT_TYPE(event) == GST_EVENT_SEEK) record_seek(event, 1);
    return GST_PAD_PROBE_OK;
}

static void ap_test_sink_init(ApTestSink *self) {
    self->rendered = 0;
    /* Means no buffer has been rendered yet; it is also what a buffer without a timestamp leaves
       behind. */
    self->last_pts = GST_CLOCK_TIME_NONE;
    gst_pad_add_probe(GST_BASE_SINK_PAD(self), GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
                      ap_test_sink_upstream_probe, NULL, NULL);
    g_weak_ref_set(&last_sink, self);
}

/* The base class calls this when a buffer is due, not when it prerolls, so a sink that waits in
   PAUSED with its first buffer still counts 0. */
static GstFlowReturn ap_test_sink_render(GstBaseSink *sink, GstBuffer *buffer) {
    ApTestSink *self = AP_TEST_SINK(sink);
    GST_OBJECT_LOCK(self);
    self->rendered++;
    self->last_pts = GST_BUFFER_PTS(buffer);
    GST_OBJECT_UNLOCK(self);
    return GST_FLOW_OK;
}

static void ap_test_sink_class_init(ApTestSinkClass *klass) {
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSinkClass *basesink_class = GST_BASE_SINK_CLASS(klass);

    gst_element_class_add_static_pad_template(element_class, &ap_test_sink_template);
    gst_element_class_set_static_metadata(element_class, "apcore test sink", "Sink",
                                          "Counts rendered buffers for the tests",
                                          "apcore developers");
    basesink_class->render = ap_test_sink_render;
}

/* ------------------------------------------------------------------------------------------ */
/* Registration and lookup */

void ap_test_elements_register(void) {
    static gsize done = 0;
    /* One thread registers while others that arrive meanwhile wait for it to finish; later calls
       skip the block. */
    if (g_once_init_enter(&done)) {
        GST_DEBUG_CATEGORY_INIT(ap_test_debug, "aptest", 0, "apcore test elements");
        /* The source gets a high rank as handler for aptest URIs. Rank NONE keeps the sink out of
           automatic selection, so a test has to ask for it by name. */
        if (!gst_element_register(NULL, "aptestsrc", GST_RANK_PRIMARY, AP_TYPE_TEST_SRC) ||
            !gst_element_register(NULL, "aptestsink", GST_RANK_NONE, AP_TYPE_TEST_SINK))
            g_error("ap_test_elements_register: registration failed (gst_init not called?)");
        g_once_init_leave(&done, 1);
    }
}

/* Returns a new strong reference that the caller must unref, or NULL if no sink exists any more.
   The element cannot go away while the caller holds it. */
GstElement *ap_test_sink_last(void) { return (GstElement *)g_weak_ref_get(&last_sink); }

GstElement *ap_test_src_last(void) { return (GstElement *)g_weak_ref_get(&last_src); }

/* Climbs from an element to its outermost container, normally the pipeline. The result carries a
   reference for the caller to drop; NULL in, or an element without a parent, gives NULL. */
GstElement *ap_test_top_of(GstElement *e) {
    GstObject *top;
    GstObject *parent;
    if (e == NULL) return NULL;
    top = gst_object_get_parent(GST_OBJECT(e));
    if (top == NULL) return NULL;
    while ((parent = gst_object_get_parent(top)) != NULL) {
        /* Each step has already taken a reference to the next parent before it lets go of the
           current one, so just one is held at the end. */
        gst_object_unref(top);
        top = parent;
    }
    return GST_ELEMENT(top);
}

guint64 ap_test_sink_buffers(GstElement *sink) {
    guint64 n;
    /* NULL or an element of another type gives 0, so the result of a lookup can be passed in
       unchecked. */
    if (sink == NULL || !AP_IS_TEST_SINK(sink)) return 0;
    GST_OBJECT_LOCK(sink);
    n = AP_TEST_SINK(sink)->rendered;
    GST_OBJECT_UNLOCK(sink);
    return n;
}

GstClockTime ap_test_sink_last_pts(GstElement *sink) {
    GstClockTime pts;
    if (sink == NULL || !AP_IS_TEST_SINK(sink)) return GST_CLOCK_TIME_NONE;
    GST_OBJECT_LOCK(sink);
    pts = AP_TEST_SINK(sink)->last_pts;
    GST_OBJECT_UNLOCK(sink);
    return pts;
}

int ap_test_src_duration_queries(GstElement *src) {
    int n;
    /* -1 tells a missing or foreign element apart from a source that has not been asked yet, which
       gives 0. */
    if (src == NULL || !AP_IS_TEST_SRC(src)) return -1;
    GST_OBJECT_LOCK(src);
    n = AP_TEST_SRC(src)->duration_queries;
    GST_OBJECT_UNLOCK(src);
    return n;
}
