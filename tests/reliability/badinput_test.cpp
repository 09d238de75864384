// Hostile arguments for every exported function, as one table. Each row prepares a situation
// (nothing, an initialised player, chosen outputs, a running playback, an ended one), makes one
// call with a bad argument and checks the documented result, the exact lines on standard error,
// the number of onPlaybackEnd calls and, where the contract says "at once", that the call did not
// wait. A crash, a hang (alarm) or a GLib CRITICAL (G_DEBUG=fatal-criticals) fails the row; every
// row runs in a process of its own, so one failing row hides no other.
#include <unistd.h>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "apcore.h"
#include "support/capture.h"
#include "support/harness.h"
#include "support/media.h"
#include "support/testelements.h"
#include "visible_reports.h"

namespace {

constexpr int kTimeout = 1;            // the gate's timeout in every row, seconds
constexpr double kAtOnce = 0.5;        // "at once": well below one gate timeout
constexpr unsigned kRowAlarm = 30;     // a row that takes longer than this has hung

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kDenormal = std::numeric_limits<double>::denorm_min();

const std::string &mebibyte() {
    static const std::string text(std::size_t{1} << 20, 'a');
    return text;
}
const std::string kInvalidUtf8 = "\xff\xfe\xc3(";  // lone bytes and a broken two-byte sequence

// The situation a row's call is made in.
enum class Stage {
    NoInit,      // the library as loaded: no apInit yet
    GstOnly,     // no apInit yet, GStreamer initialised (so a row's own apInit is quick)
    Init,        // apInit with a counting callback
    Sinks,       // and fakesink outputs chosen (synchronised to the clock)
    Playing,     // and t10.ogg playing from 5 s
    PlayingWav,  // t10.wav playing from 5 s
    Ended,       // a playback that was stopped and whose teardown is over
};

// One expected line of standard error.
struct Line {
    enum Kind { Exact, Prefix, Contains } kind;
    std::string text;
};
Line exact(std::string text) { return {Line::Exact, std::move(text)}; }
Line prefix(std::string text) { return {Line::Prefix, std::move(text)}; }
Line contains(std::string text) { return {Line::Contains, std::move(text)}; }

bool lineMatches(const Line &want, const std::string &got) {
    switch (want.kind) {
    case Line::Exact: return got == want.text;
    case Line::Prefix: return got.compare(0, want.text.size(), want.text) == 0;
    case Line::Contains: return got.find(want.text) != std::string::npos;
    }
    return false;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// What the row's call gave back, widened to double (every int result is exact in a double).
using Call = std::function<double()>;

// A check run after the call while the capture still runs; returns "" or what went wrong.
using After = std::function<std::string(const StdCapture &)>;

struct Row {
    const char *name;
    Stage stage;
    Call call;
    double result;               // the documented result; NaN: 0, or -1 with "Rate error."
    std::vector<Line> err;       // standard error, line by line, nothing more
    int callbacks;               // onPlaybackEnd calls during the call and its check; -1: any
    bool atOnce;                 // the contract says the call does not wait
    After after;                 // may be empty
    bool tailAllowed = false;    // lines after `err` are the debug text of a GStreamer error
    bool gstUtf8Warnings = false;  // GStreamer's own warnings about non-UTF-8 error texts
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

std::string bannerLine() {
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    const char *suffix = nano == 1 ? "(CVS)" : nano == 2 ? "(Prerelease)" : "";
    return "This program is linked against GStreamer " + std::to_string(major) + "." +
           std::to_string(minor) + "." + std::to_string(micro) + " " + suffix;
}

// After-checks.
After positionBelow(double seconds) {
    return [seconds](const StdCapture &) -> std::string {
        double position = -1.0;
        const bool ok = waitUntil(
            [&] {
                position = apGetPosition();
                return position >= 0.0 && position < seconds;
            },
            2.0);
        return ok ? "" : "position " + std::to_string(position) + " s, want below " +
                             std::to_string(seconds) + " s";
    };
}

After positionAtLeast(double seconds) {
    return [seconds](const StdCapture &) -> std::string {
        double position = -1.0;
        const bool ok = waitUntil(
            [&] {
                position = apGetPosition();
                return position >= seconds;
            },
            2.0);
        return ok ? "" : "position " + std::to_string(position) + " s, want at least " +
                             std::to_string(seconds) + " s";
    };
}

After isPlayingIs(int flag) {
    return [flag](const StdCapture &) -> std::string {
        const int got = apIsPlaying();
        return got == flag ? "" : "apIsPlaying() " + std::to_string(got) + ", want " +
                                      std::to_string(flag);
    };
}

After bannerOnStdout() {
    return [](const StdCapture &capture) -> std::string {
        return countLines(capture.out(), bannerLine()) >= 1 ? "" : "no version banner on stdout";
    };
}

// The playback reaches its end by itself: "End-Of-Stream reached." follows.
After reachesEndOfStream() {
    return [](const StdCapture &capture) -> std::string {
        const bool ended = waitUntil(
            [&] { return countLines(capture.out(), "End-Of-Stream reached.") == 1; }, 3.0);
        return ended ? "" : "no \"End-Of-Stream reached.\" within 3 s";
    };
}

// A rate GStreamer may take or refuse: the result and the line agree, and the playback is still
// under control afterwards (it plays on and apStop ends it, or it has reached its end).
After rateOutcomeConsistent() {
    return [](const StdCapture &capture) -> std::string {
        g_usleep(300000);
        if (countLines(capture.out(), "End-Of-Stream reached.") == 1) return "";
        const int stopped = apStop();
        return stopped == 0 ? "" : "apStop() " + std::to_string(stopped) +
                                       " after the rate change: the playback is out of control";
    };
}

Call playUri(std::string uri, double fraction = 0.0) {
    return [uri, fraction] { return apPlay(uri.c_str(), fraction); };
}

// Plays a URI that cannot play: the gate times out once, apPlay returns 0.
Row unplayable(const char *name, std::string uri, std::vector<Line> err, bool tail = false) {
    Row row{name, Stage::Sinks, playUri(std::move(uri)), 0.0, std::move(err), 1, false, {}};
    row.tailAllowed = tail;
    return row;
}

// One row per audio/video pair of calls, the name and the line adjusted.
struct Kind {
    const char *prefix;  // "Audio" or "Video"
    const char *label;   // "audio" or "video"
    int (*setSink)(const char *);
    int (*setBool)(const char *, int);
};
const Kind kKinds[] = {
    {"Audio", "audio", apSetAudioSink, apSetASPropertyBoolean},
    {"Video", "video", apSetVedioSink, apSetVSPropertyBoolean},
};

// Row names made at run time; they live as long as the table (a deque never moves them).
const char *keep(std::string text) {
    static std::deque<std::string> names;
    names.push_back(std::move(text));
    return names.back().c_str();
}

std::vector<Row> outputRows() {
    std::vector<Row> rows;
    for (const Kind &k : kKinds) {
        const std::string p = k.prefix;
        const std::string l = k.label;
        auto setSink = k.setSink;
        auto setBool = k.setBool;
        const std::string notMade = "The " + l + " output element(";
        const std::string notMadeEnd = ") could not be created.";
        rows.push_back({keep("Set" + p + "Sink_Null"), Stage::Init, [=] { return setSink(nullptr); },
                        -1, {exact("The " + l + " output element name is NULL.")}, 0, true, {}});
        rows.push_back({keep("Set" + p + "Sink_Empty"), Stage::Init, [=] { return setSink(""); }, -1,
                        {exact(notMade + notMadeEnd)}, 0, true, {}});
        rows.push_back({keep("Set" + p + "Sink_1MiBName"), Stage::Init,
                        [=] { return setSink(mebibyte().c_str()); }, -1,
                        {exact(notMade + mebibyte() + notMadeEnd)}, 0, true, {}});
        // GLib marks a non-UTF-8 text on a non-UTF-8 console; the line is still one line.
        rows.push_back({keep("Set" + p + "Sink_InvalidUtf8"), Stage::Init,
                        [=] { return setSink(kInvalidUtf8.c_str()); }, -1,
                        {contains(notMadeEnd)}, 0, true, {}});
        rows.push_back({keep("Set" + p + "Sink_UnknownFactory"), Stage::Init,
                        [=] { return setSink("no-such-factory"); }, -1,
                        {exact(notMade + "no-such-factory" + notMadeEnd)}, 0, true, {}});
        rows.push_back({keep("Set" + p + "Sink_BeforeInit"), Stage::NoInit,
                        [=] { return setSink("fakesink"); }, -1,
                        {exact(notMade + "fakesink" + notMadeEnd)}, 0, true, {}});

        const std::string noProp = "The " + l + " output element has no writable boolean property '";
        rows.push_back({keep("Set" + p + "Bool_NoSinkChosen"), Stage::Init,
                        [=] { return setBool("sync", 1); }, -1,
                        {exact("Please set up audio\\video-sink.")}, 0, true, {}});
        rows.push_back({keep("Set" + p + "Bool_NullName"), Stage::Sinks,
                        [=] { return setBool(nullptr, 1); }, -1,
                        {exact("The " + l + " output element property name is NULL.")}, 0, true,
                        {}});
        rows.push_back({keep("Set" + p + "Bool_EmptyName"), Stage::Sinks,
                        [=] { return setBool("", 1); }, -1, {exact(noProp + "'.")}, 0, true, {}});
        rows.push_back({keep("Set" + p + "Bool_1MiBName"), Stage::Sinks,
                        [=] { return setBool(mebibyte().c_str(), 1); }, -1,
                        {exact(noProp + mebibyte() + "'.")}, 0, true, {}});
        rows.push_back({keep("Set" + p + "Bool_InvalidUtf8Name"), Stage::Sinks,
                        [=] { return setBool(kInvalidUtf8.c_str(), 1); }, -1,
                        {contains("output element has no writable boolean property")}, 0, true,
                        {}});
        rows.push_back({keep("Set" + p + "Bool_StringProperty"), Stage::Sinks,
                        [=] { return setBool("name", 1); }, -1, {exact(noProp + "name'.")}, 0,
                        true, {}});
        rows.push_back({keep("Set" + p + "Bool_ReadOnlyProperty"), Stage::Sinks,
                        [=] { return setBool("last-sample", 1); }, -1,
                        {exact(noProp + "last-sample'.")}, 0, true, {}});
        for (const auto &value : {std::make_pair("IntMin", INT_MIN), std::make_pair("IntMax", INT_MAX),
                                  std::make_pair("MinusOne", -1)}) {
            const int v = value.second;
            rows.push_back({keep("Set" + p + "Bool_Value" + value.first), Stage::Sinks,
                            [=] { return setBool("sync", v); }, 0, {}, 0, true, {}});
        }
        rows.push_back({keep("Set" + p + "Bool_AfterPlayback"), Stage::Ended,
                        [=] { return setBool("sync", 1); }, -1,
                        {exact("Please set up audio\\video-sink.")}, 0, true, {}});
    }
    return rows;
}

std::vector<Row> makeRows() {
    const std::string gateLine = "Unable to set the pipeline to the playing state.";
    std::vector<Row> rows = {
        // apInit: the callback record and the timeout.
        {"Init_NullCallbacksClearsTheCallback", Stage::Init,
         [] {
             apInit(nullptr, kTimeout);
             return apGetDuration();
         },
         -1.0, {exact("Query duration error.")}, 0, false, bannerOnStdout()},
        {"Init_NullMemberClearsTheCallback", Stage::Init,
         [] {
             const ApCallbacks none = {nullptr};
             apInit(&none, kTimeout);
             return apGetDuration();
         },
         -1.0, {exact("Query duration error.")}, 0, false, bannerOnStdout()},
        {"Init_TimeoutZero", Stage::GstOnly,
         [] {
             apInit(&kCountingCallbacks, 0);
             return apGetDuration();
         },
         -1.0, {exact("Query duration error.")}, 1, true, bannerOnStdout()},
        {"Init_TimeoutMinusOne", Stage::GstOnly,
         [] {
             apInit(&kCountingCallbacks, -1);
             return apGetPosition();
         },
         -1.0, {exact("Query position error.")}, 1, true, bannerOnStdout()},
        {"Init_TimeoutIntMin", Stage::GstOnly,
         [] {
             apInit(&kCountingCallbacks, INT_MIN);
             return static_cast<double>(apStop());
         },
         -1.0, {exact("Stop error.")}, 1, true, bannerOnStdout()},
        // A huge timeout is clamped, never wrapped to a negative count: the gate still passes.
        {"Init_TimeoutIntMax", Stage::GstOnly,
         [] {
             apInit(&kCountingCallbacks, INT_MAX);
             useFakeSinks(true);
             if (apPlay(mediaUri("t3.ogg").c_str(), 0.0) != 1) return -2.0;
             return apGetDuration();
         },
         3.0, {}, 0, false, bannerOnStdout()},
        {"Init_TimeoutJustBeyondClamp", Stage::GstOnly,
         [] {
             apInit(&kCountingCallbacks, INT_MAX / 10 + 1);
             useFakeSinks(true);
             if (apPlay(mediaUri("t3.ogg").c_str(), 0.0) != 1) return -2.0;
             return apGetDuration();
         },
         3.0, {}, 0, false, bannerOnStdout()},

        // apPlay: the URI.
        {"Play_NullUri", Stage::Sinks, [] { return apPlay(nullptr, 0.0); }, -1.0,
         {exact("The file name is NULL.")}, 0, true, {}},
        unplayable("Play_EmptyUri", "", {exact(gateLine)}),
        unplayable("Play_1MiBUri", "file:///" + mebibyte(), {exact(gateLine)}),
        unplayable("Play_1MiBUnknownScheme", mebibyte() + "://x", {exact(gateLine)}),
        unplayable("Play_UnknownScheme", "foo://bar/baz.ogg", {exact(gateLine)}),
        unplayable("Play_SchemeOnly", "file://", {exact(gateLine)}),
        unplayable("Play_PathWithoutScheme", mediaPath("t3.ogg"), {exact(gateLine)}),
        unplayable("Play_Directory", "file://" + mediaPath(""), {exact(gateLine)}),
        unplayable("Play_MissingFile", mediaUri("no-such-file.ogg"), {exact(gateLine)}),
        unplayable("Play_EmptyFile", mediaUri("empty.bin"),
                   {exact("Error received from element typefind: Stream contains no data."),
                    prefix("Debugging information: ")},
                   true),
        unplayable("Play_TextFile", mediaUri("text.txt"),
                   {exact("Error received from element typefind: Could not determine type of "
                          "stream."),
                    prefix("Debugging information: ")},
                   true),
        unplayable("Play_RandomBytes", mediaUri("random.bin"),
                   {prefix("Error received from element "), prefix("Debugging information: ")},
                   true),
        unplayable("Play_TruncatedWav", mediaUri("cut30.wav"),
                   {exact("Error received from element wavparse0: The stream is of a different "
                          "type than handled by this element."),
                    prefix("Debugging information: ")},
                   true),
        // The start fraction. NaN and values below 0 start at the beginning.
        {"Play_FractionNaN", Stage::Sinks, playUri(mediaUri("t10.ogg"), kNaN), 1.0, {}, 0, false,
         positionBelow(2.0)},
        {"Play_FractionMinusInfinity", Stage::Sinks, playUri(mediaUri("t10.ogg"), -kInf), 1.0, {},
         0, false, positionBelow(2.0)},
        {"Play_FractionMinusMax", Stage::Sinks, playUri(mediaUri("t10.ogg"), -DBL_MAX), 1.0, {}, 0,
         false, positionBelow(2.0)},
        {"Play_FractionNegative", Stage::Sinks, playUri(mediaUri("t10.ogg"), -0.5), 1.0, {}, 0,
         false, positionBelow(2.0)},
        {"Play_FractionDenormal", Stage::Sinks, playUri(mediaUri("t10.ogg"), kDenormal), 1.0, {},
         0, false, positionBelow(2.0)},
        // Beyond the end: the media prerolls (so apPlay reports it ready) and ends at once, with
        // the end-of-stream callback as the only one.
        {"Play_FractionBeyondEnd", Stage::Sinks, playUri(mediaUri("t3.ogg"), 1.5), 1.0, {}, 1,
         false, reachesEndOfStream()},
        {"Play_FractionInfinity", Stage::Sinks, playUri(mediaUri("t3.ogg"), kInf), 1.0, {}, 1,
         false, reachesEndOfStream()},
        {"Play_FractionMax", Stage::Sinks, playUri(mediaUri("t3.ogg"), DBL_MAX), 1.0, {}, 1, false,
         reachesEndOfStream()},
        {"Play_WhilePlaying", Stage::Playing, playUri(mediaUri("t3.ogg")), -1.0,
         {exact("A playback is already running.")}, 0, true, {}},

        // apStop.
        {"Stop_BeforeInit", Stage::NoInit, [] { return apStop(); }, -1.0, {exact("Stop error.")},
         0, true, {}},
        {"Stop_NoPlayback", Stage::Init, [] { return apStop(); }, -1.0, {exact("Stop error.")}, 1,
         false, {}},
        {"Stop_Twice", Stage::Playing,
         [] {
             if (apStop() != 0) return -2.0;
             return static_cast<double>(apStop());
         },
         -1.0, {exact("Stop error.")}, 1, false, {}},

        // apPause: any int; 0 pauses, everything else resumes.
        {"Pause_BeforeInit", Stage::NoInit, [] { return apPause(0); }, -1.0,
         {exact("Pause error.")}, 0, true, {}},
        {"Pause_NoPlayback", Stage::Init, [] { return apPause(1); }, -1.0,
         {exact("Pause error.")}, 1, false, {}},
        {"Pause_AfterPlayback", Stage::Ended, [] { return apPause(1); }, -1.0,
         {exact("Pause error.")}, 1, false, {}},
        {"Pause_ZeroAfterResume", Stage::Playing,
         [] {
             if (apPause(1) != 0) return -2.0;
             return static_cast<double>(apPause(0));
         },
         0.0, {}, 0, true, isPlayingIs(0)},
        {"Pause_Two", Stage::Playing, [] { return apPause(2); }, 0.0, {}, 0, true, isPlayingIs(1)},
        {"Pause_MinusOne", Stage::Playing, [] { return apPause(-1); }, 0.0, {}, 0, true,
         isPlayingIs(1)},
        {"Pause_IntMin", Stage::Playing, [] { return apPause(INT_MIN); }, 0.0, {}, 0, true,
         isPlayingIs(1)},
        {"Pause_IntMax", Stage::Playing, [] { return apPause(INT_MAX); }, 0.0, {}, 0, true,
         isPlayingIs(1)},

        // apIsPlaying and apGetAVDiff take nothing and never fail.
        {"IsPlaying_BeforeInit", Stage::NoInit, [] { return apIsPlaying(); }, 0.0, {}, 0, true, {}},
        {"AVDiff_BeforeInit", Stage::NoInit,
         [] { return static_cast<double>(apGetAVDiff()); }, 0.0, {}, 0, true, {}},
        {"AVDiff_Playing", Stage::Playing, [] { return static_cast<double>(apGetAVDiff()); }, 0.0,
         {}, 0, true, {}},

        // apGetDuration and apGetPosition outside a playback.
        {"Duration_BeforeInit", Stage::NoInit, [] { return apGetDuration(); }, -1.0,
         {exact("Query duration error.")}, 0, true, {}},
        {"Duration_NoPlayback", Stage::Init, [] { return apGetDuration(); }, -1.0,
         {exact("Query duration error.")}, 1, false, {}},
        {"Duration_AfterPlayback", Stage::Ended, [] { return apGetDuration(); }, -1.0,
         {exact("Query duration error.")}, 1, false, {}},
        {"Position_BeforeInit", Stage::NoInit, [] { return apGetPosition(); }, -1.0,
         {exact("Query position error.")}, 0, true, {}},
        {"Position_NoPlayback", Stage::Init, [] { return apGetPosition(); }, -1.0,
         {exact("Query position error.")}, 1, false, {}},

        // apSeek on t10.ogg playing from 5 s: out-of-range and non-numbers go to 0.
        {"Seek_NaN", Stage::Playing, [] { return apSeek(kNaN); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        {"Seek_Infinity", Stage::Playing, [] { return apSeek(kInf); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        {"Seek_MinusInfinity", Stage::Playing, [] { return apSeek(-kInf); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        {"Seek_Max", Stage::Playing, [] { return apSeek(DBL_MAX); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        {"Seek_MinusMax", Stage::Playing, [] { return apSeek(-DBL_MAX); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        {"Seek_Negative", Stage::Playing, [] { return apSeek(-1.0); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        // Beyond the duration, and beyond what gint64 nanoseconds can hold.
        {"Seek_BeyondDuration", Stage::Playing, [] { return apSeek(11.0); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        {"Seek_BeyondNanosecondRange", Stage::Playing, [] { return apSeek(9.3e9); }, 0.0, {}, 0,
         false, positionBelow(4.0)},
        {"Seek_Denormal", Stage::Playing, [] { return apSeek(kDenormal); }, 0.0, {}, 0, false,
         positionBelow(4.0)},
        // The control row: a position in range is taken as it is.
        {"Seek_InRange", Stage::Playing, [] { return apSeek(7.5); }, 0.0, {}, 0, false,
         positionAtLeast(7.0)},
        {"Seek_BeforeInit", Stage::NoInit, [] { return apSeek(kNaN); }, -1.0,
         {exact("Seek error.")}, 0, true, {}},
        {"Seek_NoPlayback", Stage::Init, [] { return apSeek(-kInf); }, -1.0,
         {exact("Seek error.")}, 1, false, {}},

        // apRate: 0, NaN and infinities are refused; the playback goes on where it was.
        {"Rate_Zero", Stage::Playing, [] { return apRate(0.0); }, -1.0, {exact("Rate error.")}, 0,
         true, positionAtLeast(5.0)},
        {"Rate_MinusZero", Stage::Playing, [] { return apRate(-0.0); }, -1.0,
         {exact("Rate error.")}, 0, true, positionAtLeast(5.0)},
        {"Rate_NaN", Stage::Playing, [] { return apRate(kNaN); }, -1.0, {exact("Rate error.")}, 0,
         true, positionAtLeast(5.0)},
        {"Rate_Infinity", Stage::Playing, [] { return apRate(kInf); }, -1.0,
         {exact("Rate error.")}, 0, true, positionAtLeast(5.0)},
        {"Rate_MinusInfinity", Stage::Playing, [] { return apRate(-kInf); }, -1.0,
         {exact("Rate error.")}, 0, true, positionAtLeast(5.0)},
        {"Rate_ReverseOnWav", Stage::PlayingWav, [] { return apRate(-1.0); }, -1.0,
         {exact("Rate error.")}, 0, true, positionAtLeast(5.0)},
        {"Rate_BeforeInit", Stage::NoInit, [] { return apRate(2.0); }, -1.0,
         {exact("Query position error."), exact("Rate error.")}, 0, true, {}},
        {"Rate_NoPlayback", Stage::Init, [] { return apRate(kNaN); }, -1.0,
         {exact("Query position error."), exact("Rate error.")}, 2, false, {}},

        // apSetPBFlags: bits outside GstPlayFlags are refused, all defined ones taken.
        {"Flags_BeforeInit", Stage::NoInit, [] { return apSetPBFlags(0x3); }, -1.0,
         {exact("Playbin2 could not be created.")}, 0, true, {}},
        {"Flags_MinusOne", Stage::Init, [] { return apSetPBFlags(-1); }, -1.0,
         {exact("The pipeline flags 0xffffffff name undefined bits.")}, 0, true, {}},
        {"Flags_IntMin", Stage::Init, [] { return apSetPBFlags(INT_MIN); }, -1.0,
         {exact("The pipeline flags 0x80000000 name undefined bits.")}, 0, true, {}},
        {"Flags_IntMax", Stage::Init, [] { return apSetPBFlags(INT_MAX); }, -1.0,
         {exact("The pipeline flags 0x7fffffff name undefined bits.")}, 0, true, {}},
        {"Flags_Zero", Stage::Init, [] { return apSetPBFlags(0); }, 0.0, {}, 0, true, {}},
        {"Flags_AllDefined", Stage::Init, [] { return apSetPBFlags(0x1fff); }, 0.0, {}, 0, true,
         {}},
        {"Flags_AfterPlayback", Stage::Ended, [] { return apSetPBFlags(0x3); }, -1.0,
         {exact("Playbin2 could not be created.")}, 0, true, {}},
    };

    // A URI that is not UTF-8 (no URI is: it is ASCII). GStreamer itself warns that the error text
    // naming the file is not UTF-8; those warnings are GStreamer's, not the library's.
    Row utf8 = unplayable("Play_InvalidUtf8Uri", "file:///tmp/" + kInvalidUtf8 + ".ogg",
                          {exact(gateLine)});
    utf8.gstUtf8Warnings = true;
    rows.push_back(utf8);

    // Rates GStreamer may take or refuse: huge, tiny and denormal, both directions.
    // (A named array, not a braced list in the loop: GCC 14's -Wdangling-reference takes the
    // loop over a std::initializer_list of pairs for a dangling reference.)
    const std::pair<const char *, double> rates[] = {
        {"Max", DBL_MAX},          {"MinusMax", -DBL_MAX},
        {"Huge", 1e300},           {"Denormal", kDenormal},
        {"MinusDenormal", -kDenormal}, {"Tiny", 1e-300}};
    for (const auto &rate : rates) {
        const double r = rate.second;
        Row row{keep(std::string("Rate_") + rate.first), Stage::Playing,
                [r] { return apRate(r); }, kNaN, {}, -1, true, rateOutcomeConsistent()};
        rows.push_back(row);
    }

    for (Row &row : outputRows()) rows.push_back(std::move(row));
    return rows;
}

const std::vector<Row> &allRows() {
    static const std::vector<Row> rows = makeRows();
    return rows;
}

// The situations.
std::string prepare(Stage stage) {
    switch (stage) {
    case Stage::NoInit:
        return "";
    case Stage::GstOnly:
        gst_init(nullptr, nullptr);
        return "";
    case Stage::Init:
        apInit(&kCountingCallbacks, kTimeout);
        return "";
    case Stage::Sinks:
        apInit(&kCountingCallbacks, kTimeout);
        useFakeSinks(true);
        return "";
    case Stage::Playing:
    case Stage::PlayingWav: {
        apInit(&kCountingCallbacks, kTimeout);
        useFakeSinks(true);
        const char *file = stage == Stage::Playing ? "t10.ogg" : "t10.wav";
        if (apPlay(mediaUri(file).c_str(), 0.5) != 1) return std::string("apPlay of ") + file;
        // The start seek: wait until the position is there.
        if (!waitUntil([] { return apGetPosition() >= 5.0; }, 2.0)) return "the start seek";
        return "";
    }
    case Stage::Ended: {
        // An aptestsink output: its disappearance marks the end of the teardown, when the
        // pipeline and the chosen outputs are released and the record no longer names them.
        testElementsInit();
        apInit(&kCountingCallbacks, kTimeout);
        if (apSetAudioSink("aptestsink") != 0 || apSetVedioSink("fakesink") != 0) return "sinks";
        if (apPlay(mediaUri("t10.ogg").c_str(), 0.0) != 1) return "apPlay of t10.ogg";
        GstElement *sink = ap_test_sink_last();
        if (sink == nullptr) return "no aptestsink in the pipeline";
        gst_object_unref(sink);
        if (apStop() != 0) return "apStop";
        if (!waitUntil(
                [] {
                    GstElement *last = ap_test_sink_last();
                    if (last != nullptr) gst_object_unref(last);
                    return last == nullptr;
                },
                5.0)) {
            return "the teardown";
        }
        return "";
    }
    }
    return "unknown stage";
}

bool isGstUtf8Warning(const std::string &line) {
    return line.empty() || (line.find("GStreamer-WARNING **") != std::string::npos &&
                            line.find("not valid UTF-8") != std::string::npos);
}

bool looksLikeGLibMessage(const std::string &line) {
    return line.find("-CRITICAL **") != std::string::npos ||
           line.find("-WARNING **") != std::string::npos ||
           line.find("-ERROR **") != std::string::npos;
}

class BadInput : public ::testing::TestWithParam<Row> {};

TEST_P(BadInput, DocumentedResultAndLine) {
    const Row &row = GetParam();
    alarm(kRowAlarm);  // a hang ends the process (SIGALRM) and fails the row
    keepReportsVisible();

    const std::string setup = prepare(row.stage);
    ASSERT_EQ(setup, "") << "the situation could not be prepared: " << setup;
    endCalls.store(0);

    std::string afterProblem;
    double result;
    double took;
    int callbacks;
    std::string err;
    {
        StdCapture capture;
        const auto start = std::chrono::steady_clock::now();
        result = row.call();
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (row.after) afterProblem = row.after(capture);
        callbacks = endCalls.load();
        capture.stop();
        err = capture.err();
    }

    if (!std::isnan(row.result)) {
        EXPECT_EQ(result, row.result) << "the result";
    }
    if (row.callbacks >= 0) {
        EXPECT_EQ(callbacks, row.callbacks) << "onPlaybackEnd calls during the call";
    }
    if (row.atOnce) {
        EXPECT_LT(took, kAtOnce) << "the call waited " << took << " s";
    }
    EXPECT_EQ(afterProblem, "");

    // Standard error: the expected lines, in order, and nothing else.
    std::vector<std::string> lines = splitLines(err);
    if (row.gstUtf8Warnings) {
        std::vector<std::string> kept;
        for (const std::string &line : lines) {
            if (!isGstUtf8Warning(line)) kept.push_back(line);
        }
        lines.swap(kept);
    }
    std::vector<Line> want = row.err;
    if (std::isnan(row.result)) {
        // Either outcome of a rate GStreamer decides on, with its line.
        if (result == -1.0) want = {exact("Rate error.")};
        EXPECT_TRUE(result == 0.0 || result == -1.0) << "result " << result;
    }
    const std::string shown = err.size() > 2000 ? err.substr(0, 2000) + "..." : err;
    ASSERT_GE(lines.size(), want.size()) << "standard error:\n" << shown;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(lineMatches(want[i], lines[i]))
            << "line " << i + 1 << " of standard error: \""
            << (lines[i].size() > 200 ? lines[i].substr(0, 200) + "..." : lines[i])
            << "\", want \"" << want[i].text.substr(0, 200) << "\"";
    }
    if (row.tailAllowed) {
        for (std::size_t i = want.size(); i < lines.size(); ++i) {
            EXPECT_FALSE(looksLikeGLibMessage(lines[i])) << "standard error:\n" << shown;
        }
    } else {
        EXPECT_EQ(lines.size(), want.size()) << "standard error:\n" << shown;
    }

    finishPlayback(kTimeout);
    alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(allRows()),
                         [](const ::testing::TestParamInfo<Row> &row) {
                             return std::string(row.param.name);
                         });

// onPlaybackEnd may query the position back (the header allows it). When the query's own gate
// fails too, as it does with a zero timeout or outside a playback, the nested failure must not
// call the callback again and again: the call returns -1.0 after a bounded number of callbacks.
std::atomic<int> reentryCalls{0};
int reentryLimit = 0;
void queryBack(void) {
    if (reentryCalls.fetch_add(1) + 1 > reentryLimit) {
        // Runaway: report on the real standard error and end before the stack or the alarm does.
        dprintf(originalStderr(), "onPlaybackEnd re-entered %d times: each nested gate failure calls it "
                            "again\n", reentryCalls.load());
        _exit(3);
    }
    (void)apGetPosition();
}

class CallbackReentry : public ::testing::TestWithParam<int> {};

TEST_P(CallbackReentry, QueryFromCallbackOnAFailedGateEnds) {
    const int timeout = GetParam();
    alarm(kRowAlarm);
    gst_init(nullptr, nullptr);
    const ApCallbacks callbacks = {queryBack};
    apInit(&callbacks, timeout);
    reentryCalls.store(0);
    reentryLimit = timeout > 0 ? 5 : 1000;
    keepReportsVisible();
    StdCapture capture;
    const double position = apGetPosition();
    capture.stop();
    EXPECT_EQ(position, -1.0);
    EXPECT_GE(reentryCalls.load(), 1);
    EXPECT_LE(reentryCalls.load(), 2);
    for (const std::string &line : splitLines(capture.err())) {
        EXPECT_EQ(line, "Query position error.");
    }
    finishPlayback(kTimeout);
    alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, CallbackReentry, ::testing::Values(0, kTimeout),
                         [](const ::testing::TestParamInfo<int> &timeout) {
                             return "Timeout" + std::to_string(timeout.param);
                         });

}  // namespace
