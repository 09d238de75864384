// ap-play: plays one media through the apcore library, as any host would: it uses the public
// header and the library's fifteen calls, and otherwise only the C++ standard library and POSIX.
//
// How it follows the library's rules (include/apcore.h):
// - Every library call is made from the main thread. onPlaybackEnd therefore tells the two
//   conditions apart by the thread it runs on: on the main thread it means that the gated call
//   being made timed out (the call then fails too); on any other thread it is the library's
//   playback thread reporting the end of the stream. The callback only records which, wakes
//   the main loop through a pipe and may clear a terminal row; it never calls into the library.
// - A gated call that timed out means no ready playback within the timeout: the playback is
//   taken as lost (exit status 1), unless the end of the stream was reported meanwhile. A call
//   that failed without a timeout (a refused rate, say) is reported and the playback goes on.
// - After the end of the stream no call is made into the ended playback; ap-play checks for the
//   end right before each call, so only a call that begins at the very moment the stream ends
//   can meet the closed gate (and then waits out the timeout once).
// - Before exiting, ap-play waits for the library's teardown with apInit(NULL, timeout): it is
//   the one call that waits for a previous playback thread (it also ends a playback still
//   alive, e.g. one whose start timed out). It prints the library's banner and makes a pipeline
//   that is never used; that is the price of waiting through the public interface alone. The
//   timeout stays the playback's own: apInit stores it before it waits, and the library's own
//   apStop at the end of the stream may still be about to pass the gate with it.
// - The library's play flag (apIsPlaying) is 0 until the host first resumes, and the library
//   resumes a stream after buffering only when that flag is 1, so ap-play resumes explicitly
//   as soon as the playback is ready.
#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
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

void onPlaybackEnd(void) {
    if (pthread_equal(pthread_self(), gHostThread) != 0) {
        gGateTimeouts.fetch_add(1);
        return;
    }
    gEndOfStream.store(1);
    applay::lineFromLibraryEnded();
    const char byte = 'e';
    const ssize_t ignored = write(gWakePipe[1], &byte, 1);
    (void)ignored;
}

constexpr double kRateSteps[] = {0.25, 0.5, 1.0, 1.5, 2.0, 4.0};
constexpr double kSeekStep = 5.0;
constexpr std::chrono::milliseconds kStatusPeriod{250};
// Without a status line the playback is still checked now and then, so that one that ends
// without an end of stream (an error) is noticed through the failed gate.
constexpr std::chrono::milliseconds kProbePeriod{1000};
constexpr std::chrono::milliseconds kEscapeWait{50};

enum class Result { Ok, Failed, TimedOut, Ended };
enum class Outcome { Running, Ended, Stopped, Lost, Signal };

const char *signalName(int sig) {
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

class Host {
public:
    explicit Host(const applay::Options &options) : options_(options) {}
    int run(const std::string &uri);

private:
    template <typename Call> Result call(Call fn);
    void report(const std::string &what, Result result, const std::string &detail = "");
    void refresh();
    void drawStatus();
    void pause(bool pause);
    void togglePause();
    void seek(double seconds, const std::string &label);
    void seekBy(double delta);
    void setRate(double rate, const std::string &label);
    void stepRate(bool faster);
    void stop();
    void status();
    void showKeys();
    void runCommand(const Command &command);
    void handleKeys();
    bool handleKey(const std::string &pending, size_t &used);
    void reportUnrun(size_t next, bool waiting, const char *why);
    Outcome outcome() const;
    std::string timeoutText() const;

    const applay::Options &options_;
    applay::StatusLine status_;
    bool interactive_ = false;
    bool stdinOpen_ = true;
    bool stopped_ = false;
    bool lost_ = false;
    double rate_ = 1.0;
    double position_ = -1.0;
    double duration_ = -1.0;
    int stillRefreshes_ = 0;  // refreshes in a row that found a playing stream's position still
    std::string keys_;  // bytes read and not yet used
};

std::string Host::timeoutText() const {
    return "no ready playback within " + std::to_string(options_.timeout) + " s";
}

// Makes one library call through fn (which returns whether the library reported success) and
// classifies it. No call is made once the stream has ended.
template <typename Call> Result Host::call(Call fn) {
    if (gEndOfStream.load() != 0) return Result::Ended;
    const int before = gGateTimeouts.load();
    const bool ok = fn();
    if (gGateTimeouts.load() != before) {
        if (gEndOfStream.load() != 0) return Result::Ended;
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

void Host::refresh() {
    double position = -1.0;
    double duration = -1.0;
    if (call([&] { return (position = apGetPosition()) != -1.0; }) != Result::Ok) return;
    if (call([&] { return (duration = apGetDuration()) != -1.0; }) != Result::Ok) return;
    // A stream that should play but whose position stands still is waiting for data: a
    // network stream buffering, or a live source before its first data.
    const bool still = position >= 0.0 && std::fabs(position - position_) < 0.001;
    stillRefreshes_ = still && apIsPlaying() != 0 ? stillRefreshes_ + 1 : 0;
    // 0.0 is "no answer in time" and a tiny negative value "unknown": keep what was known.
    if (position > 0.0 || (position == 0.0 && position_ < 0.0)) position_ = position;
    duration_ = duration > 0.0 ? duration : -1.0;
}

void Host::drawStatus() {
    if (!status_.active()) return;
    // Two refreshes (half a second) without progress: the stream is buffering.
    const std::string state = apIsPlaying() == 0    ? "Paused "
                              : stillRefreshes_ >= 2 ? "Buffering"
                                                     : "Playing";
    const std::string times = clockText(position_) + " / " + clockText(duration_);
    const std::string rate = numberText(rate_) + "x";
    const int room = status_.width() - static_cast<int>(state.size() + times.size() + rate.size()) - 8;
    std::string line = state + "  " + times + "  ";
    if (room >= 10) {
        const int barWidth = room > 50 ? 50 : room;
        double fraction = duration_ > 0.0 && position_ >= 0.0 ? position_ / duration_ : 0.0;
        fraction = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
        const int filled = static_cast<int>(fraction * barWidth + 0.5);
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(barWidth - filled), '-') + "]  ";
    }
    status_.draw(line + rate);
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

void Host::stop() {
    const Result result = call([] { return apStop() == 0; });
    // A stop that failed without a timeout found no main loop: the playback is gone already.
    if (result == Result::Ok || result == Result::Failed) stopped_ = true;
    report("stop", result);
}

void Host::status() {
    refresh();
    if (lost_ || gEndOfStream.load() != 0) {
        report("status", lost_ ? Result::TimedOut : Result::Ended);
        return;
    }
    applay::say(status_, std::string("status: ") + (apIsPlaying() != 0 ? "playing " : "paused ") +
                             clockText(position_) + " / " + clockText(duration_) + ", rate " +
                             numberText(rate_));
}

void Host::showKeys() {
    applay::say(status_, "keys: space       pause / resume\n"
                         "      Left Right  seek 5 s back / forward\n"
                         "      0 Home      seek to the start\n"
                         "      ] [         faster / slower (0.25 0.5 1 1.5 2 4)\n"
                         "      r           reverse the direction\n"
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
void Host::reportUnrun(size_t next, bool waiting, const char *why) {
    const std::vector<Command> &script = options_.commands;
    if (waiting && next > 0) {
        applay::say(status_, script[next - 1].text + ": interrupted (" + why + ")");
    }
    for (; next < script.size(); ++next) {
        applay::say(status_, script[next].text + ": skipped (" + why + ")");
    }
}

Outcome Host::outcome() const {
    if (gEndOfStream.load() != 0) return Outcome::Ended;
    if (applay::stopSignal() != 0) return Outcome::Signal;
    if (stopped_) return Outcome::Stopped;
    if (lost_) return Outcome::Lost;
    return Outcome::Running;
}

int Host::run(const std::string &uri) {
    ApCallbacks callbacks;
    callbacks.onPlaybackEnd = onPlaybackEnd;
    apInit(&callbacks, options_.timeout);

    // Output choices and flags, for this playback.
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

    const auto playStart = Clock::now();
    if (apPlay(uri.c_str(), options_.start) != 1) {
        // Well inside the timeout: the library ended the attempt (its error line says why: a
        // network source that cannot be reached, a file that cannot be read).
        const bool failedEarly =
            std::chrono::duration<double>(Clock::now() - playStart).count() <
            options_.timeout - 0.5;
        // The gate never saw the pipeline ready. Either a short media played to its end
        // between two of the gate's polls (the end of stream was reported), or it could not be
        // played (the library said why) and the attempt may still be starting: apInit ends
        // it and waits for its teardown.
        apInit(nullptr, options_.timeout);
        if (gEndOfStream.load() != 0) {
            reportUnrun(0, false, "the playback has ended");
            return 0;
        }
        applay::complain(status_, "could not play " + options_.media + " (" +
                                      (failedEarly ? "the playback failed" : timeoutText()) +
                                      ")");
        return 1;
    }

    // Resume at once, so the play flag says "playing" and buffering resumes by itself.
    call([] { return apPause(1) == 0; });
    if (options_.haveSeek) seek(options_.seek, "");
    if (options_.haveRate) setRate(options_.rate, "");

    interactive_ = !options_.noInteractive && !options_.haveCommands && isatty(STDIN_FILENO) != 0 &&
                   applay::enterRawMode(STDIN_FILENO);
    status_.start(!options_.quiet);
    if (interactive_) applay::say(status_, "Press k for the keys, q to stop.");

    const std::vector<Command> &script = options_.commands;
    size_t next = 0;  // the next command to run
    bool waiting = false;
    Clock::time_point waitEnd;
    const auto period = status_.active() ? kStatusPeriod : kProbePeriod;
    Clock::time_point tick = Clock::now();

    while (outcome() == Outcome::Running) {
        const Clock::time_point now = Clock::now();
        if (waiting && now >= waitEnd) {
            waiting = false;
            applay::say(status_, script[next - 1].text + ": ok");
            continue;
        }
        if (!waiting && next < script.size()) {
            const Command &command = script[next++];
            if (command.kind == Command::Wait) {
                waiting = true;
                waitEnd = now + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(command.value));
            } else {
                runCommand(command);
            }
            continue;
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
        if (waiting && waitEnd < until) until = waitEnd;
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

    const Outcome end = outcome();
    if (end == Outcome::Signal && gEndOfStream.load() == 0 && !stopped_ && !lost_) {
        applay::complain(status_, std::string("stopping on ") + signalName(applay::stopSignal()));
        stop();
    }
    // What the script did not get to.
    const char *why = end == Outcome::Ended    ? "the playback has ended"
                      : end == Outcome::Signal ? "stopped by a signal"
                      : end == Outcome::Lost   ? "the playback is lost"
                                               : "the playback was stopped";
    reportUnrun(next, waiting, why);

    // Give the terminal back first, then wait for the library's teardown.
    status_.stop();
    applay::restoreTerminal();
    apInit(nullptr, options_.timeout);

    if (end == Outcome::Lost) {
        applay::complain(status_, "the playback of " + options_.media + " stopped (" +
                                      timeoutText() + ")");
        return 1;
    }
    if (end == Outcome::Signal) {
        const int sig = applay::stopSignal();
        std::fflush(stdout);
        signal(sig, SIG_DFL);
        raise(sig);
        return 128 + sig;
    }
    return 0;
}

void usageError(const std::string &message) {
    std::fprintf(stderr, "ap-play: %s\nUsage: ap-play [OPTIONS] MEDIA (ap-play --help for more)\n",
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
    std::string uri;
    if (!applay::mediaToUri(options.media, uri, error)) {
        std::fprintf(stderr, "ap-play: %s\n", error.c_str());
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
    return host.run(uri);
}
