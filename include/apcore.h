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
 *      each playback.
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
 * ABI
 * ---
 * The library's SONAME is libapcore.so.1. The fifteen functions of version 1.0 and ApCallbacks
 * will not change within SONAME 1. Version 1.1 adds the calls and types of the section "ADDITIONS
 * OF VERSION 1.1" at the end of this header; later versions only add, and records handed to the
 * host (ApEvent) carry their size so that fields can be added at their end.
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
 * teardown, so apInit right after apStop is safe. Any output elements chosen before are dropped:
 * choose them again after each apInit. On failure prints "Playbin2 could not be created." on
 * standard error; the previously stored callback then stays in force.
 * Thread: a host thread. Called on the playback thread (from onPlaybackEnd at end of stream) it
 * prints "apInit may not be called on the playback thread." and changes nothing. Blocks only
 * while a previous playback ends. */
APCORE_API void apInit(const ApCallbacks *callbacks, int timeoutSeconds);

/* Starts playing uri (copied; the host may free it on return) at startFraction of the duration
 * (negative becomes 0; NaN or a media without a known duration starts at the beginning).
 * Returns 1 when the pipeline became ready within the timeout (also when a short stream has
 * already played to its end by then), and then a start seek has already taken effect: the
 * first query sees the start position. Returns 0 when it did not become ready (onPlaybackEnd
 * has been called; the playback goes on starting and later calls may still succeed), at once
 * when the start was refused or failed before the first preroll; -1 when uri
 * is NULL ("The file name is NULL.") or a playback thread is still alive ("A playback is already
 * running."), and then nothing was started.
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
 * recorded request is unchanged.
 * Thread: a host thread. Blocks up to the timeout. */
APCORE_API int apPause(int play);

/* Returns the host's last successful pause/resume request: 1 after a resume, 0 after a pause, 0
 * before any. It is not the pipeline's state and carries over from one playback to the next.
 * Thread: any. Never blocks. */
APCORE_API int apIsPlaying(void);

/* The media's duration in seconds; -1.0 with "Query duration error." when the gate fails; 0.0 when
 * the pipeline gave no answer within the timeout (retried every 100 ms); -0.000000001 when the
 * pipeline answers "unknown" (for example piped input).
 * Thread: a host thread, or onPlaybackEnd. Blocks up to twice the timeout. */
APCORE_API double apGetDuration(void);

/* The playback position in seconds; results as for apGetDuration, with "Query position error.".
 * Thread: a host thread, or onPlaybackEnd. Blocks up to twice the timeout. */
APCORE_API double apGetPosition(void);

/* Always 0. Thread: any. Never blocks. */
APCORE_API int64_t apGetAVDiff(void);

/* Seeks to seconds from the start of the media (flushing, to the nearest key unit) and plays on
 * at rate 1.0 to the end of the media, also after a reverse apRate. A position below 0 or beyond the duration becomes 0; NaN becomes 0. Returns 0 when
 * GStreamer accepted the seek; -1 with "Seek error." when the gate failed or the seek was refused.
 * Thread: a host thread. Blocks up to three times the timeout (gate and duration query). */
APCORE_API int apSeek(double seconds);

/* Plays on from the current position at rate (above 0 forward, below 0 in reverse down to the
 * start). Returns 0 when GStreamer accepted the seek; -1 with "Rate error." when rate is 0, NaN or
 * infinite, when a gate failed, or when the media refuses the rate (WAV refuses any reverse rate).
 * The position is read first (with its own gate and "Query position error." on failure).
 * Thread: a host thread. Blocks up to three times the timeout. */
APCORE_API int apRate(double rate);

/* Chooses the audio output element for the next apPlay, made from the GStreamer factory
 * factoryName and named after it. Returns 0; -1 with "The audio output element(NAME) could not
 * be created." when the factory made none, and then no audio element is chosen (the pipeline
 * picks its own); -1 with "The audio output element name is NULL." for a NULL factoryName, and
 * then the earlier choice stays. Thread: a host thread, after apInit and before apPlay. Never
 * blocks. */
APCORE_API int apSetAudioSink(const char *factoryName);

/* The same for the video output element ("The video output element(NAME) could not be
 * created.", "The video output element name is NULL."). */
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
 * library that is loaded answers it (10100 for 1.1.0). Thread: any. Never blocks. */
#define AP_VERSION_MAJOR 1
#define AP_VERSION_MINOR 1
APCORE_API int apGetVersion(void);

/* ---- Events, errors and what is playing -------------------------------------------------- */
/* @events-section: begin */
/* The state of the playback as a host shows it. */
typedef enum ApState {
    AP_STATE_IDLE = 0,       /* no playback: before the first apPlay, or apInit since the last */
    AP_STATE_STARTING = 1,   /* apPlay has started it; not prerolled yet */
    AP_STATE_PLAYING = 2,
    AP_STATE_PAUSED = 3,     /* paused by the host */
    AP_STATE_BUFFERING = 4,  /* held by the library until its buffer is full */
    AP_STATE_ENDED = 5       /* the playback is over (its end event has been delivered) */
} ApState;

/* What an event reports. Values are never reused; new kinds may be added: ignore unknown ones. */
typedef enum ApEventKind {
    AP_EVENT_STATE = 1,      /* state: the new ApState */
    AP_EVENT_BUFFERING = 2,  /* percent: 0 to 100 */
    AP_EVENT_ERROR = 3,      /* error: what went wrong (the END event follows when it ends the playback) */
    AP_EVENT_END = 4,        /* endReason, and error when endReason is AP_END_ERROR; the last event of a playback */
    AP_EVENT_TAGS = 5,       /* the media information changed: read it with apGetMediaInfo */
    AP_EVENT_DURATION = 6,   /* seconds: the duration became known or changed */
    AP_EVENT_SEEK_DONE = 7,  /* seconds: the position where a seek landed */
    AP_EVENT_TRACKS = 8      /* the track list changed: read it with the track calls */
} ApEventKind;

/* Why a playback ended. */
typedef enum ApEndReason {
    AP_END_EOS = 1,       /* the end of the stream */
    AP_END_ERROR = 2,     /* an error (event->error says which) */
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
    AP_ERROR_OTHER = 10
} ApErrorCategory;

/* An error as GStreamer reported it, with the library's category. The strings are UTF-8 and
 * never NULL ("" when GStreamer gave none); they live as long as the event that carries them. */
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
 * end in later versions, so a host reads a field only if it lies within size. */
typedef struct ApEvent {
    uint32_t size;
    int kind;              /* ApEventKind */
    uint64_t playback;     /* the playback's number: 1 for the first apPlay of the process, counting up */
    int state;             /* AP_EVENT_STATE */
    int percent;           /* AP_EVENT_BUFFERING */
    int endReason;         /* AP_EVENT_END: ApEndReason */
    double seconds;        /* AP_EVENT_DURATION, AP_EVENT_SEEK_DONE */
    const ApError *error;  /* AP_EVENT_ERROR, and AP_EVENT_END with AP_END_ERROR; otherwise NULL */
} ApEvent;

typedef void (*ApEventCallback)(const ApEvent *event, void *user);

/* Registers the host's event callback and its user pointer (NULL unregisters). Returns 0. */
APCORE_API int apSetEventCallback(ApEventCallback callback, void *user);

/* The state of the current (or last) playback: an ApState. */
APCORE_API int apGetState(void);

/* The buffering percentage of the current playback, 0 to 100 (100 when it is not buffering). */
APCORE_API int apGetBufferingPercent(void);

/* The last error of the current (or last) playback: returns its ApErrorCategory (AP_ERROR_NONE
 * when there was none) and copies GStreamer's message into text as apGetMediaInfo does. */
APCORE_API int apGetLastError(char *text, size_t size);

/* The media information called name, as UTF-8 text, into buffer (size bytes, NUL included).
 * Names: "title", "artist", "album", "genre", "stream-title" (a radio stream's current title),
 * "container", "audio-codec", "video-codec", "bitrate" (bits per second), "width", "height",
 * "framerate" (frames per second). Returns the length of the whole value, as snprintf does (a
 * result of size or more means it was cut to the buffer, at a character boundary); -1 for an
 * unknown name, a NULL buffer or size 0; -2 when the value is not known. */
APCORE_API int apGetMediaInfo(const char *name, char *buffer, size_t size);
/* @events-section: end */

/* ---- The library's lines in the host's log ----------------------------------------------- */
/* @log-section: begin */
/* Where the library's own lines go. */
typedef enum ApLogMode {
    AP_LOG_STANDARD = 0,   /* standard output and error, byte for byte as documented (the default) */
    AP_LOG_SILENT = 1,     /* nowhere */
    AP_LOG_CALLBACK = 2    /* to the host's log callback */
} ApLogMode;

/* The stream a line would have gone to. */
#define AP_LOG_STDOUT 1
#define AP_LOG_STDERR 2

/* text is exactly what would have been printed by one print (its own "\n" or "\r" included). */
typedef void (*ApLogCallback)(int stream, const char *text, void *user);

/* Chooses where the library's lines go. Returns 0; -1 for an unknown mode or AP_LOG_CALLBACK with
 * a NULL callback (and then nothing changes). */
APCORE_API int apSetLog(int mode, ApLogCallback callback, void *user);
/* @log-section: end */

/* ---- Volume, tracks and subtitles -------------------------------------------------------- */
/* @tracks-section: begin */
/* Volume as a linear factor, 0.0 (silence) to 1.0 (unchanged) and up to 10.0. */
APCORE_API int apSetVolume(double volume);
APCORE_API double apGetVolume(void);
/* mute != 0 mutes, 0 unmutes; the volume is kept. */
APCORE_API int apSetMute(int mute);
APCORE_API int apGetMute(void);

typedef enum ApTrackType {
    AP_TRACK_AUDIO = 0,
    AP_TRACK_VIDEO = 1,
    AP_TRACK_SUBTITLE = 2
} ApTrackType;

/* How many tracks of type the current media has; -1 for an unknown type or no playback. */
APCORE_API int apGetTrackCount(int type);
/* One track's language (ISO 639 code, "" when unknown) and codec, into host buffers, with
 * apGetMediaInfo's results (the longer of the two lengths); -1 for a bad type or index. */
APCORE_API int apGetTrackInfo(int type, int index, char *language, size_t languageSize,
                              char *codec, size_t codecSize);
/* The current track of type: its index, or -1 when there is none. */
APCORE_API int apGetCurrentTrack(int type);
/* Makes track index of type current during the playback, without restarting it. Returns 0; -1
 * for a bad type or index, or no playback. */
APCORE_API int apSetCurrentTrack(int type, int index);
/* Subtitles on (on != 0) or off. */
APCORE_API int apSetSubtitles(int on);
/* An external subtitle file (a URI or a path) for the next apPlay; NULL clears it. */
APCORE_API int apSetSubtitleFile(const char *uri);
/* @tracks-section: end */

/* ---- Seek mode and snapshots ------------------------------------------------------------- */
/* @seek-snapshot-section: begin */
/* How apSeek seeks. */
typedef enum ApSeekMode {
    AP_SEEK_KEY_UNIT = 0,   /* to the key unit at or before the target (the default) */
    AP_SEEK_EXACT = 1       /* exactly to the target (decodes from the key unit before it) */
} ApSeekMode;

APCORE_API int apSetSeekMode(int mode);
APCORE_API int apGetSeekMode(void);

/* The frame on show as a PNG file at path. Returns 0; -1 when there is no video frame yet, no
 * video, or the file cannot be written. */
APCORE_API int apSnapshotToFile(const char *path);
/* The frame on show as PNG into buffer: returns 0 with *length the PNG's size; 1 when the PNG
 * does not fit (nothing written, *length the size needed); -1 as apSnapshotToFile, or a NULL
 * buffer or length. */
APCORE_API int apSnapshotToBuffer(void *buffer, size_t size, size_t *length);
/* @seek-snapshot-section: end */

/* ---- The host's own window --------------------------------------------------------------- */
/* @window-section: begin */
/* The X11 window (its XID) that the video is drawn into, for the next and the current playback;
 * 0 gives the video sink its own window again. */
APCORE_API int apSetWindow(uint64_t windowId);
/* The rectangle inside that window; width and height -1 for the whole window. */
APCORE_API int apSetRenderRectangle(int x, int y, int width, int height);
/* Draws the last frame again (after the host's window was exposed, or while paused). */
APCORE_API int apExpose(void);
/* @window-section: end */

#ifdef __cplusplus
}
#endif

#endif /* APCORE_H */
