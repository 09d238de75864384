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
 * never leave a playing pipeline behind a closed gate.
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
 * doubles, documented per function.
 *
 * ABI
 * ---
 * The library's SONAME is libapcore.so.1. These fifteen functions and ApCallbacks are its whole
 * interface; they will not change within SONAME 1.
 */
#ifndef APCORE_H
#define APCORE_H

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

#ifdef __cplusplus
}
#endif

#endif /* APCORE_H */
