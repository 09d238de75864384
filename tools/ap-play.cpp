// ap-play: plays media through the apcore library, as any host would: it uses the public header
// and the library's calls, and otherwise only the C++ standard library and POSIX.
//
// How it follows the library's rules (include/apcore.h):
// - Every library call is made from the main thread. onPlaybackEnd therefore tells the two
//   conditions apart by the thread it runs on: on the main thread it means that the gated call
//   being made timed out (the call then fails too); on any other thread it is the library's
//   playback thread reporting the end of the stream. The callback only records which, wakes
//   the main loop through a pipe and may clear a terminal row; it never calls into the library.
// - The event callback (version 1.1) runs on the library's threads too. It copies the event
//   into a queue and wakes the main loop, which handles it: the state and the buffering
//   percentage for the status line, the error that ended a playback for the failure line and
//   the exit status, and tags and track changes, which the main loop then reads with the pull
//   calls (apGetMediaInfo, the track calls). Should apSetEventCallback fail, the state is
//   guessed from the position as the fifteen calls allow (a position that stands still).
// - On a terminal with a status line, the library's own lines come through apSetLog's callback
//   and are written at once, whole, under ap-play's output lock (see terminal.h): each starts
//   on a cleared row and the status line is put back under it. Elsewhere (--quiet, pipes,
//   files) the library prints them itself, byte for byte as before.
// - A gated call that timed out means no ready playback within the timeout: the playback is
//   taken as lost (exit status 1, or the error's status when the library reported one),
//   unless the end of the stream was reported meanwhile. A call that failed without a timeout
//   (a refused rate, say) is reported and the playback goes on.
// - After the end of the playback no call is made into it; ap-play checks for the end right
//   before each call, so only a call that begins at the very moment the stream ends can meet
//   the closed gate (and then waits out the timeout once).
// - After each playback ap-play waits for the library's teardown with apInit(NULL, timeout):
//   it is the one call that waits for a previous playback thread (it also ends a playback still
//   alive, e.g. one whose start timed out). It prints the library's banner and makes a pipeline
//   that is never used; that is the price of waiting through the public interface alone. The
//   timeout stays the playback's own: apInit stores it before it waits, and the library's own
//   apStop at the end of the stream may still be about to pass the gate with it.
// - The library's play flag (apIsPlaying) is 0 until the host first resumes, and the library
//   resumes a stream after buffering only when that flag is 1, so ap-play resumes explicitly
//   as soon as the playback is ready.
// - Several MEDIA play one after the other, each with apInit, the output choices, apPlay and
//   the wait for its teardown. The volume, mute and seek mode that the user chose are set again
//   for each one (before apPlay, and once more when it is ready).
#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "apcore.h"
#include "options.h"
#include "terminal.h"

namespace {

using applay::clockText;
using applay::Command;
using applay::numberText;
using Clock = std::chrono::steady_clock;

pthread_t gHostThread;
int gWakePipe[2] = {-1, -1};
std::atomic<int> gEndOfStream{0};  // onPlaybackEnd ran on the playback thread
std::atomic<int> gGateTimeouts{0}; // onPlaybackEnd ran on our thread: a gated call timed out
std::atomic<int> gEnded{0};        // the END event of the current playback was delivered
std::atomic<int> gRouted{0};       // the library's lines come through onLog

void wakeMainLoop(char byte) {
    const ssize_t ignored = write(gWakePipe[1], &byte, 1);
    (void)ignored;
}

void onPlaybackEnd(void) {
    if (pthread_equal(pthread_self(), gHostThread) != 0) {
        gGateTimeouts.fetch_add(1);
        return;
    }
    gEndOfStream.store(1);
    if (gRouted.load() == 0) applay::lineFromLibraryEnded();
    wakeMainLoop('e');
}

// An error as the library reported it, copied out of its event.
struct Failure {
    int category = AP_ERROR_NONE;
    std::string message;
    std::string missing;
};

// An event, copied on the library's thread for the main loop.
struct Event {
    int kind = 0;
    int state = 0;
    int percent = 0;
    int endReason = 0;
    double seconds = 0.0;
    bool hasError = false;
    Failure error;
};

std::mutex gEventLock;
std::vector<Event> gEvents;

// A field of the library's event exists only if it lies within the size the library gave.
#define AP_EVENT_HAS(event, field) \
    ((event)->size >= offsetof(ApEvent, field) + sizeof((event)->field))

const char *text(const char *value) { return value != nullptr ? value : ""; }

void onEvent(const ApEvent *event, void *) {
    if (event == nullptr || !AP_EVENT_HAS(event, kind)) return;
    Event copy;
    copy.kind = event->kind;
    if (AP_EVENT_HAS(event, state)) copy.state = event->state;
    if (AP_EVENT_HAS(event, percent)) copy.percent = event->percent;
    if (AP_EVENT_HAS(event, endReason)) copy.endReason = event->endReason;
    if (AP_EVENT_HAS(event, seconds)) copy.seconds = event->seconds;
    if (AP_EVENT_HAS(event, error) && event->error != nullptr) {
        copy.hasError = true;
        copy.error.category = event->error->category;
        copy.error.message = text(event->error->message);
        copy.error.missing = text(event->error->missing);
    }
    if (copy.kind == AP_EVENT_END) gEnded.store(1);
    {
        std::lock_guard<std::mutex> lock(gEventLock);
        gEvents.push_back(copy);
    }
    wakeMainLoop('v');
}

std::vector<Event> takeEvents() {
    std::lock_guard<std::mutex> lock(gEventLock);
    std::vector<Event> events;
    events.swap(gEvents);
    return events;
}

void onLog(int stream, const char *line, void *) {
    if (line != nullptr) applay::libraryLine(stream == AP_LOG_STDERR, line);
}

// The exit status for an error category (documented in --help and the manual page).
int exitStatusFor(int category) {
    switch (category) {
    case AP_ERROR_NOT_FOUND: return 3;
    case AP_ERROR_NETWORK_REFUSED: return 4;
    case AP_ERROR_NETWORK_UNRESOLVABLE: return 5;
    case AP_ERROR_NETWORK_RESET: return 6;
    case AP_ERROR_NETWORK_TIMEOUT: return 7;
    case AP_ERROR_SECURITY_CERTIFICATE: return 8;
    case AP_ERROR_FORMAT_NO_DECODER: return 9;
    case AP_ERROR_DAMAGED_MEDIA: return 10;
    case AP_ERROR_OUTPUT_DEVICE: return 11;
    default: return 1;
    }
}

// "not found: Not Found", "format: no decoder (missing: ...): ...".
std::string describe(const Failure &failure) {
    std::string what;
    switch (failure.category) {
    case AP_ERROR_NOT_FOUND: what = "not found"; break;
    case AP_ERROR_NETWORK_REFUSED: what = "network: connection refused"; break;
    case AP_ERROR_NETWORK_UNRESOLVABLE: what = "network: host name not resolvable"; break;
    case AP_ERROR_NETWORK_RESET: what = "network: connection reset"; break;
    case AP_ERROR_NETWORK_TIMEOUT: what = "network: timed out"; break;
    case AP_ERROR_SECURITY_CERTIFICATE: what = "security: certificate refused"; break;
    case AP_ERROR_FORMAT_NO_DECODER:
        what = "format: no decoder";
        if (!failure.missing.empty()) what += " (missing: " + failure.missing + ")";
        break;
    case AP_ERROR_DAMAGED_MEDIA: what = "damaged media"; break;
    case AP_ERROR_OUTPUT_DEVICE: what = "output device"; break;
    case AP_ERROR_PLAYER: what = "player process"; break;
    default: what = "error"; break;
    }
    return failure.message.empty() ? what : what + ": " + failure.message;
}

constexpr double kRateSteps[] = {0.25, 0.5, 1.0, 1.5, 2.0, 4.0};
constexpr double kSeekStep = 5.0;
constexpr double kVolumeStep = 0.1;
constexpr std::chrono::milliseconds kStatusPeriod{250};
// Without a status line the playback is still checked now and then, so that one that ends
// without an end of stream (an error) is noticed through the failed gate.
constexpr std::chrono::milliseconds kProbePeriod{1000};
// Titles and tracks are read again this often (besides on their events).
constexpr std::chrono::milliseconds kInfoPeriod{1000};
constexpr std::chrono::milliseconds kEscapeWait{50};

enum class Result { Ok, Failed, TimedOut, Ended };
// How one playback ended: Skip is a move to the next or previous MEDIA, Failed an error that
// the library reported as the end of the playback.
enum class Outcome { Running, Ended, Stopped, Lost, Failed, Skip, Signal };

const char *signalName(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

const char *const kTrackNames[] = {"audio", "video", "subtitle"};

class Host {
public:
    explicit Host(const applay::Options &options) : options_(options) {}
    int run();

private:
    int playOne(size_t index, bool &abort);
    int setUpOutputs();
    void applyChoices(bool report);
    void resetPlayback();
    template <typename Call> Result call(Call fn);
    void report(const std::string &what, Result result, const std::string &detail = "");
    void handleEvents();
    void refresh();
    void refreshInfo();
    std::string stateText();
    std::string volumeText(bool brief);
    std::string trackText(int type, bool brief);
    void drawStatus();
    void pause(bool pause);
    void togglePause();
    void seek(double seconds, const std::string &label);
    void seekBy(double delta);
    void setRate(double rate, const std::string &label);
    void stepRate(bool faster);
    void setVolume(double volume, const std::string &label);
    void stepVolume(bool up);
    void setMute(int mute, const std::string &label);
    void setTrack(int type, int index, const std::string &label);
    void setSubtitles(bool on, const std::string &label);
    void setSeekMode(int mode, const std::string &label);
    void snapshot(const std::string &path, const std::string &label);
    void snapshotToNextFile();
    void move(int step, const std::string &label);
    void stop();
    void status();
    void showKeys();
    void runCommand(const Command &command);
    void handleKeys();
    bool handleKey(const std::string &pending, size_t &used);
    void reportUnrun(const char *why);
    Outcome outcome() const;
    std::string timeoutText() const;
    void takeFailure(Failure &into, const Failure &from) const;

    const applay::Options &options_;
    applay::StatusLine status_;
    bool eventsWork_ = false;
    bool interactive_ = false;
    bool stdinOpen_ = true;
    std::string keys_;  // bytes read and not yet used

    // The script, across all the MEDIA.
    size_t next_ = 0;  // the next command to run
    bool waiting_ = false;
    Clock::time_point waitEnd_;

    // The user's choices, kept from one MEDIA to the next.
    bool volumeChosen_ = false;
    double volume_ = 1.0;
    bool muteChosen_ = false;
    bool mute_ = false;
    bool seekModeChosen_ = false;
    int seekMode_ = AP_SEEK_KEY_UNIT;
    std::string subtitleUri_;

    // Where the playlist goes after this playback: +1 or -1 (a next / prev).
    size_t current_ = 0;
    int step_ = 1;
    bool quit_ = false;  // stop: no further MEDIA

    // This playback.
    bool stopped_ = false;
    bool lost_ = false;
    bool skipped_ = false;
    bool failed_ = false;  // its END event gave an error
    Failure failure_;      // the error that ended it (or the first one reported)
    double rate_ = 1.0;
    double position_ = -1.0;
    double duration_ = -1.0;
    int stillRefreshes_ = 0;  // refreshes in a row that found a playing stream's position still
    int state_ = AP_STATE_STARTING;
    int percent_ = -1;  // the last buffering percentage, -1 before any
    bool infoDue_ = true;
    bool subtitlesOn_ = true;
    std::string title_;
    struct Track {
        int count = -1;
        int current = -1;
        std::string language;
    } tracks_[3];
};

std::string Host::timeoutText() const {
    return "no ready playback within " + std::to_string(options_.timeout) + " s";
}

void Host::resetPlayback() {
    gEndOfStream.store(0);
    gGateTimeouts.store(0);
    gEnded.store(0);
    takeEvents();
    stopped_ = false;
    lost_ = false;
    skipped_ = false;
    failed_ = false;
    failure_ = Failure();
    rate_ = 1.0;
    position_ = -1.0;
    duration_ = -1.0;
    stillRefreshes_ = 0;
    state_ = AP_STATE_STARTING;
    percent_ = -1;
    infoDue_ = true;
    subtitlesOn_ = true;
    title_.clear();
    for (Track &track : tracks_) track = Track();
}

// Makes one library call through fn (which returns whether the library reported success) and
// classifies it. No call is made once the playback has ended.
template <typename Call> Result Host::call(Call fn) {
    if (gEndOfStream.load() != 0 || gEnded.load() != 0) return Result::Ended;
    const int before = gGateTimeouts.load();
    const bool ok = fn();
    if (gGateTimeouts.load() != before) {
        if (gEndOfStream.load() != 0 || gEnded.load() != 0) return Result::Ended;
        lost_ = true;
        return Result::TimedOut;
    }
    return ok ? Result::Ok : Result::Failed;
}

void Host::report(const std::string &what, Result result, const std::string &detail) {
    std::string line = what + ": ";
    switch (result) {
    case Result::Ok: line += "ok"; break;
    case Result::Failed: line += "failed"; break;
    case Result::TimedOut: line += "failed (" + timeoutText() + ")"; break;
    case Result::Ended: line += "skipped (the playback has ended)"; break;
    }
    if (!detail.empty()) line += " (" + detail + ")";
    applay::say(status_, line);
}

// The error that ended the playback wins over one reported before it.
void Host::takeFailure(Failure &into, const Failure &from) const {
    if (from.category != AP_ERROR_NONE) into = from;
}

void Host::handleEvents() {
    for (const Event &event : takeEvents()) {
        switch (event.kind) {
        case AP_EVENT_STATE: state_ = event.state; break;
        case AP_EVENT_BUFFERING: percent_ = event.percent; break;
        case AP_EVENT_ERROR:
            if (event.hasError && failure_.category == AP_ERROR_NONE) failure_ = event.error;
            break;
        case AP_EVENT_END:
            state_ = AP_STATE_ENDED;
            if (event.endReason == AP_END_ERROR) {
                failed_ = true;
                if (event.hasError) takeFailure(failure_, event.error);
                if (failure_.category == AP_ERROR_NONE) failure_.category = AP_ERROR_OTHER;
            }
            break;
        case AP_EVENT_TAGS:
        case AP_EVENT_TRACKS: infoDue_ = true; break;
        case AP_EVENT_DURATION:
            if (event.seconds > 0.0) duration_ = event.seconds;
            break;
        default: break;  // seeks landing, and kinds of later versions
        }
    }
}

void Host::refresh() {
    double position = -1.0;
    double duration = -1.0;
    if (call([&] { return (position = apGetPosition()) != -1.0; }) != Result::Ok) return;
    if (call([&] { return (duration = apGetDuration()) != -1.0; }) != Result::Ok) return;
    // Without events: a stream that should play but whose position stands still is waiting for
    // data (a network stream buffering, or a live source before its first data).
    const bool still = position >= 0.0 && std::fabs(position - position_) < 0.001;
    stillRefreshes_ = still && apIsPlaying() != 0 ? stillRefreshes_ + 1 : 0;
    // 0.0 is "no answer in time" and a tiny negative value "unknown": keep what was known.
    if (position > 0.0 || (position == 0.0 && position_ < 0.0)) position_ = position;
    duration_ = duration > 0.0 ? duration : -1.0;
}

// Text from the media (a title, a language) made safe for a terminal: control characters,
// C1 ones (U+0080 to U+009F) included, become spaces, so that a stream cannot send escape
// sequences through its tags.
std::string printable(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += ' ';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The title and the current tracks, read with the pull calls.
void Host::refreshInfo() {
    infoDue_ = false;
    if (gEndOfStream.load() != 0 || gEnded.load() != 0) return;
    char value[256];
    const auto info = [&](const char *name, std::string &out) {
        out.clear();
        if (apGetMediaInfo(name, value, sizeof value) < 0) return false;
        out = printable(value);
        return !out.empty();
    };
    std::string title;
    std::string artist;
    if (info("stream-title", title_)) {
        // A radio stream's current title says it all.
    } else if (info("title", title)) {
        title_ = info("artist", artist) ? artist + " - " + title : title;
    } else {
        title_.clear();
    }
    for (int type = AP_TRACK_AUDIO; type <= AP_TRACK_SUBTITLE; ++type) {
        Track &track = tracks_[type];
        track.count = apGetTrackCount(type);
        track.current = track.count > 0 ? apGetCurrentTrack(type) : -1;
        track.language.clear();
        if (track.current >= 0) {
            char language[32];
            char codec[64];
            if (apGetTrackInfo(type, track.current, language, sizeof language, codec,
                               sizeof codec) >= 0) {
                track.language = printable(language);
            }
        }
    }
}

std::string Host::stateText() {
    if (!eventsWork_) {
        // Two refreshes (half a second) without progress: the stream is buffering.
        return apIsPlaying() == 0 ? "Paused " : stillRefreshes_ >= 2 ? "Buffering" : "Playing";
    }
    if (state_ == AP_STATE_BUFFERING) {
        const int percent = percent_ >= 0 ? percent_ : apGetBufferingPercent();
        return "Buffering " + std::to_string(percent) + "%";
    }
    if (state_ == AP_STATE_PAUSED || apIsPlaying() == 0) return "Paused ";
    return "Playing";
}

// "vol 80%" / "muted" for the status line; "volume 0.8" / "volume 0.8, muted" for status.
std::string Host::volumeText(bool brief) {
    const double volume = apGetVolume();
    const bool muted = apGetMute() != 0;
    if (brief) {
        if (muted) return "muted";
        return "vol " + std::to_string(static_cast<int>(std::lround(volume * 100.0))) + "%";
    }
    return "volume " + numberText(std::round(volume * 1000.0) / 1000.0) + (muted ? ", muted" : "");
}

// "audio 1/2 eng", "sub off"; "" when the media has no track of type.
std::string Host::trackText(int type, bool brief) {
    const Track &track = tracks_[type];
    std::string name = kTrackNames[type];
    if (type == AP_TRACK_SUBTITLE) name = brief ? "sub" : "subtitles";
    if (type == AP_TRACK_SUBTITLE && !subtitlesOn_ && (track.count > 0 || !subtitleUri_.empty())) {
        return name + " off";
    }
    if (track.count <= 0) return "";
    std::string out = name + " " + (track.current >= 0 ? std::to_string(track.current + 1) : "-") +
                      "/" + std::to_string(track.count);
    if (!track.language.empty()) out += brief ? " " + track.language : " (" + track.language + ")";
    return out;
}

// Cut at a character boundary (the title is UTF-8).
std::string cut(const std::string &text, size_t room) {
    if (text.size() <= room) return text;
    size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    return text.substr(0, end);
}

void Host::drawStatus() {
    if (!status_.active()) return;
    const std::string state = stateText();
    const std::string times = clockText(position_) + " / " + clockText(duration_);
    std::string right = numberText(rate_) + "x  " + volumeText(true);
    // A single audio track of no known language says nothing worth the room.
    const Track &audio = tracks_[AP_TRACK_AUDIO];
    if (audio.count > 1 || !audio.language.empty()) right += "  " + trackText(AP_TRACK_AUDIO, true);
    const std::string subtitles = trackText(AP_TRACK_SUBTITLE, true);
    if (!subtitles.empty()) right += "  " + subtitles;
    std::string line = state + "  " + times + "  ";
    int room = status_.width() - static_cast<int>(line.size() + right.size());
    const int titleRoom = title_.empty() ? 0 : static_cast<int>(title_.size()) + 2;
    int barWidth = room - 4 - titleRoom;  // "[" "]" and two spaces
    if (barWidth > 50) barWidth = 50;
    if (!title_.empty() && barWidth < 10) barWidth = room - 4 >= 30 ? 10 : 0;
    if (barWidth >= 10) {
        double fraction = duration_ > 0.0 && position_ >= 0.0 ? position_ / duration_ : 0.0;
        fraction = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
        const int filled = static_cast<int>(fraction * barWidth + 0.5);
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(barWidth - filled), '-') + "]  ";
    }
    line += right;
    if (!title_.empty()) {
        room = status_.width() - static_cast<int>(line.size()) - 2;
        if (room > 3) line += "  " + cut(title_, static_cast<size_t>(room));
    }
    status_.draw(line);
}

void Host::pause(bool pause) {
    report(pause ? "pause" : "resume", call([&] { return apPause(pause ? 0 : 1) == 0; }));
}

void Host::togglePause() { pause(apIsPlaying() != 0); }

// label: the command as the user gave it ("seek 2.0"), or empty for "seek SECONDS".
void Host::seek(double seconds, const std::string &label) {
    const Result result = call([&] { return apSeek(seconds) == 0; });
    std::string detail;
    if (result == Result::Ok && rate_ != 1.0) {
        // apSeek plays on at rate 1; keep the rate the user chose.
        const double wanted = rate_;
        rate_ = 1.0;
        const Result again = call([&] { return apRate(wanted) == 0; });
        if (again == Result::Ok) {
            rate_ = wanted;
        } else if (again == Result::Failed) {
            detail = "now at rate 1";
        }
    }
    report(label.empty() ? "seek " + numberText(seconds) : label, result, detail);
}

void Host::seekBy(double delta) {
    refresh();
    if (lost_ || gEndOfStream.load() != 0) return;
    double target = (position_ > 0.0 ? position_ : 0.0) + delta;
    if (duration_ > 0.0 && target > duration_) target = duration_;
    if (target < 0.0) target = 0.0;
    seek(std::round(target * 10.0) / 10.0, "");
}

void Host::setRate(double rate, const std::string &label) {
    const Result result = call([&] { return apRate(rate) == 0; });
    if (result == Result::Ok) rate_ = rate;
    report(label.empty() ? "rate " + numberText(rate) : label, result);
}

void Host::stepRate(bool faster) {
    const double magnitude = std::fabs(rate_);
    const double sign = rate_ < 0.0 ? -1.0 : 1.0;
    double next = 0.0;
    for (const double step : kRateSteps) {
        if (faster && step > magnitude + 1e-9) {
            next = step;
            break;
        }
        if (!faster && step < magnitude - 1e-9) next = step;
    }
    if (next == 0.0) {
        applay::say(status_, std::string("rate: already at the ") +
                                 (faster ? "fastest" : "slowest") + " step (" +
                                 numberText(rate_) + ")");
        return;
    }
    setRate(sign * next, "");
}

void Host::setVolume(double volume, const std::string &label) {
    const Result result = call([&] { return apSetVolume(volume) == 0; });
    if (result == Result::Ok) {
        volumeChosen_ = true;
        volume_ = volume;
    }
    report(label.empty() ? "volume " + numberText(volume) : label, result);
}

// The keys move the volume in steps of 0.1, up to 1 (a higher one, set by option or command,
// only comes down) and down to 0.
void Host::stepVolume(bool up) {
    const double now = std::round(apGetVolume() * 10.0) / 10.0;
    const double next = up ? now + kVolumeStep : now - kVolumeStep;
    if (up && next > 1.0 + 1e-9) {
        applay::say(status_, now > 1.0 + 1e-9 ? "volume: the keys go up to 1 (now " + numberText(now) + ")"
                                              : std::string("volume: already at 1"));
        return;
    }
    if (!up && next < -1e-9) {
        applay::say(status_, "volume: already at 0");
        return;
    }
    setVolume(std::round(next * 10.0) / 10.0, "");
}

// mute: 1 mutes, 0 unmutes, -1 toggles.
void Host::setMute(int mute, const std::string &label) {
    const bool on = mute < 0 ? apGetMute() == 0 : mute != 0;
    const Result result = call([&] { return apSetMute(on ? 1 : 0) == 0; });
    if (result == Result::Ok) {
        muteChosen_ = true;
        mute_ = on;
    }
    const std::string shown = std::string("mute ") + (on ? "on" : "off");
    report(label.empty() ? shown : label, result,
           label.empty() || label == shown ? "" : (on ? "on" : "off"));
}

// index counts from 1; 0 is the next track after the current one (round the list).
void Host::setTrack(int type, int index, const std::string &label) {
    const std::string shown =
        label.empty() ? std::string("track ") + kTrackNames[type] + " next" : label;
    const int count = apGetTrackCount(type);
    if (count <= 0) {
        report(shown, call([] { return false; }),
               std::string("the media has no ") + kTrackNames[type] + " track");
        return;
    }
    int chosen = index - 1;
    if (index == 0) chosen = (apGetCurrentTrack(type) + 1) % count;
    if (chosen >= count) {
        report(shown, call([] { return false; }),
               "the media has " + std::to_string(count) + " " + kTrackNames[type] +
                   (count == 1 ? " track" : " tracks"));
        return;
    }
    const Result result = call([&] { return apSetCurrentTrack(type, chosen) == 0; });
    refreshInfo();
    std::string detail;
    if (result == Result::Ok) {
        detail = std::to_string(chosen + 1) + "/" + std::to_string(count);
        if (!tracks_[type].language.empty()) detail += " " + tracks_[type].language;
    }
    report(shown, result, detail);
}

void Host::setSubtitles(bool on, const std::string &label) {
    const Result result = call([&] { return apSetSubtitles(on ? 1 : 0) == 0; });
    if (result == Result::Ok) subtitlesOn_ = on;
    report(label.empty() ? std::string("subtitles ") + (on ? "on" : "off") : label, result);
}

void Host::setSeekMode(int mode, const std::string &label) {
    const Result result = call([&] { return apSetSeekMode(mode) == 0; });
    if (result == Result::Ok) {
        seekModeChosen_ = true;
        seekMode_ = mode;
    }
    report(label.empty()
               ? std::string("seek-mode ") + (mode == AP_SEEK_EXACT ? "exact" : "key-unit")
               : label,
           result);
}

void Host::snapshot(const std::string &path, const std::string &label) {
    report(label.empty() ? "snapshot " + path : label,
           call([&] { return apSnapshotToFile(path.c_str()) == 0; }));
}

// The key: ap-play-N.png in the working folder, N the first number not taken.
void Host::snapshotToNextFile() {
    for (int n = 1; n < 100000; ++n) {
        const std::string path = "ap-play-" + std::to_string(n) + ".png";
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            snapshot(path, "");
            return;
        }
    }
    applay::say(status_, "snapshot: failed (no free file name)");
}

// The next (step 1) or previous (step -1) MEDIA: stops this playback and moves on. Next after
// the last MEDIA ends the run; previous before the first is refused.
void Host::move(int step, const std::string &label) {
    const std::string shown = label.empty() ? (step > 0 ? "next" : "prev") : label;
    if (step < 0 && current_ == 0) {
        applay::say(status_, shown + ": failed (this is the first MEDIA)");
        return;
    }
    const Result result = call([] { return apStop() == 0; });
    if (result == Result::Ok || result == Result::Failed) skipped_ = true;
    step_ = step;
    const bool last = step > 0 && current_ + 1 >= options_.media.size();
    report(shown, result, last && result != Result::Ended ? "that was the last MEDIA" : "");
}

void Host::stop() {
    const Result result = call([] { return apStop() == 0; });
    // A stop that failed without a timeout found no main loop: the playback is gone already.
    if (result == Result::Ok || result == Result::Failed) stopped_ = true;
    quit_ = true;
    report("stop", result);
}

void Host::status() {
    refresh();
    if (lost_ || gEndOfStream.load() != 0 || gEnded.load() != 0) {
        report("status", lost_ ? Result::TimedOut : Result::Ended);
        return;
    }
    refreshInfo();
    std::string line = std::string("status: ") + (apIsPlaying() != 0 ? "playing " : "paused ") +
                       clockText(position_) + " / " + clockText(duration_) + ", rate " +
                       numberText(rate_) + ", " + volumeText(false);
    for (const int type : {AP_TRACK_AUDIO, AP_TRACK_VIDEO, AP_TRACK_SUBTITLE}) {
        const std::string track = trackText(type, false);
        if (!track.empty()) line += ", " + track;
    }
    if (apGetSeekMode() == AP_SEEK_EXACT) line += ", exact seeks";
    if (!title_.empty()) line += ", title \"" + title_ + "\"";
    applay::say(status_, line);
}

void Host::showKeys() {
    applay::say(status_, "keys: space       pause / resume\n"
                         "      Left Right  seek 5 s back / forward\n"
                         "      0 Home      seek to the start\n"
                         "      ] [         faster / slower (0.25 0.5 1 1.5 2 4)\n"
                         "      r           reverse the direction\n"
                         "      Up Down     volume up / down\n"
                         "      m           mute / unmute\n"
                         "      a           the next audio track\n"
                         "      s           subtitles on / off\n"
                         "      e           exact / key-unit seeks\n"
                         "      c           snapshot to ap-play-N.png\n"
                         "      n >         the next MEDIA\n"
                         "      b <         the previous MEDIA\n"
                         "      k           show the keys\n"
                         "      q Esc       stop");
}

void Host::runCommand(const Command &command) {
    switch (command.kind) {
    case Command::Pause: pause(true); break;
    case Command::Resume: pause(false); break;
    case Command::Seek: seek(command.value, command.text); break;
    case Command::Rate: setRate(command.value, command.text); break;
    case Command::Status: status(); break;
    case Command::Stop: stop(); break;
    case Command::Volume: setVolume(command.value, command.text); break;
    case Command::Mute: setMute(command.number, command.text); break;
    case Command::Track: setTrack(command.number, command.index, command.text); break;
    case Command::Subtitles: setSubtitles(command.number != 0, command.text); break;
    case Command::SeekMode: setSeekMode(command.number, command.text); break;
    case Command::Snapshot: snapshot(command.path, command.text); break;
    case Command::Next: move(1, command.text); break;
    case Command::Prev: move(-1, command.text); break;
    case Command::Wait: break;  // run by the main loop
    }
}

// Uses one key (or escape sequence) from pending; sets used to the bytes it took. Returns
// false when pending holds only the start of an escape sequence.
bool Host::handleKey(const std::string &pending, size_t &used) {
    used = 1;
    const char key = pending[0];
    if (key == '\033') {
        if (pending.size() == 1) return false;
        if (pending[1] != '[' && pending[1] != 'O') {
            stop();  // Esc followed by an ordinary key: Esc, then that key
            return true;
        }
        size_t end = 2;
        while (end < pending.size() && !(pending[end] >= 0x40 && pending[end] <= 0x7e)) ++end;
        if (end >= pending.size()) return false;
        used = end + 1;
        const std::string sequence = pending.substr(1, end);
        if (sequence == "[C" || sequence == "OC") seekBy(kSeekStep);
        if (sequence == "[D" || sequence == "OD") seekBy(-kSeekStep);
        if (sequence == "[A" || sequence == "OA") stepVolume(true);
        if (sequence == "[B" || sequence == "OB") stepVolume(false);
        if (sequence == "[H" || sequence == "OH" || sequence == "[1~" || sequence == "[7~") {
            seek(0.0, "");
        }
        return true;
    }
    switch (key) {
    case ' ': togglePause(); break;
    case '0': seek(0.0, ""); break;
    case ']': stepRate(true); break;
    case '[': stepRate(false); break;
    case 'r':
    case 'R': setRate(-rate_, ""); break;
    case 'm':
    case 'M': setMute(-1, ""); break;
    case 'a':
    case 'A': setTrack(AP_TRACK_AUDIO, 0, ""); break;
    case 's':
    case 'S': setSubtitles(!subtitlesOn_, ""); break;
    case 'e':
    case 'E':
        setSeekMode(apGetSeekMode() == AP_SEEK_EXACT ? AP_SEEK_KEY_UNIT : AP_SEEK_EXACT, "");
        break;
    case 'c':
    case 'C': snapshotToNextFile(); break;
    case 'n':
    case 'N':
    case '>': move(1, ""); break;
    case 'b':
    case 'B':
    case '<': move(-1, ""); break;
    case 'k':
    case 'K':
    case '?': showKeys(); break;
    case 'q':
    case 'Q': stop(); break;
    case '\003': applay::requestStop(SIGINT); break;  // Ctrl-C, read as a key in raw mode
    default: break;
    }
    return true;
}

void Host::handleKeys() {
    char buffer[64];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
        if (count == 0) stdinOpen_ = false;
        return;
    }
    keys_.append(buffer, static_cast<size_t>(count));
    while (!keys_.empty() && outcome() == Outcome::Running) {
        size_t used = 0;
        if (!handleKey(keys_, used)) {
            // The start of an escape sequence: wait briefly for the rest, else it is Esc.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(STDIN_FILENO, &readable);
            struct timeval wait = {0, static_cast<suseconds_t>(kEscapeWait.count() * 1000)};
            if (select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &wait) > 0) {
                const ssize_t more = read(STDIN_FILENO, buffer, sizeof buffer);
                if (more > 0) {
                    keys_.append(buffer, static_cast<size_t>(more));
                    continue;
                }
            }
            if (keys_.size() == 1) {
                stop();  // a lone Esc
            }
            keys_.clear();
            return;
        }
        keys_.erase(0, used);
    }
}

// Reports the script's commands that did not run: the one waiting, if any, and those after.
void Host::reportUnrun(const char *why) {
    const std::vector<Command> &script = options_.commands;
    if (waiting_ && next_ > 0) {
        applay::say(status_, script[next_ - 1].text + ": interrupted (" + why + ")");
    }
    waiting_ = false;
    for (; next_ < script.size(); ++next_) {
        applay::say(status_, script[next_].text + ": skipped (" + why + ")");
    }
}

Outcome Host::outcome() const {
    if (gEndOfStream.load() != 0) return Outcome::Ended;
    if (failed_) return Outcome::Failed;
    if (applay::stopSignal() != 0) return Outcome::Signal;
    if (stopped_) return Outcome::Stopped;
    if (skipped_) return Outcome::Skip;
    if (lost_) return Outcome::Lost;
    return Outcome::Running;
}

// The output choices and flags; 0, or 1 after ap-play's line on what was refused.
int Host::setUpOutputs() {
    if (!options_.audioSink.empty() && apSetAudioSink(options_.audioSink.c_str()) != 0) {
        applay::complain(status_, "cannot use the audio output '" + options_.audioSink + "'");
        return 1;
    }
    if (!options_.videoSink.empty() && apSetVedioSink(options_.videoSink.c_str()) != 0) {
        applay::complain(status_, "cannot use the video output '" + options_.videoSink + "'");
        return 1;
    }
    for (const auto &property : options_.audioProps) {
        if (apSetASPropertyBoolean(property.first.c_str(), property.second) != 0) {
            applay::complain(status_, "cannot set " + property.first + " on the audio output");
            return 1;
        }
    }
    for (const auto &property : options_.videoProps) {
        if (apSetVSPropertyBoolean(property.first.c_str(), property.second) != 0) {
            applay::complain(status_, "cannot set " + property.first + " on the video output");
            return 1;
        }
    }
    if (options_.haveFlags && apSetPBFlags(options_.flags) != 0) {
        applay::complain(status_, "cannot set the pipeline flags to " +
                                      std::to_string(options_.flags));
        return 1;
    }
    return 0;
}

// The volume, mute and seek mode the user chose (by option, key or command). Before apPlay
// they are set quietly, so that the playback starts with them; once it is ready they are set
// again and a refusal is reported.
void Host::applyChoices(bool report) {
    if (volumeChosen_) {
        if (!report) {
            apSetVolume(volume_);
        } else {
            setVolume(volume_, "");
        }
    }
    if (muteChosen_) {
        if (!report) {
            apSetMute(mute_ ? 1 : 0);
        } else if (mute_ || apGetMute() != 0) {
            setMute(mute_ ? 1 : 0, "");
        }
    }
    if (seekModeChosen_) {
        if (!report) {
            apSetSeekMode(seekMode_);
        } else if (seekMode_ != AP_SEEK_KEY_UNIT || apGetSeekMode() != AP_SEEK_KEY_UNIT) {
            setSeekMode(seekMode_, "");
        }
    }
}

// Plays options_.media[index] to its end. Returns its exit status: 0 when it played to its
// end or was stopped, else what went wrong (see exitStatusFor; 1 for the rest). Sets abort
// when the run is to end here (a refused output choice, a signal).
int Host::playOne(size_t index, bool &abort) {
    const std::string &media = options_.media[index];
    resetPlayback();
    if (options_.media.size() > 1) {
        applay::say(status_, "media " + std::to_string(index + 1) + "/" +
                                 std::to_string(options_.media.size()) + ": " + media);
    }
    std::string uri;
    std::string error;
    bool missing = false;
    if (!applay::mediaToUri(media, uri, error, &missing)) {
        // Reported before the library is called.
        applay::complain(status_, error);
        return missing ? exitStatusFor(AP_ERROR_NOT_FOUND) : 1;
    }

    ApCallbacks callbacks;
    callbacks.onPlaybackEnd = onPlaybackEnd;
    apInit(&callbacks, options_.timeout);
    takeEvents();  // nothing of an earlier playback
    eventsWork_ = apSetEventCallback(onEvent, nullptr) == 0;

    if (setUpOutputs() != 0) {
        abort = true;
        return 1;
    }
    applyChoices(false);
    if (!subtitleUri_.empty() && apSetSubtitleFile(subtitleUri_.c_str()) != 0) {
        applay::complain(status_, "cannot use the subtitle file '" + options_.subtitleFile + "'");
    }

    const auto playStart = Clock::now();
    if (apPlay(uri.c_str(), options_.start) != 1) {
        // Well inside the timeout: the library ended the attempt (its error line says why: a
        // network source that cannot be reached, a file that cannot be read).
        const bool failedEarly =
            std::chrono::duration<double>(Clock::now() - playStart).count() <
            options_.timeout - 0.5;
        handleEvents();
        Failure failure = failure_;
        if (failure.category == AP_ERROR_NONE) {
            char message[512];
            failure.category = apGetLastError(message, sizeof message);
            if (failure.category != AP_ERROR_NONE) failure.message = message;
        }
        // The gate never saw the pipeline ready. Either a short media played to its end
        // between two of the gate's polls (the end of stream was reported), or it could not be
        // played (the library said why) and the attempt may still be starting: apInit ends
        // it and waits for its teardown.
        apInit(nullptr, options_.timeout);
        handleEvents();
        takeFailure(failure, failure_);
        if (gEndOfStream.load() != 0) return 0;
        if (applay::stopSignal() != 0) {
            abort = true;
            return 0;
        }
        if (failure.category != AP_ERROR_NONE) {
            applay::complain(status_, "could not play " + media + ": " + describe(failure));
            return exitStatusFor(failure.category);
        }
        applay::complain(status_, "could not play " + media + " (" +
                                      (failedEarly ? "the playback failed" : timeoutText()) +
                                      ")");
        return 1;
    }

    // Resume at once, so the play flag says "playing" and buffering resumes by itself.
    call([] { return apPause(1) == 0; });
    handleEvents();
    applyChoices(true);
    if (options_.haveSeek) seek(options_.seek, "");
    if (options_.haveRate) setRate(options_.rate, "");
    if (!options_.snapshot.empty()) snapshot(options_.snapshot, "");

    if (!interactive_ && !options_.noInteractive && !options_.haveCommands &&
        isatty(STDIN_FILENO) != 0 && applay::enterRawMode(STDIN_FILENO)) {
        interactive_ = true;
        applay::say(status_, "Press k for the keys, q to stop.");
    }
    status_.start(!options_.quiet);

    const std::vector<Command> &script = options_.commands;
    const auto period = status_.active() ? kStatusPeriod : kProbePeriod;
    Clock::time_point tick = Clock::now();
    Clock::time_point infoTick = Clock::now() + kInfoPeriod;

    while (outcome() == Outcome::Running) {
        handleEvents();
        if (outcome() != Outcome::Running) break;
        const Clock::time_point now = Clock::now();
        if (waiting_ && now >= waitEnd_) {
            waiting_ = false;
            applay::say(status_, script[next_ - 1].text + ": ok");
            continue;
        }
        if (!waiting_ && next_ < script.size()) {
            const Command &command = script[next_++];
            if (command.kind == Command::Wait) {
                waiting_ = true;
                waitEnd_ = now + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(command.value));
            } else {
                runCommand(command);
            }
            continue;
        }
        if (infoDue_ || now >= infoTick) {
            if (status_.active()) refreshInfo();
            infoDue_ = false;
            infoTick = now + kInfoPeriod;
        }
        if (now >= tick) {
            refresh();
            if (outcome() != Outcome::Running) break;
            drawStatus();
            tick += period;
            if (tick < now) tick = now + period;
            continue;
        }

        Clock::time_point until = tick;
        if (waiting_ && waitEnd_ < until) until = waitEnd_;
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(until - now).count() + 1;
        struct timeval timeout = {static_cast<time_t>(micros / 1000000),
                                  static_cast<suseconds_t>(micros % 1000000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(gWakePipe[0], &readable);
        int highest = gWakePipe[0];
        const bool keys = interactive_ && stdinOpen_;
        if (keys) {
            FD_SET(STDIN_FILENO, &readable);
            if (STDIN_FILENO > highest) highest = STDIN_FILENO;
        }
        if (select(highest + 1, &readable, nullptr, nullptr, &timeout) <= 0) continue;
        if (FD_ISSET(gWakePipe[0], &readable)) {
            char drain[16];
            while (read(gWakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (keys && FD_ISSET(STDIN_FILENO, &readable)) handleKeys();
    }

    Outcome end = outcome();
    if (end == Outcome::Signal && gEndOfStream.load() == 0 && !stopped_ && !lost_) {
        applay::complain(status_, std::string("stopping on ") + signalName(applay::stopSignal()));
        stop();
    }
    const bool lastOne = quit_ || end == Outcome::Signal ||
                         (index + 1 >= options_.media.size() &&
                          !(end == Outcome::Skip && step_ < 0));
    // What the script did not get to, when nothing follows.
    if (lastOne) {
        const char *why = end == Outcome::Ended    ? "the playback has ended"
                          : end == Outcome::Signal ? "stopped by a signal"
                          : end == Outcome::Lost   ? "the playback is lost"
                          : end == Outcome::Failed ? "the playback failed"
                                                   : "the playback was stopped";
        reportUnrun(why);
    }

    // Give the status line back first, then wait for the library's teardown.
    status_.stop();
    if (lastOne) applay::restoreTerminal();
    apInit(nullptr, options_.timeout);
    handleEvents();
    if (end == Outcome::Signal) {
        abort = true;
        return 0;
    }
    if (end == Outcome::Failed || (end == Outcome::Lost && failure_.category != AP_ERROR_NONE)) {
        applay::complain(status_, "the playback of " + media + " failed: " + describe(failure_));
        return exitStatusFor(failure_.category);
    }
    if (end == Outcome::Lost) {
        applay::complain(status_, "the playback of " + media + " stopped (" + timeoutText() + ")");
        return 1;
    }
    return 0;
}

int Host::run() {
    // On a terminal with a status line the library's lines are written by ap-play (above).
    if (!options_.quiet && status_.terminal() &&
        apSetLog(AP_LOG_CALLBACK, onLog, nullptr) == 0) {
        gRouted.store(1);
    }
    if (!options_.subtitleFile.empty()) {
        std::string error;
        bool missing = false;
        if (!applay::mediaToUri(options_.subtitleFile, subtitleUri_, error, &missing)) {
            applay::complain(status_, error);
            return missing ? exitStatusFor(AP_ERROR_NOT_FOUND) : 1;
        }
    }
    volumeChosen_ = options_.haveVolume;
    volume_ = options_.volume;
    muteChosen_ = options_.mute;
    mute_ = options_.mute;
    seekModeChosen_ = options_.exactSeek;
    seekMode_ = options_.exactSeek ? AP_SEEK_EXACT : AP_SEEK_KEY_UNIT;

    int status = 0;  // the first failure's
    current_ = 0;
    while (current_ < options_.media.size() && applay::stopSignal() == 0) {
        bool abort = false;
        step_ = 1;
        const int one = playOne(current_, abort);
        if (status == 0) status = one;
        if (abort || quit_) break;
        if (step_ < 0) {
            --current_;
        } else {
            ++current_;
        }
    }
    if (applay::stopSignal() == 0 && interactive_) applay::restoreTerminal();
    if (applay::stopSignal() != 0) {
        reportUnrun("stopped by a signal");
        applay::restoreTerminal();
        const int sig = applay::stopSignal();
        std::fflush(stdout);
        signal(sig, SIG_DFL);
        raise(sig);
        return 128 + sig;
    }
    return status;
}

void usageError(const std::string &message) {
    std::fprintf(stderr,
                 "ap-play: %s\nUsage: ap-play [OPTIONS] MEDIA... (ap-play --help for more)\n",
                 message.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    applay::Options options;
    std::string error;
    if (!applay::parseOptions(argc, argv, options, error)) {
        usageError(error);
        return 2;
    }
    if (options.help) {
        std::fputs(applay::usageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("ap-play %s (libapcore.so.1)\n", AP_PLAY_VERSION);
        return 0;
    }

    // Before any other call of the library: the first one fixes the mode.
    if (!options.isolation.empty() &&
        apSetIsolation(options.isolation == "process" ? AP_ISOLATION_PROCESS
                                                      : AP_ISOLATION_NONE) != 0) {
        std::fprintf(stderr, "ap-play: the isolation cannot be chosen any more\n");
        return 1;
    }

    gHostThread = pthread_self();
    if (pipe(gWakePipe) != 0) {
        std::perror("ap-play: pipe");
        return 1;
    }
    for (const int fd : gWakePipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    applay::installSignalHandlers(gWakePipe[1]);

    Host host(options);
    return host.run();
}
