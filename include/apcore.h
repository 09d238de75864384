/*
 * apcore: a small media player library for embedded Linux, built on GStreamer.
 *
 * LIFECYCLE
 * ---------
 * There is one player per process; no call takes or returns a handle. A host drives it in this
 * order:
 *
 *   1. apInit(callbacks, timeoutSeconds) initialises GStreamer, prints a version banner on standard
 *      output and creates a fresh pipeline. It is called before any other call and once before
 *      each playback: its pipeline serves one apPlay, and an apPlay after an ended playback
 *      without apInit is refused (see ApError).
 *   2. Optionally apSetAudioSink / apSetVedioSink (choose the output elements by GStreamer factory
 *      name), apSetASPropertyBoolean / apSetVSPropertyBoolean (boolean properties on them) and
 *      apSetPBFlags (the pipeline's flags).
 *   3. apPlay(uri, startFraction) starts the playback on a thread of the library's own and waits
 *      until the pipeline has prerolled (the "readiness gate", below).
 *   4. Transport calls and queries while the playback runs: apPause, apIsPlaying, apGetDuration,
 *      apGetPosition, apSeek, apRate.
 *   5. The playback ends by apStop, at end of stream (the library calls onPlaybackEnd and then
 *      stops by itself), or on a pipeline error. The playback thread then prints "Free resources"
 *      and releases the pipeline. The next media begins again at step 1.
 *
 * THE READINESS GATE
 * ------------------
 * apPlay, apStop, apPause, apGetDuration, apGetPosition, apSeek and apRate first wait for the
 * pipeline to be ready (prerolled and not re-prerolling after a flushing seek). They sleep until
 * the pipeline becomes ready (and return at once when it already is), for at most the timeout
 * given to apInit. When the wait times out, the calling thread calls onPlaybackEnd (if one is
 * registered) and the call fails. A wait that can no longer end well ends at once, failing exactly
 * as its timeout would (same result, line and callback): when the playback has ended (its
 * teardown began after an error, apStop or the end of stream) or its start was refused. Between
 * apInit and apPlay a gated call waits its whole timeout, since another thread may still start
 * the playback. With a timeout of 0 or less, or before apInit, every gated call fails at once.
 *
 * The pipeline counts as ready again once GStreamer reports a completed preroll in any of its
 * forms (a PAUSED state, ASYNC_DONE, or PLAYING), so seeks made from several threads at once
 * never leave a playing pipeline behind a closed gate. A live pipeline (RTSP, UDP) gives no
 * preroll while it is paused, so a flushing seek then leaves its gate open.
 *
 * THREADS
 * -------
 * - Host threads call the functions below. Any host thread may call them; the library takes no
 *   lock across a wait and never calls the host while holding one.
 * - One playback thread per apPlay runs a GLib main loop on a private GMainContext, so the host
 *   may run GLib's default main context itself (a GTK or GLib application) without taking over
 *   the library's bus handling.
 * - The calls' GStreamer requests that can block (pause, seek and rate's state change or seek,
 *   the position and duration queries) run on worker threads of the library while the host's
 *   thread waits for them at most the bound its function gives; an idle worker ends after 5 s.
 *   The bounds below are promises: when GStreamer has not answered within them (a source that
 *   does not answer holding the pipeline's locks), the call fails as its timeout would, and the
 *   request goes on inside GStreamer on the worker, its result ignored.
 * - onPlaybackEnd runs on the thread that met the condition: on the playback thread at end of
 *   stream, or on the host thread whose gated call timed out. At end of stream the library stops
 *   the playback right after the callback returns, so the callback must not call apStop, apPlay
 *   or apInit. It may call apIsPlaying, apGetAVDiff, apGetPosition and apGetDuration.
 * - The host does not call into a playback concurrently with apStop or with the end of that
 *   playback; the library holds its own reference to the pipeline for each call, so such a call
 *   fails cleanly instead of touching freed memory.
 *
 * OUTPUT
 * ------
 * Failures are reported as one line on standard error; progress ("End-Of-Stream reached.",
 * buffering percentages, "Free resources") goes to standard output. Results are plain ints and
 * doubles, documented per function. A host may route these lines to a log function of its own,
 * or silence them, with apSetLog (below); by default they are printed as described.
 *
 * EXAMPLES
 * --------
 * examples/ in the source tree holds small complete hosts to copy from, each built against the
 * library and run by the test suite: a minimal host, a set-top box host (events, the log in the
 * host's log, volume, tracks, subtitles, seeks, a snapshot), a host with its own X window and
 * render rectangle, and a Python host through ctypes. README.md, "Using it from a host", has the
 * habits every host needs.
 *
 * ABI
 * ---
 * The library's SONAME is libapcore.so.1. The fifteen functions of version 1.0 and ApCallbacks
 * will not change within SONAME 1. Version 1.1 adds the calls and types of the section "ADDITIONS
 * OF VERSION 1.1", and version 1.2 those of the sections "ADDITIONS OF VERSION 1.2" at the end of
 * this header (and enum values and ApEvent fields marked 1.2); later versions only add, and
 * records handed to the host (ApEvent) carry their size so that fields can be added at their end.
 */
#ifndef APCORE_H
#define APCORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(APCORE_BUILDING) && defined(__GNUC__)
#define APCORE_API __attribute__((visibility("default")))
#else
#define APCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's callbacks. apInit copies the record; the host's copy is not referred to later. */
typedef struct ApCallbacks {
    /* Called with no arguments at end of stream (on the playback thread) and whenever a gated call
     * finds no ready playback within the timeout (on that caller's thread). May be NULL. */
    void (*onPlaybackEnd)(void);
} ApCallbacks;

/* Initialises GStreamer, prints "This program is linked against GStreamer X.Y.Z \n" on standard
 * output and creates a new pipeline for the next playback.
 *   callbacks       copied by value; NULL means no callback.
 *   timeoutSeconds  the gate's timeout in whole seconds; 0 or less makes every gated call fail at
 *                   once. Values beyond about 214 million seconds are clamped.
 * If a previous playback thread is still alive, apInit first ends that playback and waits for its
 * teardown, so apInit right after apStop is safe. It waits at most 3 s: a teardown that has not
 * finished by then (GStreamer 1.22 can hang in the change to NULL for good; see
 * docs/reliability.md) is left behind. apInit then prints "The previous playback did not end
 * within 3 s; it was left behind (N so far)." on standard error (N counts the playbacks left
 * behind in this process), delivers that playback's AP_EVENT_ABANDONED, its AP_STATE_ENDED and
 * its AP_EVENT_END on the thread that called apInit, and goes on with a fresh pipeline. The old
 * thread and its pipeline are leaked; if GStreamer ever lets the thread go, it releases only its
 * own pipeline and prints and tells nothing more. Any output elements chosen before are dropped:
 * choose them again after each apInit. On failure prints "Playbin2 could not be created." on
 * standard error; the previously stored callback then stays in force.
 * Thread: a host thread. Called on the playback thread (from onPlaybackEnd at end of stream) it
 * prints "apInit may not be called on the playback thread." and changes nothing. Blocks only
 * while a previous playback ends, at most 3 s. */
APCORE_API void apInit(const ApCallbacks *callbacks, int timeoutSeconds);

/* Starts playing uri (copied; the host may free it on return) at startFraction of the duration
 * (negative becomes 0; NaN or a media without a known duration starts at the beginning).
 * Returns 1 when the pipeline became ready within the timeout (also when a short stream has
 * already played to its end by then), and then a start seek has already taken effect: the
 * first query sees the start position. A source that answers its duration only once it plays
 * (RTSP on demand: rtspsrc sets up its session after the first preroll) gets its start seek when
 * it reaches PLAYING, and apPlay returns once that seek has prerolled (about 2 s later with
 * rtspsrc's jitter-buffer latency); a fraction of 0 starts it at once. An RTSP stream whose
 * duration is still unknown then (a live mount) starts where it is; any other stream whose
 * duration is unknown at its first preroll (a radio stream, a pipe) starts where it is at once.
 * Returns 0 when it did not become ready (onPlaybackEnd
 * has been called; the playback goes on starting and later calls may still succeed), at once
 * when the start was refused or failed before the first preroll; -1 when uri
 * is NULL ("The file name is NULL.") or a playback thread is still alive ("A playback is already
 * running."), and then nothing was started.
 * The first http, https, icy or icyx uri of a process that has loaded no libsoup yet loads
 * libsoup 2.4 (where installed) for GStreamer's HTTP elements, instead of the libsoup 3 they
 * would load (libsoup 3.2 crashes a host that zaps between HTTP channels); a host that uses
 * libsoup 3 itself loads it before.
 * Thread: a host thread. Blocks up to the timeout. */
APCORE_API int apPlay(const char *uri, double startFraction);

/* Stops the running playback: returns 0 once its main loop was told to quit (the teardown then
 * runs on the playback thread and prints "Free resources"); -1 with "Stop error." when no ready
 * playback was found within the timeout (onPlaybackEnd has been called).
 * Thread: a host thread. Blocks up to the timeout; does not wait for the teardown. */
APCORE_API int apStop(void);

/* play == 0 pauses, any other value resumes. Returns 0 and records the request (see apIsPlaying):
 * when a network stream has to buffer, the library pauses it (never a live stream) and, once
 * the buffer is full, resumes it unless the host's last request during this playback was a
 * pause (apPlay itself asks to play). A state change that the pipeline is still carrying out
 * (its move on to PLAYING after a preroll, say) is let finish first, for at most the timeout,
 * since GStreamer 1.22 can drop a request made in the middle of one; not while the library
 * holds the pipeline paused for buffering.
 * Failures:
 * -1 with "Pause error." when the gate fails or GStreamer refuses the state change, and then the
 * recorded request is unchanged. When GStreamer has not carried the request out within the
 * timeout (the change still in progress and the requested one together), the call fails as the
 * gate's timeout does: "Pause error.", onPlaybackEnd, -1, the recorded request unchanged; the
 * change goes on inside GStreamer and may still take effect later.
 * Thread: a host thread. Blocks up to twice the timeout (the gate, then the state change). */
APCORE_API int apPause(int play);

/* Returns the host's last successful pause/resume request: 1 after a resume, 0 after a pause, 0
 * before any. It is not the pipeline's state and carries over from one playback to the next.
 * Thread: any. Never blocks. */
APCORE_API int apIsPlaying(void);

/* The media's duration in seconds; -1.0 with "Query duration error." when the gate fails; 0.0 when
 * the pipeline gave no answer within the timeout (retried every 100 ms); -0.000000001 when the
 * pipeline answers "unknown" (for example piped input). A query that GStreamer has not answered
 * within what is left of the timeout gives 0.0 as well.
 * Thread: a host thread, or onPlaybackEnd. Blocks up to twice the timeout (the gate, then the
 * queries). */
APCORE_API double apGetDuration(void);

/* The playback position in seconds; results as for apGetDuration, with "Query position error.".
 * Thread: a host thread, or onPlaybackEnd. Blocks up to twice the timeout. */
APCORE_API double apGetPosition(void);

/* Always 0. Thread: any. Never blocks. */
APCORE_API int64_t apGetAVDiff(void);

/* Seeks to seconds from the start of the media (flushing; to the key unit at or before it, or
 * exactly, as apSetSeekMode chose) and plays on
 * at rate 1.0 to the end of the media, also after a reverse apRate. A position below 0 or beyond the duration becomes 0; NaN becomes 0. Returns 0 when
 * GStreamer accepted the seek; -1 with "Seek error." when the gate failed or the seek was refused.
 * The gate, the duration query and the seek share three timeouts: a seek that GStreamer has not
 * answered when they are over (a source that does not answer) fails as the gate's timeout does:
 * "Seek error.", onPlaybackEnd, -1; the seek goes on inside GStreamer and may still land later.
 * Thread: a host thread. Blocks up to three times the timeout. */
APCORE_API int apSeek(double seconds);

/* Plays on from the current position at rate (above 0 forward, below 0 in reverse down to the
 * start). Returns 0 when GStreamer accepted the seek; -1 with "Rate error." when rate is 0, NaN or
 * infinite, when a gate failed, or when the media refuses the rate (WAV refuses any reverse rate).
 * The position is read first (with its own gate and "Query position error." on failure).
 * The position query, the gate and the seek share three timeouts, as apSeek's do: a seek not
 * answered by then fails with "Rate error.", onPlaybackEnd and -1.
 * Thread: a host thread. Blocks up to three times the timeout. */
APCORE_API int apRate(double rate);

/* Chooses the audio output element for the next apPlay, made from the GStreamer factory
 * factoryName and named after it. Returns 0; -1 with "The audio output element(NAME) could not
 * be created." when the factory made none, and then no audio element is chosen (the pipeline
 * picks its own); -1 with "The audio output element name is NULL." for a NULL factoryName, and
 * then the earlier choice stays. The choice is for one playback: apInit drops it, so choose the
 * outputs again after each apInit.
 * An element that does not synchronise to the clock plays the media as fast as it can be read:
 * a fakesink (the usual output of a headless host or a test) has its "sync" property FALSE by
 * default, and a 20 s clip then plays to its end in a fraction of a second. Set it with
 * apSetASPropertyBoolean("sync", 1) (apSetVSPropertyBoolean for a video fakesink) to play in
 * real time; the sinks of real devices synchronise by default.
 * Thread: a host thread, after apInit and before apPlay. Never blocks. */
APCORE_API int apSetAudioSink(const char *factoryName);

/* The same for the video output element ("The video output element(NAME) could not be
 * created.", "The video output element name is NULL."), also dropped by apInit. A video fakesink
 * without "sync" (FALSE by default) takes each frame as soon as it is decoded, as above: set
 * apSetVSPropertyBoolean("sync", 1) for frames on time (and for a media without sound, or with
 * its sound in a fakesink without "sync" too, a playback in real time). */
APCORE_API int apSetVedioSink(const char *factoryName);

/* Sets the boolean property name of the chosen audio output element (value 0 is FALSE, any other
 * TRUE), before or during the playback. Returns 0; -1 with "Please set up audio\video-sink." when
 * no audio element is chosen, with "The audio output element has no writable boolean property
 * 'NAME'." when it has none of that name, and with "The audio output element property name is
 * NULL." for a NULL name. Thread: a host thread. Never blocks. */
APCORE_API int apSetASPropertyBoolean(const char *name, int value);

/* The same for the chosen video output element (the lines say "video"). */
APCORE_API int apSetVSPropertyBoolean(const char *name, int value);

/* Sets the pipeline's "flags" (video 0x1, audio 0x2, text 0x4, vis 0x8, soft-volume 0x10, ...).
 * apInit's pipeline starts with GStreamer's defaults less soft-volume (0x607 on GStreamer 1.22),
 * since GStreamer 1.22 leaks a volume element with every pipeline that uses soft-volume.
 * Returns 0; -1 with "Playbin2 could not be created." when there is no pipeline (before apInit or
 * after the playback that used it), or with "The pipeline flags 0xN name undefined bits." for
 * bits that are not flags, and then the flags are unchanged.
 * Set the flags before apPlay: a change during a playback goes to the running pipeline as it is,
 * and GStreamer 1.22's playbin can deadlock on it (measured: flags 0x0 while playing a file with
 * sound and pictures hangs that playback, and so can dropping the video flag followed by a seek;
 * a program of GStreamer's own calls hangs the same way).
 * Thread: a host thread, after apInit. Never blocks (but see the change during a playback). */
APCORE_API int apSetPBFlags(int flags);

/* ============================================================================================
 * ADDITIONS OF VERSION 1.1
 * ============================================================================================
 * The calls below were added in version 1.1 of the library (SONAME still libapcore.so.1); the
 * fifteen calls above keep their behaviour, results and lines exactly. A host that must run on a
 * 1.0 library looks them up with dlsym. Unless a call says otherwise, the additions print nothing.
 */

/* The version of the additions: AP_VERSION_MAJOR * 10000 + AP_VERSION_MINOR * 100 + patch, as the
 * library that is loaded answers it (10100 for 1.1.0, 10200 for 1.2.0). Thread: any. Never blocks. */
#define AP_VERSION_MAJOR 1
#define AP_VERSION_MINOR 2
APCORE_API int apGetVersion(void);

/* ---- Events, errors and what is playing -------------------------------------------------- */
/* EVENTS
 * ------
 * A host registers one event callback (apSetEventCallback) and hears what happens to each
 * playback: its state, buffering, errors, the end and why, tags, the duration, seeks that
 * landed, track changes. Every event of a playback comes on that playback's thread (the one
 * apPlay started), in order; no lock of the library is held while the callback runs. A
 * playback's events begin with AP_EVENT_STATE (starting) and end with AP_EVENT_STATE (ended)
 * followed by exactly one AP_EVENT_END, its last event: at end of stream, after an error, after
 * apStop or an apInit that ended it, and also when its start was refused. A gate's timeout is no
 * end: apPlay (or the gated call) fails and onPlaybackEnd is called as before, but no END comes
 * and the state stays starting (or buffering) while the playback goes on starting; the END
 * comes when it does end. A playback whose teardown apInit left behind (see apInit) gets
 * AP_EVENT_ABANDONED, then its ENDED state and its END, on the thread that called apInit: the
 * one exception to the rule of the playback's own thread. Which GStreamer message makes which
 * event, and what each error category was measured on, is in docs/events.md.
 *
 * From inside the callback a host may call the pull calls below (apGetState,
 * apGetBufferingPercent, apGetLastError, apGetMediaInfo), apIsPlaying, apGetAVDiff,
 * apGetPosition and apGetDuration (they ask the pipeline and may wait up to their timeouts),
 * the volume, mute and track queries (apGetVolume, apGetMute, apGetTrackCount, apGetTrackInfo,
 * apGetCurrentTrack: a host answering AP_EVENT_TRACKS reads the list there), apSetEventCallback
 * and apSetLog. It must not call apStop, apPause, apSeek or apRate (they
 * change the playback from the thread that runs it), nor apInit (refused on the playback thread:
 * it prints "apInit may not be called on the playback thread." and changes nothing) nor apPlay
 * (it fails with "A playback is already running."). The callback should return quickly: the
 * playback's bus waits for it.
 *
 * The pull calls answer from a record that the playback thread keeps, so they never block on
 * the pipeline, may be called from any thread at any time (before apInit too), and still answer
 * for the last playback after it has ended, until the next apPlay (apInit sets the state to
 * idle and keeps the rest).
 */

/* The state of the playback as a host shows it. */
typedef enum ApState {
    AP_STATE_IDLE = 0,       /* no playback: before the first apPlay, or apInit since the last */
    AP_STATE_STARTING = 1,   /* apPlay has started it; not prerolled yet */
    AP_STATE_PLAYING = 2,
    AP_STATE_PAUSED = 3,     /* paused by the host (stays so through a full buffer) */
    AP_STATE_BUFFERING = 4,  /* held by the library until its buffer is full */
    AP_STATE_ENDED = 5       /* the playback is over (its END event follows, as its last) */
} ApState;

/* What an event reports. Values are never reused; new kinds may be added: ignore unknown ones. */
typedef enum ApEventKind {
    AP_EVENT_STATE = 1,      /* state: the new ApState (only changes are told) */
    AP_EVENT_BUFFERING = 2,  /* percent: 0 to 100 (a round rises to 100; see docs/events.md) */
    AP_EVENT_ERROR = 3,      /* error: what went wrong (the END event follows when it ends the playback) */
    AP_EVENT_END = 4,        /* endReason, and error when endReason is AP_END_ERROR; the last event of a playback */
    AP_EVENT_TAGS = 5,       /* the media information changed: read it with apGetMediaInfo (1.2: changed names it) */
    AP_EVENT_DURATION = 6,   /* seconds: the duration became known or changed */
    AP_EVENT_SEEK_DONE = 7,  /* seconds: the position where a seek (apSeek, apRate) landed */
    AP_EVENT_TRACKS = 8,     /* the track list changed: read it with the track calls */
    AP_EVENT_CURRENT_TRACK = 9,  /* 1.2: trackType, track: the current track of a type changed */
    AP_EVENT_ABANDONED = 10  /* 1.2: abandoned: apInit left this playback's hung teardown behind */
} ApEventKind;

/* Why a playback ended. */
typedef enum ApEndReason {
    AP_END_EOS = 1,       /* the end of the stream */
    AP_END_ERROR = 2,     /* an error (event->error says which); also a refused start */
    AP_END_STOPPED = 3    /* apStop, or apInit ending a playback still running */
} ApEndReason;

/* What a host can do about an error. */
typedef enum ApErrorCategory {
    AP_ERROR_NONE = 0,
    AP_ERROR_NOT_FOUND = 1,              /* no such file, HTTP 404 and the like */
    AP_ERROR_NETWORK_REFUSED = 2,        /* connection refused */
    AP_ERROR_NETWORK_UNRESOLVABLE = 3,   /* host name cannot be resolved */
    AP_ERROR_NETWORK_RESET = 4,          /* connection lost or reset by the server */
    AP_ERROR_NETWORK_TIMEOUT = 5,        /* the server stopped answering */
    AP_ERROR_SECURITY_CERTIFICATE = 6,   /* TLS certificate refused */
    AP_ERROR_FORMAT_NO_DECODER = 7,      /* missing plug-in (ApError.missing names it) */
    AP_ERROR_DAMAGED_MEDIA = 8,          /* the media cannot be demuxed or decoded */
    AP_ERROR_OUTPUT_DEVICE = 9,          /* an output cannot open or use its device */
    AP_ERROR_OTHER = 10,
    /* Version 1.2 */
    AP_ERROR_PLAYER = 11,                /* the player process died or stopped answering */
    AP_ERROR_NOT_PERMITTED = 12,         /* HTTP 401, 403, 407: the server refused this client */
    AP_ERROR_SERVER = 13                 /* HTTP 5xx: the server failed */
} ApErrorCategory;

/* An error as GStreamer reported it, with the library's category. The strings are UTF-8 and
 * never NULL ("" when GStreamer gave none); they live as long as the event that carries them
 * (copy what you keep). A start refused without any GStreamer error has category
 * AP_ERROR_OTHER, domain "" and the message "The pipeline refused to start.", or, when the
 * pipeline of the last apInit has served a playback already (apPlay again after a playback
 * ended, with no apInit between), "The pipeline was used by the playback before: call apInit
 * before each apPlay." (the line printed is "Unable to set the pipeline to the playing state."
 * in both cases). */
typedef struct ApError {
    int category;          /* ApErrorCategory */
    const char *domain;    /* GStreamer's GError domain, e.g. "gst-resource-error-quark" */
    int code;              /* the GError code in that domain */
    const char *message;   /* GStreamer's message */
    const char *debug;     /* GStreamer's debugging text */
    const char *source;    /* the name of the element that reported it */
    const char *missing;   /* AP_ERROR_FORMAT_NO_DECODER: GStreamer's description of the missing plug-in */
} ApError;

/* One event. size is sizeof(ApEvent) of the library that made it: fields may be added at the
 * end in later versions, so a host reads a field only if it lies within size. Fields that do not
 * belong to the kind are 0 (error NULL). The record and what it points to live until the
 * callback returns. */
typedef struct ApEvent {
    uint32_t size;
    int kind;              /* ApEventKind */
    uint64_t playback;     /* the playback's number: 1 for the first apPlay of the process, counting up */
    int state;             /* AP_EVENT_STATE */
    int percent;           /* AP_EVENT_BUFFERING */
    int endReason;         /* AP_EVENT_END: ApEndReason */
    double seconds;        /* AP_EVENT_DURATION, AP_EVENT_SEEK_DONE */
    const ApError *error;  /* AP_EVENT_ERROR, and AP_EVENT_END with AP_END_ERROR; otherwise NULL */
    /* Added in 1.2 (see "ADDITIONS OF VERSION 1.2: what plays"); read them only within size. */
    int trackType;         /* AP_EVENT_CURRENT_TRACK: the ApTrackType whose current track changed */
    int track;             /* AP_EVENT_CURRENT_TRACK: its current track now (-1: none) */
    const char *const *changed;  /* AP_EVENT_TAGS: the names of apGetMediaInfo whose values
                                  * changed, NULL-terminated; otherwise NULL */
    uint64_t abandoned;    /* AP_EVENT_ABANDONED: playbacks abandoned in this process so far, this
                            * one included */
} ApEvent;

typedef void (*ApEventCallback)(const ApEvent *event, void *user);

/* Registers the host's event callback and its user pointer, replacing the one before; NULL
 * unregisters (user is then ignored). The registration lasts across playbacks and apInit.
 * Returns 0.
 * When it returns, the callback it replaced is no longer running on any other thread and will
 * not be called again; called from inside the callback itself it returns at once (the running
 * callback finishes on its own thread), and the new one gets the next event.
 * Thread: any, also the event callback. Blocks only while another thread runs the callback it
 * replaces. */
APCORE_API int apSetEventCallback(ApEventCallback callback, void *user);

/* The state of the current (or last) playback: an ApState. AP_STATE_IDLE before the first
 * apPlay and after apInit. Thread: any, also the event callback. Never blocks. */
APCORE_API int apGetState(void);

/* The buffering percentage of the current playback, 0 to 100: the last AP_EVENT_BUFFERING's;
 * 100 when it is not buffering, before apInit, and once a playback has ended.
 * Thread: any. Never blocks. */
APCORE_API int apGetBufferingPercent(void);

/* The last error of the current (or last) playback: returns its ApErrorCategory (AP_ERROR_NONE
 * when there was none, before apInit, and from apPlay until an error), and copies GStreamer's
 * message into text as apGetMediaInfo does (text may be NULL or size 0: then nothing is
 * copied). The record is kept until the next apPlay. Thread: any. Never blocks. */
APCORE_API int apGetLastError(char *text, size_t size);

/* The media information called name, as UTF-8 text, into buffer (size bytes, NUL included).
 * Names: "title", "artist", "album", "genre", "stream-title" (a radio stream's current title),
 * "container", "audio-codec", "video-codec", "bitrate" (bits per second), "width", "height",
 * "framerate" (frames per second); since 1.2 also "seekable", "seek-start", "seek-end", "live",
 * "buffered-seconds", "frames-rendered", "frames-dropped", "audio-bitrate", "video-bitrate" and
 * "variant-bitrate" (see "ADDITIONS OF VERSION 1.2: what plays" for each one's source; 1.2 also
 * makes "bitrate" the sum of the current streams' bitrates, and the codecs those of the current
 * streams). Returns the length of the whole value, as snprintf does (a
 * result of size or more means it was cut to the buffer, at a character boundary); -1 for an
 * unknown name, a NULL name, a NULL buffer or size 0 (nothing written); -2 when the value is not
 * known (buffer then holds ""). The values come from the playback's tags (GStreamer's title,
 * artist, album, genre, container-format, audio-codec, video-codec, bitrate or nominal-bitrate;
 * the newest value of a tag wins, except where 1.2 reads a value from the current stream's own
 * tags) and, for width, height and framerate, from the caps of the
 * current video stream. "stream-title" is the title while the stream carries ICY metadata (an
 * Internet radio: its StreamTitle), otherwise not known. Any byte that is not valid UTF-8 comes
 * out as U+FFFD (GStreamer itself keeps such strings out of its tags: id3demux, for one, drops a
 * frame that is not valid in its encodings). Names are case-sensitive.
 * Thread: any, also the event callback. Never blocks. Before apInit every name known here
 * answers -2; after a playback has ended its values stay until the next apPlay. */
APCORE_API int apGetMediaInfo(const char *name, char *buffer, size_t size);

/* ---- The library's lines in the host's log ----------------------------------------------- */
/* Where the library's own lines go: every line this header documents (the banner, progress,
 * failures), each as one print. */
typedef enum ApLogMode {
    AP_LOG_STANDARD = 0,   /* standard output and error, byte for byte as documented (the default) */
    AP_LOG_SILENT = 1,     /* nowhere */
    AP_LOG_CALLBACK = 2    /* to the host's log callback */
} ApLogMode;

/* The stream a line would have gone to. */
#define AP_LOG_STDOUT 1
#define AP_LOG_STDERR 2

/* text is exactly what would have been printed by one print (its own "\n" or "\r" included;
 * "Buffering ( 42% percent done)\r" is one print, its "\n" at 100 % another). It is valid only
 * during the call. The callback runs on the thread that prints: a host thread (a failed call's
 * line) or the playback thread (progress, GStreamer's errors); it may be called from several
 * threads at once and must not call apStop, apPlay, apInit, apPause, apSeek or apRate. */
typedef void (*ApLogCallback)(int stream, const char *text, void *user);

/* Chooses where the library's lines go, for the whole process, from the next print on. Returns
 * 0; -1 for an unknown mode or AP_LOG_CALLBACK with a NULL callback (and then nothing changes).
 * callback and user are used with AP_LOG_CALLBACK only. When it returns, a log callback it
 * replaced is no longer running on another thread and will not be called again (called from
 * inside the log callback, it returns at once).
 * Thread: any, also the event and log callbacks. Before apInit too. Blocks only while another
 * thread runs the log callback it replaces. */
APCORE_API int apSetLog(int mode, ApLogCallback callback, void *user);

/* ---- Volume, tracks and subtitles -------------------------------------------------------- */
/* VOLUME AND MUTE are settings of the host, not of one playback: they may be set at any time,
 * before apInit too, are kept across apInit and playbacks, and a change reaches the running
 * playback at once. They work on every audio output, through playbin's own volume and mute: an
 * output with a volume of its own (GStreamer's stream-volume interface, such as pulsesink: the
 * sound server's stream volume) gets them; any other (alsasink, fakesink, the automatic choice)
 * is put, when its playback starts, into a bin of the library's own behind a "volume" element,
 * which gets them. That element sits right in front of the output, so a change is heard after
 * the output's own buffer (measured in `make bench`: as fast as a bare playbin's soft volume).
 * Playbin's "audio-sink" property therefore names that bin during a playback; the boolean
 * property calls still reach the chosen element itself. The library never sets playbin's
 * soft-volume flag (see apSetPBFlags). */

/* Sets the volume as a linear factor: 0.0 is silence, 1.0 unchanged, up to 10.0 (playbin's
 * range; values above 1.0 amplify and may clip). Returns 0; -1 for NaN, an infinite value, a
 * negative value or one above 10.0, and then the setting is unchanged (nothing is clamped). The
 * default is 1.0. Thread: any host thread, before or after apInit, also from onPlaybackEnd.
 * Never blocks (a property store on the running pipeline). */
APCORE_API int apSetVolume(double volume);
/* The volume setting (1.0 until apSetVolume changes it), whatever the mute setting.
 * Thread: any. Never blocks. */
APCORE_API double apGetVolume(void);
/* mute != 0 mutes, 0 unmutes; the volume setting is kept. Returns 0. A muted output receives
 * silence (the samples keep flowing, so the position and the clock go on). Kept like the volume.
 * Thread: any host thread. Never blocks. */
APCORE_API int apSetMute(int mute);
/* The mute setting: 1 muted, 0 not (the default). Thread: any. Never blocks. */
APCORE_API int apGetMute(void);

/* TRACKS are those of the running playback: from its first preroll (before apPlay returns; every
 * AP_EVENT_TRACKS comes from then on) until apStop, the end of the stream or a pipeline error. Before that, after it, and
 * before apInit every track call returns -1. Track indices count from 0 within one type, in the
 * order playbin lists the streams (the container's order). None of these calls waits for the
 * gate or prints a line; each holds the pipeline only for a few property reads or stores. */
typedef enum ApTrackType {
    AP_TRACK_AUDIO = 0,
    AP_TRACK_VIDEO = 1,
    AP_TRACK_SUBTITLE = 2
} ApTrackType;

/* How many tracks of type the running playback's media has (0 when it has none of that type);
 * -1 for a type that is not an ApTrackType, or no running playback.
 * Thread: any host thread, onPlaybackEnd or the event callback. Never blocks. */
APCORE_API int apGetTrackCount(int type);
/* One track's language and codec, as UTF-8 text into host buffers (each of its size, NUL
 * included): language is the code GStreamer's tags give, ISO 639-1 where there is one ("en",
 * "de"; a media's "eng" and "deu" arrive so), else ISO 639-2; "" when the media names none or
 * says "und". codec is GStreamer's description ("MPEG-4 AAC", "H.264 (High Profile)"), or, for a
 * stream that carries no codec tag (most subtitle streams), the name of its format ("Timed Text"
 * for plain text, "SubStation Alpha", "DVB subtitles", "Subtitle" for a file that GStreamer's
 * subtitle parser reads); "" when unknown. A NULL
 * buffer or a size of 0 skips that field. A value longer than its buffer is cut at a character
 * boundary. Returns the longer of the two values' whole lengths, as apGetMediaInfo does (a result
 * of a buffer's size or more means that buffer's value may have been cut); -1 for a bad type, an
 * index outside 0 to count - 1, or no running playback, and then the buffers are unchanged.
 * Thread: any host thread, onPlaybackEnd or the event callback. Never blocks. */
APCORE_API int apGetTrackInfo(int type, int index, char *language, size_t languageSize,
                              char *codec, size_t codecSize);
/* The current track of type: its index; -1 when the media has none of that type, for a bad
 * type, or with no running playback. A subtitle track stays current while subtitles are off.
 * Thread: any host thread, onPlaybackEnd or the event callback. Never blocks. */
APCORE_API int apGetCurrentTrack(int type);
/* Makes track index of type current during the running playback, without restarting it: the
 * position, the state (playing or paused) and the other types' tracks stay as they are. A new
 * audio track is heard once what playbin's output queue already holds has played out (about a
 * second of audio on GStreamer 1.22, as with a bare playbin; `make bench` measures it); a new
 * subtitle track shows from its next line. Returns 0 (also when index already was current); -1
 * for a bad type, an index outside 0 to count - 1, or no running playback (before apPlay, after
 * apStop), and then nothing changes. A choice applies to this playback only: the next one starts
 * with its media's first track of each type.
 * Thread: a host thread. Never blocks, but a switch of the subtitle track returns only 200 ms
 * after it was made: GStreamer 1.22's playbin deadlocks on a flushing seek (apSeek, apRate)
 * that reaches it within a few tens of milliseconds of such a switch (a bare playbin as well),
 * so a host that switches and then seeks on one thread is safe; a host must not seek from
 * another thread during that time. */
APCORE_API int apSetCurrentTrack(int type, int index);
/* Subtitles on (on != 0) or off. Between apInit and apPlay it sets the text bit of the pipeline's
 * flags ("text", see apSetPBFlags); on is the default of every apInit's pipeline. During a
 * playback that renders subtitles (the bit was set when it started) it shows or hides them at
 * the renderer (subtitleoverlay's "silent"), within a frame, without touching the flags: a
 * change of the flags there makes GStreamer 1.22's playsink rebuild its text chain, which leaks
 * two pads each time. During a playback started with subtitles off it sets the bit, and
 * GStreamer builds the text chain then (see apSetPBFlags on changes during a playback).
 * Returns 0; -1 when there is no pipeline (before apInit, or after the playback that used it).
 * Thread: a host thread. Never blocks. */
APCORE_API int apSetSubtitles(int on);
/* Whether subtitles are on for the pipeline of the next or the running playback: 1 on, 0 off
 * (the text bit is clear, or the running playback's renderer hides them); -1 when there is no
 * pipeline. Thread: any host thread. Never blocks. */
APCORE_API int apGetSubtitles(void);
/* An external subtitle file (SRT, or any other format GStreamer's subtitle parser reads) for the
 * next apPlay only: a URI ("file:///media/film.srt", "http://...") or a path (made absolute; it
 * becomes a file URI). NULL clears an earlier choice. Returns 0; -1 when a path or a file URI
 * names no regular file, or one that GStreamer's type finders do not take for subtitles (another
 * media file, text of another kind, a subtitle file shorter than the 129 bytes GStreamer 1.22's
 * subtitle type finder needs), and then the earlier choice stays. A URI of another scheme is not
 * read here: if it turns out not to be subtitles, GStreamer may fail the playback with an error
 * (measured with a Matroska file given as subtitles). The next apPlay adds the file's text as one
 * more subtitle track (after the media's own) and uses the choice up: the playback after that has
 * none unless the host chooses again. Thread: any host thread, before or after apInit (a local
 * file is read here: its first 4 KiB). */
APCORE_API int apSetSubtitleFile(const char *uri);

/* ---- Seek mode and snapshots ------------------------------------------------------------- */
/* How apSeek seeks. */
typedef enum ApSeekMode {
    AP_SEEK_KEY_UNIT = 0,   /* to the key unit at or before the target (the default) */
    AP_SEEK_EXACT = 1       /* exactly to the target (decodes from the key unit before it) */
} ApSeekMode;

/* Chooses how apSeek seeks, from the next apSeek on, in this playback and every later one.
 *   AP_SEEK_KEY_UNIT  the default: the playback goes on from the key unit (in video, the key
 *                     frame) at or before the target, at most one key interval before it; the
 *                     quickest seek. Audio formats land on the target or just before it (Ogg
 *                     Vorbis on the page before it). GStreamer's MPEG-TS demuxer cannot land a
 *                     key-unit seek (it lands about 2.5 s early), so in MPEG-TS the seek is exact.
 *   AP_SEEK_EXACT     the playback goes on from the target itself (within one frame): the media
 *                     is decoded from the key unit before the target, which costs up to a key
 *                     interval of decoding (docs/formats.md has the figures per format).
 * The mode is the process's setting, not the pipeline's: it holds across apStop and apInit until
 * it is set again. apRate and apPlay's start seek do not depend on it (they land exactly where the
 * demuxer can). Returns 0; -1 for any other mode, and then the mode is unchanged. Prints nothing.
 * Thread: any, also before apInit, after apStop and from the callbacks. Never blocks. */
APCORE_API int apSetSeekMode(int mode);
/* The current seek mode: AP_SEEK_KEY_UNIT until apSetSeekMode chose another. Thread: any. Never
 * blocks. */
APCORE_API int apGetSeekMode(void);

/* The frame on show as a PNG file at path (created or truncated; 8-bit RGB at the video's own
 * size, as GStreamer's PNG encoder, pngenc of gst-plugins-good, writes it). The frame is the last
 * one the video output received: paused, the frame of the paused position; playing, the frame on
 * show at the moment of the call (within one frame of the position). Returns 0; -1 when there is
 * no frame to take (before apInit, between apInit and the first preroll of apPlay, media with no
 * video, after apStop or the end of the playback), when the conversion fails, for a NULL or empty
 * path, or when the file cannot be created or fully written (a missing folder, a folder, a full
 * disk; a file that could be created is then left as far as it was written). Prints nothing.
 * Thread: any host thread, also onPlaybackEnd and the event callback. Never waits for the gate;
 * blocks while one frame is converted (milliseconds; at most 5 s). */
APCORE_API int apSnapshotToFile(const char *path);
/* The same PNG into the host's buffer of size bytes. Returns 0 with *length the PNG's size; 1
 * when it does not fit, and then nothing is written to buffer and *length is the size it needs
 * (buffer may be NULL with size 0 to ask for the size; while playing, the next frame's PNG may be
 * a little larger: offer some more); -1 as apSnapshotToFile, for a NULL length, or a NULL buffer
 * with a size above 0, and then *length is not written. Thread and blocking as apSnapshotToFile. */
APCORE_API int apSnapshotToBuffer(void *buffer, size_t size, size_t *length);

/* ---- The host's own window --------------------------------------------------------------- */
/* The X11 window (its XID) that the video is drawn into, for the current playback and the next
 * ones: it stays in force across apInit and playbacks until it is changed. The video sink (an X
 * sink: ximagesink, xvimagesink, or the automatic video output when it picks one) draws into it
 * instead of opening a top-level window of its own; windowId 0 gives the sink its own window
 * again (the default). The window is asked for on the display of DISPLAY, the one the X sinks
 * open, over a short connection of the library's own; the library calls Xlib (libX11.so.6,
 * loaded then) and GStreamer's video library at run time.
 * Returns 0; -1, and then the window in force is unchanged, when windowId is no window of that
 * display (an id that never existed, one destroyed already, a pixmap, an id above 32 bits), when
 * the display cannot be opened, when Xlib or the video library is missing, or when a render
 * rectangle is set and its child window cannot be made.
 * A window that goes while the video is in it (the host destroys it during the playback) does not
 * end the host: before it hands over the first window the library installs an X error handler
 * (XSetErrorHandler, once per process) that ignores the X errors about the windows handed over
 * (and the graphics-context errors that follow them on the same connection) and passes every
 * other error on to the handler that was in place before (Xlib's default one ends the process).
 * The host then sees none of the errors about those windows, on its own connection either; a
 * handler the host installs later replaces the library's. The playback goes on to its end with
 * its video going nowhere.
 * Thread: a host thread, before apInit or at any time after; also the event callback. Never waits
 * for the gate; blocks for one round trip to the X server. */
APCORE_API int apSetWindow(uint64_t windowId);
/* The rectangle of the host's window that the video is drawn into, in pixels from its top left
 * corner (x and y may be negative; the rest is cut off by the window); width and height -1 (the
 * default) for the whole window. It applies to a window given with apSetWindow, now (also during
 * a playback) and for later windows, and stays in force across apInit. The library makes it a
 * child window of its own inside the host's window (black until the first frame), since
 * GStreamer 1.22's ximagesink has no render rectangle; the host's window keeps its own pixels
 * around it. The sink draws into that rectangle as into a whole window: xvimagesink scales the
 * frame to it, ximagesink cannot scale and shows the frame at its own size, centred, with black
 * around it or cut at the edges. Without a host window (window id 0) the rectangle waits for one.
 * Returns 0; -1 for a width or height of 0 or below other than both -1, a width or height above
 * 65535 or an x or y outside -32768..32767 (what X can place), when the video library is
 * missing, or when the child window cannot be made (the host's window is gone), and then the
 * rectangle in force is unchanged. Thread and blocking as apSetWindow. */
APCORE_API int apSetRenderRectangle(int x, int y, int width, int height);
/* Draws the last frame again into the host's window (or the sink's own), for a host whose window
 * was uncovered or cleared while the playback is paused (the X sinks redraw by themselves while
 * it plays). Returns 0 once the sink was asked to redraw; -1 when there is no playback that has
 * prerolled (before apInit, between apInit and apPlay, after apStop or the end of the playback)
 * or the video library is missing. A playback without a video sink that can redraw (audio only,
 * fakesink) returns 0 and draws nothing. Thread: any host thread, also the event callback. Never
 * waits for the gate; does not block. */
APCORE_API int apExpose(void);

/* ============================================================================================
 * ADDITIONS OF VERSION 1.2: configuration
 * ============================================================================================
 * Output element properties of any type, and the settings of the network sources. Look them up
 * with dlsym on a library older than 1.2. docs/network.md describes the network options and
 * which source of which GStreamer version each one reaches.
 */

/* Sets the property name of the chosen audio output element from its text form, parsed as
 * GStreamer parses a property's value in a pipeline description (gst_value_deserialize with the
 * property's own type): strings ("hw:1"), numbers ("200000"; integers in decimal or 0x
 * hexadecimal), booleans ("true", "1"), enums and flags by nick or name ("flush+accurate"), caps. Same time and lifetime as apSetASPropertyBoolean: before or during
 * the playback, on the element that apSetAudioSink chose. Returns 0; -1, and then the element is
 * unchanged, with one line on standard error:
 *   "The audio output element property name is NULL." / "... property value is NULL."
 *   "Please set up audio\video-sink."  (no audio element is chosen)
 *   "The audio output element has no writable property 'NAME'."
 *   "The audio output element property 'NAME' cannot take the value 'VALUE'."  (the text does
 *   not parse as the property's type, or lies outside the property's range)
 * Thread: a host thread. Never blocks. */
APCORE_API int apSetASProperty(const char *name, const char *value);

/* The same for the chosen video output element (the lines say "video"). */
APCORE_API int apSetVSProperty(const char *name, const char *value);

/* Sets one network option for the playbacks that follow (also the one that runs: a source made
 * from now on takes it, such as the next HLS or DASH fragment's). Options are the process's
 * settings: they hold across apStop and apInit until they are set again; value "" gives an
 * option back its default (for "header": clears every header set).
 *   "user-agent"       the User-Agent of HTTP requests (HTTP, Icecast, HLS and DASH, RTSP).
 *   "header"           "Name: value": one more HTTP request header (an IPTV service's token);
 *                      a later header of the same name (in any case) replaces the earlier one.
 *   "proxy"            an HTTP proxy, "http://host:port" (RTSP only when tunnelled over HTTP,
 *                      rtsph:// and rtspsh:// URIs).
 *   "tls-ca-file"      a PEM file of the certificate authorities that HTTPS servers (and RTSPS)
 *                      are checked against, instead of the system's; it must hold at least one
 *                      certificate when it is set.
 *   "timeout"          seconds, 0 to 3600 (0: none), that a source waits for a server.
 *   "max-bitrate"      bits per second, the highest variant that HLS and DASH may choose
 *                      (0, the default: no cap). HLS and DASH adapt to the bandwidth they
 *                      measure, up to this cap.
 *   "buffer-duration"  milliseconds of a network stream that the pipeline buffers (the
 *                      pipeline's "buffer-duration"); "" for GStreamer's default.
 *   "buffer-size"      bytes that the pipeline buffers (its "buffer-size").
 * HTTP sources (also Icecast's and the HLS and DASH fragments') take the user agent, headers,
 * proxy, CA file and timeout; RTSP takes the user agent, CA file and timeout (and the proxy when
 * tunnelled over HTTP). What
 * GStreamer's adaptive demuxers fetch outside the pipeline takes none of them: HLS media
 * playlists and key files, live manifests' refreshes.
 * docs/network.md says which element takes which option on GStreamer 1.22 and 1.26.
 * The library leaves the pipeline's "connection-speed" at 0 (until 1.1 it was 56 kb/s, which
 * held every HLS and DASH stream at its lowest variant). A cap applies from the next adaptive
 * stream that starts.
 * Returns 0; -1 with one line on standard error, and then the option is unchanged:
 *   "The network option name is NULL." / "The network option 'NAME' has a NULL value."
 *   "The network option 'NAME' is unknown."
 *   "The network option 'NAME' cannot take this value."  (the value is not printed: a header may
 *   carry a secret; values with line breaks or other control characters are refused)
 * Thread: any host thread, before or after apInit. Never blocks (the check of a tls-ca-file
 * reads the file). */
APCORE_API int apSetNetworkOption(const char *name, const char *value);

/* ============================================================================================
 * ADDITIONS OF VERSION 1.2: the player process
 * ============================================================================================
 * In process mode the pipeline runs in a player process of the library's own (apcore-player,
 * installed in LIBEXECDIR/apcore; found from the library's own location), started by the
 * library as a child of the host and driven over a socket pair; the host then loads no
 * GStreamer at all. Every call behaves as in-process: its results, its lines (printed by the
 * host, on its standard output and error or through apSetLog, before the call returns),
 * onPlaybackEnd (on the calling thread for a gated call that fails; at end of stream on a
 * thread of the library's own in the host, as are the events), volume, window, tracks and
 * snapshots. A host thread's gated wait does not hold the other host threads' calls.
 * The mode is fixed by the first call of the library other than apSetIsolation, apGetVersion
 * and apSetPlayerLimits: AP_ISOLATION_PROCESS when apSetIsolation chose it before, or when
 * APCORE_ISOLATION=process is in the environment then; otherwise AP_ISOLATION_NONE.
 *
 * When the player process dies (any signal, any exit) or does not answer a call within the
 * call's bound (the blocking this header documents for it) plus 2 s (30 s more for a player
 * process's first answer, which may wait for GStreamer's initialisation), the library ends it
 * (SIGKILL) and reaps it (waitpid on its PID; the library installs no signal handler), prints
 * "The player process died or stopped answering: REASON.\n" on standard error (REASON is
 * "killed by signal N (NAME)", "exited with status N" or "stopped answering"), and a playback
 * it was running ends with AP_EVENT_STATE (ended) and one AP_EVENT_END, reason AP_END_ERROR,
 * category AP_ERROR_PLAYER with that text (without the "\n") as its message; apGetLastError
 * answers it until the next apInit. Calls then fail as after the end of a playback (the gated
 * ones call onPlaybackEnd, print their line and fail; apPlay prints "Unable to set the
 * pipeline to the playing state." and returns 0; apGetState answers AP_STATE_ENDED,
 * apGetMediaInfo -2 and the track calls -1; volume, mute and seek mode are still kept) until
 * the next apInit, which uses a fresh player process (apInit's bound: the timeout of the
 * apInit before, plus 3 s; a player that does not answer it is ended, and the spare takes
 * over). A player process that cannot be started (missing, not executable) makes apInit and
 * apPlay print "The player process could not be started (PATH: REASON).\n" on standard
 * error; apPlay then returns -1. In-process, an engine that cannot be loaded prints "The
 * library's engine could not be loaded (REASON).\n" once. The player's
 * sockets are close-on-exec, a host that forks keeps its player (the child starts afresh), and
 * no signal of the player reaches the host (SIGPIPE is never raised in it).
 *
 * A spare player process is started ahead (it initialises GStreamer and waits), so that an
 * apInit after a death or a recycling needs no process start. apInit replaces the player
 * process, once its playback has ended, when its resident memory has grown beyond a bound or
 * it has played a number of playbacks (apSetPlayerLimits). docs/isolation.md has the design,
 * the protocol and the figures.
 */
typedef enum ApIsolation {
    AP_ISOLATION_NONE = 0,     /* the pipeline runs in the host's process (the default) */
    AP_ISOLATION_PROCESS = 1   /* the pipeline runs in the player process */
} ApIsolation;

/* Chooses the mode; returns 0, or -1 for another value or once the mode is fixed (see above).
 * Thread: any. Never blocks. */
APCORE_API int apSetIsolation(int isolation);
/* The mode in force (fixing it, as the first call does). Thread: any. Never blocks. */
APCORE_API int apGetIsolation(void);
/* The PID of the current player process, for a host's watchdog; -1 in-process or when there
 * is none (before the first call that needs one, after its death until the next apInit).
 * Thread: any. Never blocks. */
APCORE_API int apGetPlayerPid(void);
/* When apInit replaces the player process: once its resident memory exceeds maxRssMiB MiB
 * (default 256), or after maxPlaybacks playbacks (default 1000); 0 turns a limit off. Returns 0;
 * -1 for a negative value (nothing changes). Thread: any, also before the first call. Never
 * blocks. */
APCORE_API int apSetPlayerLimits(int maxRssMiB, int maxPlaybacks);

/* ============================================================================================
 * ADDITIONS OF VERSION 1.2: what plays
 * ============================================================================================
 * What a host's user interface shows of a playback. No call is added here: 1.2 adds names to
 * apGetMediaInfo, the event kind AP_EVENT_CURRENT_TRACK and the fields trackType, track and
 * changed at the end of ApEvent (declared with the events above; a host reads them only when
 * event->size covers them, so it runs on a 1.1 library too), and says when the events come.
 *
 * AP_EVENT_TRACKS comes when the track calls answer: a change of the track list before the
 * first preroll (the usual case: playbin finds the streams while it prerolls) is told at that
 * preroll, so a host reads the list inside the callback. Then, for each type whose current
 * track changed since the last event, one AP_EVENT_CURRENT_TRACK.
 *
 * AP_EVENT_CURRENT_TRACK: trackType (an ApTrackType) and track, its current track now (-1 when
 * the type has no track any more). It comes when the current track of a type changed after the
 * playback's first AP_EVENT_TRACKS: through apSetCurrentTrack (a switch to the index already
 * current tells nothing), or by the stream (a new track list moved playbin's choice). The first
 * current tracks of a playback are no change: the host reads them at its first AP_EVENT_TRACKS.
 *
 * AP_EVENT_TAGS comes only when a value that apGetMediaInfo answers changed (it became known,
 * it changed, or it is no longer known), and its changed field lists those names (each once,
 * NULL-terminated). The statistics
 * ("buffered-seconds", "frames-rendered", "frames-dropped") change with every frame and are
 * never told: a user interface reads them when it draws.
 *
 * THE NAMES, where each comes from, and when the library reads it. The values are decimal text;
 * seconds carry three decimals ("12.040"); -2 (not known) as for every name.
 *   "bitrate"           since 1.2 the sum of "audio-bitrate" and "video-bitrate" as far as they
 *                       are known (one stream's value no longer stands for the whole), and only
 *                       without either the newest bitrate tag of the playback, as in 1.1.
 *   "audio-bitrate"     bits per second of the current audio stream, from that stream's own tags
 *                       (playbin keeps them per stream): its nominal-bitrate, else the bitrate
 *                       its parser estimates as it goes, which is kept until the estimate moves
 *                       by more than 10 % (a parser re-tags it every few frames).
 *   "video-bitrate"     the same for the current video stream.
 *   "variant-bitrate"   the BANDWIDTH that an HLS master playlist declares for the variant that
 *                       plays: first the one the demuxer started with, worked out from the
 *                       playlist as it flowed into the demuxer (GStreamer's HLS demuxers do not
 *                       say which they chose: the first variant listed, or with a "max-bitrate"
 *                       cap the highest variant at or below it, else the lowest), then each variant
 *                       it switches to (its "adaptive-streaming-statistics" message). Not known
 *                       for a media playlist, for DASH (GStreamer 1.22's dashdemux names no
 *                       variant) or for anything else.
 *   "seekable"          "1" or "0": the pipeline's answer to a seeking query in time.
 *   "seek-start", "seek-end"  the range of that answer, in seconds from the start of the media;
 *                       known while "seekable" is "1" (and the end when the answer has one). A
 *                       live window moves: the values follow it.
 *   "live"              "1" when a source of the pipeline is live (RTSP, UDP, a capture device:
 *                       the latency query at the sources' pads), else "0".
 *   "buffered-seconds"  how far the data the pipeline holds reaches ahead of what plays: the
 *                       time queued in its queues (a network stream's queue2, decodebin's
 *                       multiqueues behind each demuxer), since playbin answers no buffering
 *                       query. A local file also has some queued (up to decodebin's limits).
 *   "frames-rendered", "frames-dropped"  the counts of video frames the video output showed and
 *                       dropped (late) in this playback: its "stats"; not known without video.
 * All of them are read by the playback thread. The values of the streams (bitrates, codecs,
 * size, rate) at their tags, at the preroll and at track changes. The values that need a query
 * of the pipeline (seeking, live) at each preroll (the first before apPlay returns) and at a
 * change of the duration, a live stream's seeking range also every 250 ms; the statistics every
 * 250 ms while a host reads them (one of them asked for within the last 2 s: the first answer
 * after a pause in the reading may be that old, or -2). The queries are made only once the
 * process has called apGetMediaInfo or registered an event callback: until then the library asks
 * the pipeline nothing for them, so a host of the fifteen calls meets the pipeline it met before,
 * and a host whose first apGetMediaInfo comes after apPlay finds them within 250 ms.
 * apGetMediaInfo itself still never blocks: it copies from the record that the playback thread
 * keeps (`make bench` measures it against the GStreamer calls behind each name), and the values
 * stay after the playback has ended, until the next apPlay.
 */

#ifdef __cplusplus
}
#endif

#endif /* APCORE_H */
