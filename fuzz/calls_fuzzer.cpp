// libFuzzer target: every input becomes a short program of library calls with arguments, made
// from two host threads over short test media, as a host that keeps to the header's rules may.
//
// Program (decoded from the input in full before any call is made, so a run is a pure function
// of the input apart from thread timing):
//
//   up to 2 playbacks, each:
//     thread A  apInit(callbacks, timeout)          callbacks: ours, NULL, or a record of NULL
//                                                    timeout: 1, 0 or -1 (0 when the URI below is
//                                                    not one of the test media: see "Bounds")
//     thread A  up to 6 set-up calls                 output choice, properties, flags, queries,
//                                                    pause, seek, rate, sleeps, and any of the
//                                                    calls below
//     thread A  apPlay(uri, startFraction)           test media, a bad URI, a fuzzed name in the
//                                                    media folder, or NULL
//     threads A and B at once, up to 10 calls each   pause, seek, rate, queries, sink properties,
//                                                    the event callback registered, replaced and
//                                                    unregistered, the pull calls (state,
//                                                    buffering, last error, media information
//                                                    into fuzzed buffers), log routing, sleeps;
//                                                    volume and mute (NaN, infinite, negative,
//                                                    huge), the track calls (bad types and
//                                                    indices, fuzzed buffers), subtitles on and
//                                                    off, a subtitle file, the seek mode,
//                                                    snapshots into buffers of fuzzed sizes and
//                                                    into files, render rectangles, apExpose,
//                                                    apSetWindow(0), the player process's
//                                                    calls (apSetIsolation, refused once the
//                                                    mode is fixed; apGetIsolation,
//                                                    apGetPlayerPid, apSetPlayerLimits)
//     thread A  (after B has finished)  apStop, or nothing (the next apInit ends the playback)
//     thread A  up to 4 calls of the same kinds      after apStop (gated ones only with a
//                                                    timeout of 0 or less)
//   thread A  apInit(callbacks, 0)                   ends the last playback within the input;
//                                                    the settings that outlive playbacks
//                                                    (volume, mute, seek mode, rectangle,
//                                                    subtitle file) go back to their defaults
//
// The header's rules that the program keeps, so that whatever goes wrong is the library's fault:
// - apInit and apPlay (the lifecycle) and apStop run on thread A only, and never while thread B
//   makes a call: B exists only between A's apPlay and A's apStop or next apInit ("the host does
//   not call into a playback concurrently with apStop"). The end of stream, which the host cannot
//   time, may still come while either thread is in a call; the library promises that such a
//   call fails cleanly.
// - apSetAudioSink and apSetVedioSink only after apInit and before apPlay. Should the last choice
//   of an output have failed (no element chosen), the program chooses fakesink itself before
//   apPlay (in three inputs of four with "sync" on, so that the 1 s media play in real time while
//   the calls during the playback are made: unsynchronised they end within milliseconds): the
//   pipeline's automatic outputs would reach for the machine's sound server and display. A fuzzed factory name begins with '~', which no factory name has, so it can never
//   name a real output either.
// - apSetPBFlags on thread A only, after apInit and before apPlay (a change during a playback can
//   deadlock GStreamer 1.22's playbin, as the header says), never with soft-volume (0x10):
//   GStreamer 1.22 leaks a volume element with every pipeline that uses it (documented in the
//   header).
// - An output's "silent" property is never turned off: GStreamer 1.22's fakeaudiosink and
//   fakevideosink then loop for ever on a streaming thread, and no teardown can stop them
//   (fuzz/known-hangs/).
// - onPlaybackEnd makes only the calls the header allows it (apIsPlaying, apGetAVDiff,
//   apGetPosition, apGetDuration), and only at end of stream on the playback thread: on a host
//   thread it is called because a gate failed, and a query there would wait out the gate again.
//   Nor once thread A has called apStop: an end of stream that races the host's apStop is a
//   known open case of the library's (its own stop then fails its gate, and onPlaybackEnd comes
//   twice), where every query would wait out a gate; the program does not make it a hang.
//
// - No call reaches the machine's display or files outside the target's own folders: the video
//   outputs are never X sinks, apSetWindow is only ever given 0, DISPLAY is unset; a subtitle
//   file is NULL, a missing file, a file that is no subtitles, the test SubRip file, a fuzzed
//   name without '/' in the media folder, or a URI of a scheme no element reads (never a network
//   address); snapshots go only to the target's own snapshot folder (emptied after every input).
// - A switch of the subtitle track (apSetCurrentTrack) and apSeek or apRate never overlap across
//   the two threads: GStreamer 1.22's playbin deadlocks on a flushing seek that reaches it within
//   tens of milliseconds of a subtitle switch, so the switch returns only 200 ms after it was made
//   and the header asks hosts not to seek from another thread meanwhile (one lock held across
//   these three calls).
// - The calls that the header allows in onPlaybackEnd and in the event callback are made there
//   too: volume, mute and track queries (and a volume change) at the end of a playback, apExpose
//   and a snapshot's size from an event callback.
//
// - The event callbacks (two, so that a registration replaces another) make only the calls the
//   header allows there: the pull calls, apIsPlaying, apGetAVDiff, and now and then
//   apSetEventCallback itself (the one replaces itself by the other from inside). The log
//   callback passes each line on to the same line watch as standard output (below). The end of a
//   playback is seen by the END event as well as by the lines, so a silent log (AP_LOG_SILENT) is
//   chosen only while an event callback is registered, and the callback is unregistered only
//   while the log is not silent.
//
// Bounds, so that an input takes well under a second: a gated call (apPause, apSeek, apRate and
// the queries) is made only when the gate cannot wait for nothing: with a timeout of 0 or less
// (it fails at once), or while the playback that apPlay saw ready has not ended (the library's
// end-of-stream callback, error line or start failure line tells), and only within the first
// second after apPlay returned: a gated call may still take its gate's timeout and then its
// query retries (with tiny rates a position may stay unanswered), so without that budget ten of
// them made an input take over 10 s on a loaded machine. A snapshot of a playback that has
// prerolled converts a frame (milliseconds, but up to its 5 s timeout): it too is made only within
// that second, or when no playback is ready (it then fails at once). A URI that is not one of the test media
// gets a timeout of 0, so its apPlay returns at once; sleeps are 0 to 15 ms.
//
// Findings: any ASan or UBSan report, a leak (libFuzzer's -detect_leaks), a GLib CRITICAL on one
// of this process's own threads (threads A and B and the library's playback thread abort; one on
// a GStreamer streaming thread is printed: it comes from GStreamer reading media), or a hang.
//
// The test media (1 s each: WAV, Ogg/Vorbis, WebM with VP8 and Vorbis, and Matroska with two
// Vorbis tracks, VP8 and a subtitle track made from a SubRip file that is kept there too) are
// made with
// gst-launch-1.0 in $APCORE_FUZZ_MEDIA when that is set and they are missing there (scripts/fuzz
// sets it, so the fuzzing processes share them), otherwise in a folder of this process's own.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apcore.h"
#include "fuzz_common.h"

namespace {

// ---- The program ----

enum class Op {
    AudioSink,
    VideoSink,
    AudioProperty,
    VideoProperty,
    Flags,
    IsPlaying,
    AVDiff,
    Duration,
    Position,
    Pause,
    Seek,
    Rate,
    EventCallback,
    State,
    Buffering,
    LastError,
    MediaInfo,
    Log,
    Sleep,
    Volume,
    Mute,
    TrackCount,
    TrackInfo,
    CurrentTrack,
    SetTrack,
    Subtitles,
    SubtitleFile,
    SeekMode,
    SnapshotBuffer,
    SnapshotFile,
    RenderRectangle,
    Expose,
    Window,
    Isolation,
};
constexpr int kOpCount = static_cast<int>(Op::Isolation) + 1;

bool gated(Op op) {
    return op == Op::Duration || op == Op::Position || op == Op::Pause || op == Op::Seek ||
           op == Op::Rate;
}

struct Call {
    Op op = Op::Sleep;
    bool nullText = false;  // text is NULL
    std::string text;       // a factory or property name
    int number = 0;         // a property value, flags, a pause argument, milliseconds to sleep,
                            // an event callback (0, 1 or NULL), a log mode
    double real = 0.0;      // a seek position or rate
    bool nullBuffer = false;  // the pull calls' (or the snapshot's) buffer is NULL
    size_t size = 0;          // the pull calls' (or the snapshot's) buffer size
    bool nullLength = false;  // the snapshot's length is NULL
    int args[4] = {0, 0, 0, 0};  // a track type and index, a render rectangle
    bool nullCodec = false;   // apGetTrackInfo's second buffer is NULL
    size_t codecSize = 0;     // and its size
};

struct Playback {
    int callbacks = 0;  // 0 ours, 1 NULL, 2 a record whose member is NULL
    int timeout = 1;
    std::vector<Call> setup;
    bool nullUri = false;
    std::string uri;
    bool testMedia = false;
    double startFraction = 0.0;
    std::vector<Call> threadA, threadB;
    bool stop = false;
    std::vector<Call> after;  // thread A, after apStop (or after the calls above without one)
    bool syncOutputs = false;  // the outputs the program chooses itself play in real time
};

constexpr size_t kMaxPlaybacks = 2;
constexpr size_t kMaxSetupCalls = 6;
constexpr size_t kMaxPlayCalls = 10;
constexpr size_t kMaxAfterCalls = 4;
constexpr int kMaxSleepMillis = 15;
constexpr int kSoftVolume = 0x10;

std::string mediaFolder;
std::string mediaUris[4];  // a.wav, a.ogg, a.webm, b.mkv
// The snapshot files' folder, of this process's own (emptied after every input).
fuzzcommon::PrivateDir snapshotFolder;

// Outputs of the right kind only: GStreamer 1.22's playsink leaks a part of its audio chain
// (2.5 KiB) when the audio output is a video sink that cannot take audio (valgrind on
// gst-launch-1.0 playbin audio-sink=fakevideosink shows the same).
// The two tables keep one layout (the other kind's sink is fakesink), so that the inputs kept in
// fuzz/regressions/calls decode to the programs they were found as.
const char *const kAudioFactories[] = {"fakesink", "fakeaudiosink", "fakesink",
                                       "appsink",  "",              "nosuchsink"};
const char *const kVideoFactories[] = {"fakesink", "fakesink", "fakevideosink",
                                       "appsink",  "",         "nosuchsink"};
const char *const kProperties[] = {
    "sync", "async", "qos", "silent", "enable-last-sample", "signal-handoffs",
    "drop-out-of-segment",
    "name", "last-message", "num-buffers",  // a string, a read-only string, an int
    "", "no-such-property"};
const int kFlags[] = {0x607, 0x603, 0x1, 0x2, 0x3, 0x0, 0x7, 0x8 | 0x3, 0x1000 | 0x3,
                      0x100 | 0x3, 0x200 | 0x3, -1, INT_MIN, INT_MAX};
const int kPauses[] = {0, 1, 2, -1, INT_MIN, INT_MAX};
const char *const kInfoNames[] = {"title", "artist", "album", "genre", "stream-title",
                                  "container", "audio-codec", "video-codec", "bitrate", "width",
                                  "height", "framerate", "", "TITLE", "no-such-name"};
constexpr size_t kPullBufferSize = 64;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
const double kFractions[] = {0.0, 0.5, 0.9, 1.5, kNaN, -1.0, kInf, 1e-300};
const double kPositions[] = {0.0, 0.2, 0.5, 0.9, 5.0, -1.0, kNaN, kInf, -kInf, DBL_MAX, 9.3e9,
                             kDenormal};
const double kRates[] = {1.0, 2.0, 0.5, -1.0, -0.5, 0.0, -0.0, kNaN, kInf, -kInf, DBL_MAX,
                         -DBL_MAX, 1e-300, 4.0};

// Volumes: the range's ends, just outside it, and what no volume is.
const double kVolumes[] = {0.0, 0.5, 1.0, 10.0, 10.000000000000002, -0.0, -1e-300, -1.0, kNaN,
                           -kNaN, kInf, -kInf, DBL_MAX, kDenormal, 1e300};
const int kSmallInts[] = {0, 1, 2, 3, -1, INT_MIN, INT_MAX};  // mute, modes, types, indices
// Render rectangles' coordinates and sizes: the default (-1), X's limits and just past them.
const int kRectangleValues[] = {-1, 0, 1, 16, 64, 65535, 65536, -32768, -32769, 32767, 32768,
                                INT_MIN, INT_MAX};
// Snapshot buffer sizes: none, too small for any PNG, small, enough for the test media's frames.
const size_t kSnapshotSizes[] = {0, 1, 8, 57, 512, 4096, 65536};
constexpr size_t kMaxSnapshotSize = 65536;

template <class T, size_t N> const T &pick(FuzzedDataProvider &in, const T (&table)[N]) {
    return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

double fuzzedDouble(FuzzedDataProvider &in) {
    const uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A name from the table, a fuzzed string, or NULL.
void decodeName(FuzzedDataProvider &in, Call &call, const char *const *table, size_t count,
                const char *fuzzedPrefix) {
    const size_t choice = in.ConsumeIntegralInRange<size_t>(0, count + 1);
    if (choice < count) {
        call.text = table[choice];
    } else if (choice == count) {
        call.text = fuzzedPrefix + in.ConsumeRandomLengthString(64);
    } else {
        call.nullText = true;
    }
}

Call decodeCall(FuzzedDataProvider &in, bool setup, bool threadA) {
    Call call;
    int kind = in.ConsumeIntegralInRange<int>(0, kOpCount - 1);
    // Output choices outside the set-up, and flags on thread B, become sleeps.
    if (!setup && (kind == static_cast<int>(Op::AudioSink) ||
                   kind == static_cast<int>(Op::VideoSink))) {
        kind = static_cast<int>(Op::Sleep);
    }
    // Flags only in the set-up: a flags change during a playback can deadlock GStreamer 1.22's
    // playbin (see the header and fuzz/known-hangs/).
    if ((!setup || !threadA) && kind == static_cast<int>(Op::Flags)) {
        kind = static_cast<int>(Op::Sleep);
    }
    call.op = static_cast<Op>(kind);
    switch (call.op) {
    case Op::AudioSink:
        decodeName(in, call, kAudioFactories, std::size(kAudioFactories), "~");
        break;
    case Op::VideoSink:
        decodeName(in, call, kVideoFactories, std::size(kVideoFactories), "~");
        break;
    case Op::AudioProperty:
    case Op::VideoProperty:
        decodeName(in, call, kProperties, std::size(kProperties), "");
        call.number = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 1)
                                       : in.ConsumeIntegral<int>();
        // GStreamer 1.22's fakeaudiosink and fakevideosink with "silent" off re-emit their own
        // last-message notification for ever on the streaming thread, so the pipeline can never
        // stop (a program of GStreamer's own calls hangs the same way): outputs stay silent.
        if (!call.nullText && call.text == "silent") {
            call.number = 1;
        }
        break;
    case Op::Flags:
        call.number = in.ConsumeBool() ? pick(in, kFlags) : in.ConsumeIntegral<int>();
        call.number &= ~kSoftVolume;
        break;
    case Op::Pause:
        call.number = in.ConsumeBool() ? pick(in, kPauses) : in.ConsumeIntegral<int>();
        break;
    case Op::Seek:
        call.real = in.ConsumeBool() ? pick(in, kPositions) : fuzzedDouble(in);
        break;
    case Op::Rate:
        call.real = in.ConsumeBool() ? pick(in, kRates) : fuzzedDouble(in);
        break;
    case Op::EventCallback:
        call.number = in.ConsumeIntegralInRange<int>(0, 2);
        break;
    case Op::LastError:
    case Op::MediaInfo:
        if (call.op == Op::MediaInfo) decodeName(in, call, kInfoNames, std::size(kInfoNames), "");
        call.nullBuffer = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        call.size = in.ConsumeIntegralInRange<size_t>(0, kPullBufferSize);
        break;
    case Op::Log:
        // The modes, an unknown one, and AP_LOG_CALLBACK without a callback (number 4).
        call.number = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 4) : in.ConsumeIntegral<int>();
        break;
    case Op::Sleep:
        call.number = in.ConsumeIntegralInRange<int>(0, kMaxSleepMillis);
        break;
    case Op::Volume:
        call.real = in.ConsumeBool() ? pick(in, kVolumes) : fuzzedDouble(in);
        break;
    case Op::Mute:
    case Op::Subtitles:
    case Op::SeekMode:
        call.number = in.ConsumeBool() ? pick(in, kSmallInts) : in.ConsumeIntegral<int>();
        break;
    case Op::TrackCount:
    case Op::CurrentTrack:
    case Op::TrackInfo:
    case Op::SetTrack:
        // Mostly a type and an index that the Matroska medium has (three types, two audio
        // tracks), else a table value or any number.
        for (int i = 0; i < 2; ++i) {
            const int choice = in.ConsumeIntegralInRange<int>(0, 5);
            call.args[i] = choice < 4   ? in.ConsumeIntegralInRange<int>(0, 2 - i)
                           : choice == 4 ? pick(in, kSmallInts)
                                         : in.ConsumeIntegral<int>();
        }
        if (call.op == Op::TrackInfo) {
            call.nullBuffer = in.ConsumeIntegralInRange<int>(0, 7) == 0;
            call.size = in.ConsumeIntegralInRange<size_t>(0, kPullBufferSize);
            call.nullCodec = in.ConsumeIntegralInRange<int>(0, 7) == 0;
            call.codecSize = in.ConsumeIntegralInRange<size_t>(0, kPullBufferSize);
        }
        break;
    case Op::SubtitleFile:
        // 0 NULL, 1 "", 2 a missing file (path), 3 a missing file (URI), 4 a WAV file (path),
        // 5 the WebM file (URI), 6 the media folder itself, 7 the SubRip file, 8 a scheme no
        // element reads, 9 a fuzzed name in the media folder. Never a path outside the folder.
        call.number = in.ConsumeIntegralInRange<int>(0, 9);
        if (call.number == 9) call.text = in.ConsumeRandomLengthString(32);
        break;
    case Op::SnapshotBuffer:
        call.nullBuffer = in.ConsumeIntegralInRange<int>(0, 5) == 0;
        call.nullLength = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        call.size = in.ConsumeBool() ? pick(in, kSnapshotSizes)
                                     : in.ConsumeIntegralInRange<size_t>(0, kMaxSnapshotSize);
        break;
    case Op::SnapshotFile:
        // 0 NULL, 1 "", 2 a file, 3 the folder itself, 4 a file in a missing folder, 5 a fuzzed
        // name in the snapshot folder.
        call.number = in.ConsumeIntegralInRange<int>(0, 5);
        if (call.number == 5) call.text = in.ConsumeRandomLengthString(32);
        break;
    case Op::RenderRectangle:
        for (int &value : call.args) {
            value = in.ConsumeBool() ? pick(in, kRectangleValues) : in.ConsumeIntegral<int>();
        }
        break;
    case Op::Isolation:
        call.number = in.ConsumeBool() ? pick(in, kSmallInts) : in.ConsumeIntegral<int>();
        call.args[0] = in.ConsumeBool() ? pick(in, kSmallInts) : in.ConsumeIntegral<int>();
        call.args[1] = in.ConsumeBool() ? pick(in, kSmallInts) : in.ConsumeIntegral<int>();
        break;
    default:
        break;
    }
    return call;
}

std::vector<Call> decodeCalls(FuzzedDataProvider &in, size_t most, bool setup, bool threadA) {
    std::vector<Call> calls(in.ConsumeIntegralInRange<size_t>(0, most));
    for (Call &call : calls) call = decodeCall(in, setup, threadA);
    return calls;
}

// A fuzzed name in the media folder: no '/' or '%', so it cannot leave the folder (GLib refuses
// an escaped '/' in a file URI), and so it never reaches a device or another file.
std::string fuzzedMediaUri(FuzzedDataProvider &in) {
    std::string name = in.ConsumeRandomLengthString(64);
    for (char &c : name) {
        if (c == '/' || c == '%') c = '_';
    }
    return "file://" + mediaFolder + "/" + name;
}

Playback decodePlayback(FuzzedDataProvider &in) {
    Playback p;
    const int callbacks = in.ConsumeIntegralInRange<int>(0, 7);
    p.callbacks = callbacks < 6 ? 0 : callbacks - 5;
    const int timeouts[] = {1, 1, 1, 0, -1};
    p.timeout = pick(in, timeouts);
    p.setup = decodeCalls(in, kMaxSetupCalls, true, true);
    const int uri = in.ConsumeIntegralInRange<int>(0, 13);
    const std::string missing = "file://" + mediaFolder + "/missing.ogg";
    switch (uri) {
    case 0: case 1: case 2: case 3: case 4: case 5:
        p.uri = mediaUris[uri % 3];
        p.testMedia = true;
        break;
    case 6: p.uri = missing; break;
    case 7: p.uri = ""; break;
    case 8: p.uri = in.ConsumeBool() ? "file://" : "nosuchscheme://x"; break;
    case 9: p.uri = "not a uri"; break;
    case 10: p.uri = fuzzedMediaUri(in); break;
    case 12: case 13:
        p.uri = mediaUris[3];
        p.testMedia = true;
        break;
    default: p.nullUri = true; break;
    }
    if (!p.testMedia && p.timeout > 0) p.timeout = 0;
    p.startFraction = in.ConsumeBool() ? pick(in, kFractions) : fuzzedDouble(in);
    p.threadA = decodeCalls(in, kMaxPlayCalls, false, true);
    p.threadB = decodeCalls(in, kMaxPlayCalls, false, false);
    p.stop = in.ConsumeBool();
    p.after = decodeCalls(in, kMaxAfterCalls, false, true);
    p.syncOutputs = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    return p;
}

std::vector<Playback> decodeProgram(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<Playback> program(in.ConsumeIntegralInRange<size_t>(1, kMaxPlaybacks));
    for (Playback &p : program) p = decodePlayback(in);
    return program;
}

// ---- Running it ----

thread_local bool hostThread = false;  // threads A and B
// Thread A has called apStop on this playback. An end of stream that races it is the library's
// known open case (the end-of-stream handler's own stop then fails its gate and calls
// onPlaybackEnd a second time): the callback's queries would each wait out a gate there too.
std::atomic<int> hostStopped{0};

void onPlaybackEnd(void) {
    // On a host thread a gate failed: nothing to ask (a query would wait out the gate again).
    if (hostThread) return;
    fuzzcommon::playbackEnded.set();
    if (hostStopped.load() != 0) return;
    // On the playback thread, at end of stream: the calls the header allows here.
    (void)apIsPlaying();
    (void)apGetAVDiff();
    (void)apGetPosition();
    (void)apGetDuration();
    (void)apGetVolume();
    (void)apGetMute();
    (void)apGetTrackCount(AP_TRACK_AUDIO);
    (void)apGetCurrentTrack(AP_TRACK_SUBTITLE);
    (void)apSetVolume(0.25);
}
const ApCallbacks kCallbacks = {onPlaybackEnd};
const ApCallbacks kNullCallbacks = {nullptr};

// Whether an event callback is registered and whether the log is silent (see the top of this
// file: the end of a playback must stay visible one way or the other).
std::atomic<int> eventsRegistered{0};
std::atomic<int> logSilent{0};

// The pull calls into a buffer of the library's size rules.
void pullAll() {
    char buffer[kPullBufferSize];
    (void)apGetState();
    (void)apGetBufferingPercent();
    (void)apGetLastError(buffer, sizeof buffer);
    for (const char *name : kInfoNames) (void)apGetMediaInfo(name, buffer, sizeof buffer);
}

void onEventB(const ApEvent *event, void *user);

// The event callbacks: the calls the header allows there; the first one replaces itself by the
// second from inside at every tenth event.
std::atomic<int> eventsSeen{0};
void onEventA(const ApEvent *event, void *) {
    if (event->kind == AP_EVENT_END) fuzzcommon::playbackEnded.set();
    pullAll();
    (void)apIsPlaying();
    (void)apGetAVDiff();
    (void)apExpose();
    if (eventsSeen.fetch_add(1) % 10 == 9) apSetEventCallback(onEventB, nullptr);
}

void onEventB(const ApEvent *event, void *) {
    if (event->kind == AP_EVENT_END) fuzzcommon::playbackEnded.set();
    if (event->error != nullptr && event->error->message == nullptr) abort();
    (void)apGetState();
    // A snapshot from the event callback: the size it needs only (no frame is written).
    size_t length = 0;
    (void)apSnapshotToBuffer(nullptr, 0, &length);
}

// The log callback: the lines go where the print handlers would have put them.
void onLogLine(int stream, const char *text, void *) {
    if (stream == AP_LOG_STDERR) {
        fuzzcommon::onPrintErr(text);
    } else {
        fuzzcommon::onPrint(text);
    }
}

// What thread A knows about the current playback.
struct Situation {
    int timeout = 0;
    bool ready = false;    // apPlay returned 1
    std::chrono::steady_clock::time_point played;  // when apPlay returned
    int audioChoice = -1;  // the last apSetAudioSink's result (-1: none chosen)
    int videoChoice = -1;
};

// The time after apPlay within which gated calls are made (see "Bounds").
constexpr std::chrono::milliseconds kGatedCallBudget{1000};

// apStop, one call at the end, is made past the budget too.
bool gateMayPass(const Situation &now, bool withinBudget = true) {
    return now.timeout <= 0 ||
           (now.ready && !fuzzcommon::playbackEnded.isSet() &&
            (!withinBudget || std::chrono::steady_clock::now() - now.played < kGatedCallBudget));
}

// APCORE_FUZZ_TRACE=1 prints every call with its result on standard error, as it returns.
bool tracing = false;
thread_local char threadLabel = 'A';
std::chrono::steady_clock::time_point inputStart;

long long elapsedMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 inputStart)
        .count();
}

template <class Result> Result traced(Result result, const char *call, const Call *args = nullptr) {
    if (!tracing) return result;
    std::string shown = call;
    if (args != nullptr) {
        shown += "(";
        switch (args->op) {
        case Op::AudioSink: case Op::VideoSink:
            shown += args->nullText ? "NULL" : "\"" + args->text + "\"";
            break;
        case Op::AudioProperty: case Op::VideoProperty:
            shown += (args->nullText ? "NULL" : "\"" + args->text + "\"") + ", " +
                     std::to_string(args->number);
            break;
        case Op::Seek: case Op::Rate: {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", args->real);
            shown += number;
            break;
        }
        case Op::Sleep: case Op::Pause: case Op::EventCallback: case Op::Log: case Op::Mute:
        case Op::Subtitles: case Op::SeekMode: case Op::SubtitleFile: case Op::SnapshotFile:
            shown += std::to_string(args->number);
            if (!args->text.empty()) shown += ", \"" + args->text + "\"";
            break;
        case Op::Volume: {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", args->real);
            shown += number;
            break;
        }
        case Op::TrackCount: case Op::CurrentTrack:
            shown += std::to_string(args->args[0]);
            break;
        case Op::SetTrack:
            shown += std::to_string(args->args[0]) + ", " + std::to_string(args->args[1]);
            break;
        case Op::TrackInfo:
            shown += std::to_string(args->args[0]) + ", " + std::to_string(args->args[1]) + ", " +
                     (args->nullBuffer ? "NULL" : "buffer") + ", " + std::to_string(args->size) +
                     ", " + (args->nullCodec ? "NULL" : "buffer") + ", " +
                     std::to_string(args->codecSize);
            break;
        case Op::SnapshotBuffer:
            shown += std::string(args->nullBuffer ? "NULL" : "buffer") + ", " +
                     std::to_string(args->size) + ", " + (args->nullLength ? "NULL" : "&length");
            break;
        case Op::RenderRectangle:
            for (int i = 0; i < 4; ++i) shown += (i > 0 ? ", " : "") + std::to_string(args->args[i]);
            break;
        case Op::LastError: case Op::MediaInfo:
            if (args->op == Op::MediaInfo) shown += (args->nullText ? "NULL" : "\"" + args->text + "\"") + ", ";
            shown += std::string(args->nullBuffer ? "NULL" : "buffer") + ", " + std::to_string(args->size);
            break;
        case Op::Flags: {
            char number[16];
            std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(args->number));
            shown += number;
            break;
        }
        default: break;
        }
        shown += ")";
    }
    std::fprintf(stderr, "[%c +%lld ms] %s -> %s\n", threadLabel, elapsedMillis(), shown.c_str(),
                 std::to_string(result).c_str());
    return result;
}

// Held across apSeek, apRate and a switch of the subtitle track (see the top of this file).
std::mutex seekOrTextSwitch;

// A broken promise of the header's that no crash shows: a finding all the same.
void expect(bool holds, const char *what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: %s\n", what);
    abort();
}

// The process's settings stay within their documented values, whatever was asked.
void checkSettings() {
    const double volume = apGetVolume();
    expect(volume >= 0.0 && volume <= 10.0, "apGetVolume outside 0 to 10");
    const int mute = apGetMute();
    expect(mute == 0 || mute == 1, "apGetMute neither 0 nor 1");
    const int mode = apGetSeekMode();
    expect(mode == AP_SEEK_KEY_UNIT || mode == AP_SEEK_EXACT, "apGetSeekMode no mode");
}

// A host buffer of size bytes (0: skipped) that was filled with 'x': written, it holds a text that
// ends within it and nothing past it changed; not written, nothing of it changed.
void checkText(const char *buffer, size_t size, bool written, const char *what) {
    const char *end = static_cast<const char *>(std::memchr(buffer, '\0', kPullBufferSize));
    if (!written || size == 0) {
        if (end != nullptr) {
            std::fprintf(stderr, "fuzz: apGetTrackInfo wrote its %s buffer and failed, or skipped it\n", what);
            abort();
        }
        return;
    }
    if (end == nullptr || static_cast<size_t>(end - buffer) >= size) {
        std::fprintf(stderr, "fuzz: apGetTrackInfo's %s is no text within its buffer\n", what);
        abort();
    }
    for (size_t i = size; i < kPullBufferSize; ++i) {
        if (buffer[i] != 'x') {
            std::fprintf(stderr, "fuzz: apGetTrackInfo wrote past its %s buffer\n", what);
            abort();
        }
    }
}

// A snapshot converts one frame (milliseconds, at most the conversion's 5 s timeout): made only
// within the budget after apPlay, or when no playback has prerolled (it then returns at once).
bool snapshotMayRun(const Situation &now) {
    return !now.ready ||
           std::chrono::steady_clock::now() - now.played < kGatedCallBudget;
}

void run(const Call &call, Situation &now) {
    if (gated(call.op) && !gateMayPass(now)) return;
    const char *text = call.nullText ? nullptr : call.text.c_str();
    switch (call.op) {
    case Op::AudioSink: now.audioChoice = traced(apSetAudioSink(text), "apSetAudioSink", &call); break;
    case Op::VideoSink: now.videoChoice = traced(apSetVedioSink(text), "apSetVedioSink", &call); break;
    case Op::AudioProperty:
        traced(apSetASPropertyBoolean(text, call.number), "apSetASPropertyBoolean", &call);
        break;
    case Op::VideoProperty:
        traced(apSetVSPropertyBoolean(text, call.number), "apSetVSPropertyBoolean", &call);
        break;
    case Op::Flags: traced(apSetPBFlags(call.number), "apSetPBFlags", &call); break;
    case Op::IsPlaying: traced(apIsPlaying(), "apIsPlaying", &call); break;
    case Op::AVDiff: traced(apGetAVDiff(), "apGetAVDiff", &call); break;
    case Op::Duration: traced(apGetDuration(), "apGetDuration", &call); break;
    case Op::Position: traced(apGetPosition(), "apGetPosition", &call); break;
    case Op::Pause: traced(apPause(call.number), "apPause", &call); break;
    case Op::Seek: {
        std::lock_guard<std::mutex> guard(seekOrTextSwitch);
        traced(apSeek(call.real), "apSeek", &call);
        break;
    }
    case Op::Rate: {
        std::lock_guard<std::mutex> guard(seekOrTextSwitch);
        traced(apRate(call.real), "apRate", &call);
        break;
    }
    case Op::EventCallback:
        // Unregistered only while the log shows the end (see the top of this file).
        if (call.number == 2 && logSilent.load() != 0) break;
        traced(apSetEventCallback(call.number == 0 ? onEventA : call.number == 1 ? onEventB : nullptr,
                                  nullptr),
               "apSetEventCallback", &call);
        eventsRegistered.store(call.number != 2 ? 1 : 0);
        break;
    case Op::State: traced(apGetState(), "apGetState", &call); break;
    case Op::Buffering: traced(apGetBufferingPercent(), "apGetBufferingPercent", &call); break;
    case Op::LastError: {
        char buffer[kPullBufferSize];
        traced(apGetLastError(call.nullBuffer ? nullptr : buffer, call.size), "apGetLastError", &call);
        break;
    }
    case Op::MediaInfo: {
        char buffer[kPullBufferSize];
        traced(apGetMediaInfo(text, call.nullBuffer ? nullptr : buffer, call.size), "apGetMediaInfo",
               &call);
        break;
    }
    case Op::Log: {
        int mode = call.number;
        if (mode == AP_LOG_SILENT && eventsRegistered.load() == 0) mode = AP_LOG_STANDARD;
        const int result = mode == 4 ? apSetLog(AP_LOG_CALLBACK, nullptr, nullptr)
                                     : apSetLog(mode, mode == AP_LOG_CALLBACK ? onLogLine : nullptr, nullptr);
        traced(result, "apSetLog", &call);
        if (result == 0) logSilent.store(mode == AP_LOG_SILENT ? 1 : 0);
        break;
    }
    case Op::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(call.number));
        traced(0, "sleep", &call);
        break;
    case Op::Volume:
        traced(apSetVolume(call.real), "apSetVolume", &call);
        checkSettings();
        break;
    case Op::Mute:
        traced(apSetMute(call.number), "apSetMute", &call);
        checkSettings();
        break;
    case Op::TrackCount:
        expect(traced(apGetTrackCount(call.args[0]), "apGetTrackCount", &call) >= -1,
               "apGetTrackCount below -1");
        break;
    case Op::TrackInfo: {
        char language[kPullBufferSize], codec[kPullBufferSize];
        std::memset(language, 'x', sizeof language);
        std::memset(codec, 'x', sizeof codec);
        const int result = traced(apGetTrackInfo(call.args[0], call.args[1],
                                                 call.nullBuffer ? nullptr : language, call.size,
                                                 call.nullCodec ? nullptr : codec, call.codecSize),
                                  "apGetTrackInfo", &call);
        expect(result >= -1, "apGetTrackInfo below -1");
        // A buffer written is a text within its size; one skipped or refused is untouched.
        checkText(language, call.nullBuffer ? 0 : call.size, result >= 0, "language");
        checkText(codec, call.nullCodec ? 0 : call.codecSize, result >= 0, "codec");
        break;
    }
    case Op::CurrentTrack:
        expect(traced(apGetCurrentTrack(call.args[0]), "apGetCurrentTrack", &call) >= -1,
               "apGetCurrentTrack below -1");
        break;
    case Op::SetTrack: {
        // A subtitle switch returns 200 ms after it was made; no seek of the other thread may
        // come before it has returned (see the top of this file).
        std::unique_lock<std::mutex> guard(seekOrTextSwitch, std::defer_lock);
        if (call.args[0] == AP_TRACK_SUBTITLE) guard.lock();
        traced(apSetCurrentTrack(call.args[0], call.args[1]), "apSetCurrentTrack", &call);
        break;
    }
    case Op::Subtitles:
        traced(apSetSubtitles(call.number), "apSetSubtitles", &call);
        expect(apGetSubtitles() >= -1 && apGetSubtitles() <= 1, "apGetSubtitles out of range");
        break;
    case Op::SubtitleFile: {
        std::string name = call.text;
        for (char &c : name) {
            if (c == '/') c = '_';
        }
        const std::string files[] = {
            "", "", mediaFolder + "/missing.srt", "file://" + mediaFolder + "/missing.srt",
            mediaFolder + "/a.wav", mediaUris[2], mediaFolder, mediaFolder + "/s.srt",
            "nosuchscheme://x.srt", mediaFolder + "/" + name};
        traced(apSetSubtitleFile(call.number == 0 ? nullptr : files[call.number].c_str()),
               "apSetSubtitleFile", &call);
        break;
    }
    case Op::SeekMode:
        traced(apSetSeekMode(call.number), "apSetSeekMode", &call);
        checkSettings();
        break;
    case Op::SnapshotBuffer: {
        if (!snapshotMayRun(now)) break;
        // A buffer of exactly the size offered, so that AddressSanitizer sees any write past it.
        std::vector<uint8_t> buffer(call.size);
        const size_t unwritten = SIZE_MAX - 1;
        size_t length = unwritten;
        const int result = traced(apSnapshotToBuffer(call.nullBuffer ? nullptr : buffer.data(),
                                                     call.size, call.nullLength ? nullptr : &length),
                                  "apSnapshotToBuffer", &call);
        expect(result >= -1 && result <= 1, "apSnapshotToBuffer's result");
        if (result == -1) expect(length == unwritten, "apSnapshotToBuffer wrote *length and failed");
        if (result == 0) expect(length <= call.size && length > 8, "apSnapshotToBuffer's length");
        if (result == 1) expect(length > call.size && length != unwritten, "apSnapshotToBuffer's size needed");
        break;
    }
    case Op::SnapshotFile: {
        if (!snapshotMayRun(now)) break;
        std::string name = call.text;
        for (char &c : name) {
            if (c == '/') c = '_';
        }
        const std::string paths[] = {"", "", snapshotFolder.file("frame.png"),
                                     snapshotFolder.path(),
                                     snapshotFolder.file("missing-folder/frame.png"),
                                     snapshotFolder.path() + "/" + name};
        traced(apSnapshotToFile(call.number == 0 ? nullptr : paths[call.number].c_str()),
               "apSnapshotToFile", &call);
        break;
    }
    case Op::RenderRectangle:
        traced(apSetRenderRectangle(call.args[0], call.args[1], call.args[2], call.args[3]),
               "apSetRenderRectangle", &call);
        break;
    case Op::Expose: traced(apExpose(), "apExpose", &call); break;
    // Only ever the sink's own window: any other id would be looked up on a display.
    case Op::Window: traced(apSetWindow(0), "apSetWindow", &call); break;
    case Op::Isolation: {
        expect(traced(apSetIsolation(call.number), "apSetIsolation", &call) == -1,
               "apSetIsolation accepted after the mode was fixed");
        const int isolation = traced(apGetIsolation(), "apGetIsolation");
        expect(isolation == AP_ISOLATION_NONE || isolation == AP_ISOLATION_PROCESS,
               "apGetIsolation no mode");
        const int pid = traced(apGetPlayerPid(), "apGetPlayerPid");
        expect(isolation == AP_ISOLATION_PROCESS || pid == -1, "a player process in-process");
        const int limits = traced(apSetPlayerLimits(call.args[0], call.args[1]),
                                  "apSetPlayerLimits", &call);
        expect(limits == ((call.args[0] < 0 || call.args[1] < 0) ? -1 : 0),
               "apSetPlayerLimits result");
        break;
    }
    }
}

void runPlayback(const Playback &p) {
    Situation now;
    now.timeout = p.timeout;
    const ApCallbacks *callbacks =
        p.callbacks == 0 ? &kCallbacks : p.callbacks == 1 ? nullptr : &kNullCallbacks;
    apInit(callbacks, p.timeout);
    hostStopped.store(0);
    if (tracing) {
        std::fprintf(stderr, "[A +%lld ms] apInit(%s, %d)\n", elapsedMillis(),
                     p.callbacks == 0 ? "callbacks" : p.callbacks == 1 ? "NULL" : "{NULL}",
                     p.timeout);
    }
    for (const Call &call : p.setup) run(call, now);
    // No automatic outputs (see the top of this file).
    // Mostly in real time: unsynchronised, the 1 s media end within milliseconds of apPlay, before
    // the calls during the playback are made.
    if (now.audioChoice != 0) {
        now.audioChoice = traced(apSetAudioSink("fakesink"), "apSetAudioSink(\"fakesink\")");
        if (now.audioChoice == 0 && p.syncOutputs) {
            traced(apSetASPropertyBoolean("sync", 1), "apSetASPropertyBoolean(\"sync\", 1)");
        }
    }
    if (now.videoChoice != 0) {
        now.videoChoice = traced(apSetVedioSink("fakesink"), "apSetVedioSink(\"fakesink\")");
        if (now.videoChoice == 0 && p.syncOutputs) {
            traced(apSetVSPropertyBoolean("sync", 1), "apSetVSPropertyBoolean(\"sync\", 1)");
        }
    }

    fuzzcommon::playbackEnded.reset();
    const int played = apPlay(p.nullUri ? nullptr : p.uri.c_str(), p.startFraction);
    if (tracing) {
        std::fprintf(stderr, "[A +%lld ms] apPlay(%s, %.17g) -> %d\n", elapsedMillis(),
                     p.nullUri ? "NULL" : ("\"" + p.uri + "\"").c_str(), p.startFraction, played);
    }
    if (played == -1) return;  // nothing was started: no playback to call into
    now.ready = played == 1;
    now.played = std::chrono::steady_clock::now();

    const Situation forB = now;
    std::thread b([&p, forB] {
        hostThread = true;
        threadLabel = 'B';
        Situation mine = forB;
        for (const Call &call : p.threadB) run(call, mine);
    });
    for (const Call &call : p.threadA) run(call, now);
    b.join();
    if (p.stop && gateMayPass(now, false)) {
        hostStopped.store(1);
        traced(apStop(), "apStop");
        now.ready = false;
    }
    // Thread A alone: after apStop, or late in the playback when there was none.
    for (const Call &call : p.after) run(call, now);
}

// ---- Test media ----

struct Medium {
    const char *name;
    const char *pipeline;  // gst-launch-1.0 arguments, ending in a filesink's location=
};
// A SubRip file for apSetSubtitleFile and b.mkv, written before the media are made.
const char kSubRipName[] = "s.srt";
const char kSubRip[] =
    "1\n00:00:00,000 --> 00:00:00,500\nOne\n\n2\n00:00:00,500 --> 00:00:01,000\nTwo\n\n";

// In a pipeline, '@' stands for the media folder (quoted).
const Medium kMedia[] = {
    {"a.wav",
     "audiotestsrc num-buffers=10 samplesperbuffer=800 wave=sine freq=440 ! "
     "audio/x-raw,format=S16LE,rate=8000,channels=1 ! wavenc ! filesink location="},
    {"a.ogg",
     "audiotestsrc num-buffers=100 samplesperbuffer=441 wave=sine freq=440 ! "
     "audio/x-raw,format=S16LE,rate=44100,channels=2 ! audioconvert ! vorbisenc ! oggmux ! "
     "filesink location="},
    {"a.webm",
     "audiotestsrc num-buffers=100 samplesperbuffer=441 wave=sine freq=440 ! "
     "audio/x-raw,format=S16LE,rate=44100,channels=2 ! audioconvert ! vorbisenc ! queue ! m. "
     "videotestsrc num-buffers=25 pattern=ball ! video/x-raw,width=64,height=48,framerate=25/1 ! "
     "vp8enc deadline=1 keyframe-max-dist=5 ! queue ! webmmux name=m ! filesink location="},
    // Two audio tracks (440 Hz and 880 Hz), a video track and a subtitle track, for the track
    // calls.
    {"b.mkv",
     "audiotestsrc num-buffers=100 samplesperbuffer=441 wave=sine freq=440 ! "
     "audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! queue ! m.audio_0 "
     "audiotestsrc num-buffers=100 samplesperbuffer=441 wave=sine freq=880 ! "
     "audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! queue ! m.audio_1 "
     "videotestsrc num-buffers=25 pattern=ball ! video/x-raw,width=64,height=48,framerate=25/1 ! "
     "vp8enc deadline=1 keyframe-max-dist=5 ! queue ! m.video_0 "
     "filesrc location=@/s.srt ! subparse ! text/x-raw,format=utf8 ! queue ! m.subtitle_0 "
     "matroskamux name=m ! filesink location="},
};

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Makes one medium under a name of this process's own, then renames it into place, so that
// fuzzing processes that share the folder never see half a file.
void makeMedium(const Medium &medium) {
    const std::string path = mediaFolder + "/" + medium.name;
    if (exists(path)) return;
    const std::string partial = path + ".part" + std::to_string(getpid());
    std::string pipeline = medium.pipeline;
    for (size_t at = pipeline.find('@'); at != std::string::npos; at = pipeline.find('@', at)) {
        const std::string folder = "'" + mediaFolder + "'";
        pipeline.replace(at, 1, folder);
        at += folder.size();
    }
    const std::string command = std::string("gst-launch-1.0 -q ") + pipeline + "'" + partial + "'";
    gchar **argv = nullptr;
    GError *error = nullptr;
    gint status = -1;
    if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, &error) ||
        !g_spawn_sync(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, &error) ||
        !g_spawn_check_wait_status(status, &error) || rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "fuzz: making %s failed: %s\n", path.c_str(),
                     error != nullptr ? error->message : "rename");
        abort();
    }
    g_strfreev(argv);
}

// Writes the SubRip file the same way: under a name of this process's own, then renamed.
void makeSubRip() {
    const std::string path = mediaFolder + "/" + kSubRipName;
    if (exists(path)) return;
    const std::string partial = path + ".part" + std::to_string(getpid());
    FILE *file = std::fopen(partial.c_str(), "w");
    if (file == nullptr || std::fputs(kSubRip, file) < 0 || std::fclose(file) != 0 ||
        rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "fuzz: writing %s failed\n", path.c_str());
        abort();
    }
}

fuzzcommon::PrivateDir ownFolder;

void removeOwnFolder() {
    for (const Medium &medium : kMedia) unlink(ownFolder.file(medium.name).c_str());
    unlink(ownFolder.file(kSubRipName).c_str());
    rmdir(ownFolder.path().c_str());
}

// Empties the snapshot folder (the files the snapshots of one input wrote).
void emptySnapshotFolder() {
    GDir *dir = g_dir_open(snapshotFolder.path().c_str(), 0, nullptr);
    if (dir == nullptr) return;
    while (const char *name = g_dir_read_name(dir)) unlink(snapshotFolder.file(name).c_str());
    g_dir_close(dir);
}

void removeSnapshotFolder() {
    emptySnapshotFolder();
    rmdir(snapshotFolder.path().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    hostThread = true;
    fuzzcommon::initialiseProcess();
    // No display: the video outputs are never X sinks, and apSetWindow is only ever given 0, but
    // nothing of the library's may reach a display of the machine's either.
    unsetenv("DISPLAY");
    const char *trace = getenv("APCORE_FUZZ_TRACE");
    tracing = trace != nullptr && *trace != '\0' && *trace != '0';
    const char *shared = getenv("APCORE_FUZZ_MEDIA");
    if (shared != nullptr && *shared != '\0') {
        mediaFolder = shared;
    } else {
        ownFolder.make();
        mediaFolder = ownFolder.path();
        atexit(removeOwnFolder);
    }
    snapshotFolder.make();
    atexit(removeSnapshotFolder);
    makeSubRip();
    for (size_t i = 0; i < std::size(kMedia); ++i) {
        makeMedium(kMedia[i]);
        mediaUris[i] = "file://" + mediaFolder + "/" + kMedia[i].name;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    hostThread = true;
    inputStart = std::chrono::steady_clock::now();
    for (const Playback &p : decodeProgram(data, size)) runPlayback(p);
    // Ends the last playback and waits for its teardown, so nothing of it outlives the input; the
    // next input begins with the standard log and no event callback.
    apInit(&kCallbacks, 0);
    apSetEventCallback(nullptr, nullptr);
    apSetLog(AP_LOG_STANDARD, nullptr, nullptr);
    // The settings that outlive a playback go back to their defaults, so that an input's run does
    // not depend on the inputs before it.
    apSetVolume(1.0);
    apSetMute(0);
    apSetSeekMode(AP_SEEK_KEY_UNIT);
    apSetRenderRectangle(-1, -1, -1, -1);
    apSetSubtitleFile(nullptr);
    apSetWindow(0);
    emptySnapshotFolder();
    eventsRegistered.store(0);
    logSilent.store(0);
    if (tracing) std::fprintf(stderr, "[A +%lld ms] apInit(callbacks, 0)\n", elapsedMillis());
    fuzzcommon::endInput();
    return 0;
}
