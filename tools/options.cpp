/*
 * Turns ap-play's command line into a checked Options value and a --commands script into a list of
 * Command values, and holds the helpers for MEDIA names and short number texts. parseOptions walks
 * argv once, stores values as it goes and hands a script to parseCommands; rules that involve more
 * than one option wait until the walk is over. mediaToUri is a separate step that takes one MEDIA,
 * checks it on disk when it is local and yields the URI. The parsers print nothing: on bad input
 * they return false, and the public ones leave a one-line message in error. Apart from constant
 * tables no state is shared between calls.
 */
#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace applay {

namespace {

// The limits and command names in this text are written by hand and not derived from the parsers
// below, so a changed range or a new option has to be edited in both places.
const char kUsage[] =
    "Usage: ap-play [OPTIONS] MEDIA...\n"
    "Plays each MEDIA, a URI (scheme://...) or a file path, through the apcore\n"
    "library, one after the other.\n"
    "\n"
    "Options (a value may also be given as --option=VALUE):\n"
    "  --start FRACTION       start at FRACTION (0 to 1) of the duration\n"
    "  --timeout SECONDS      how long the library waits for a ready playback, in whole\n"
    "                         seconds from 1 to 86400 (default 5)\n"
    "  --audio-sink FACTORY   audio output element, by GStreamer factory name\n"
    "  --video-sink FACTORY   video output element, by GStreamer factory name\n"
    "  --audio-prop NAME=0|1  set a boolean property of the audio output (repeatable;\n"
    "                         needs --audio-sink)\n"
    "  --video-prop NAME=0|1  the same for the video output (needs --video-sink)\n"
    "  --flags N              the pipeline's flags, decimal or 0x hex\n"
    "  --seek SECONDS         seek to SECONDS once the playback is ready\n"
    "  --rate R               play at rate R (not 0; below 0 in reverse) once ready\n"
    "  --volume V             the volume, from 0 (silence) to 10; 1 (the default)\n"
    "                         leaves the sound as it is\n"
    "  --mute                 start muted\n"
    "  --exact-seek           seeks land exactly where asked (default: on the key\n"
    "                         unit at or before the target, which is faster)\n"
    "  --subtitles FILE       an external subtitle file (SRT; a path or a URI), shown\n"
    "                         with every MEDIA\n"
    "  --snapshot FILE        write the frame on show to FILE (PNG) once the\n"
    "                         playback is ready (after --seek)\n"
    "  --commands LIST        run a script instead of reading keys (below)\n"
    "  --isolation MODE       process: the pipeline runs in the library's player\n"
    "                         process; none: in this process (the default, or\n"
    "                         APCORE_ISOLATION from the environment)\n"
    "  --no-interactive       do not read keys, even from a terminal\n"
    "  --quiet                no status line\n"
    "  --help                 show this text and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Keys, when standard input is a terminal:\n"
    "  space        pause / resume         Left, Right   seek 5 s back / forward\n"
    "  0, Home      seek to the start      ], [          faster / slower (0.25 0.5 1 1.5 2 4)\n"
    "  r            reverse the direction  Up, Down      volume up / down (0 to 1)\n"
    "  m            mute / unmute          a             the next audio track\n"
    "  s            subtitles on / off     e             exact / key-unit seeks\n"
    "  c            snapshot to ap-play-N.png (the first free N, working folder)\n"
    "  n, >         the next MEDIA         b, <          the previous MEDIA\n"
    "  k            show the keys          q, Esc        stop (all of the MEDIA)\n"
    "\n"
    "A status line is drawn at the bottom of the terminal when standard output is\n"
    "one, unless --quiet: the state (Buffering with its percentage while a stream\n"
    "fills its buffer), position / duration, a bar, the rate, the volume, the\n"
    "current audio and subtitle tracks, and the title (a radio stream's current\n"
    "title) when known.\n"
    "\n"
    "--commands LIST: commands separated by ';', run one after the other:\n"
    "  wait SECONDS   pause   resume   seek SECONDS   rate R   status   stop\n"
    "  volume V   mute [on|off]   subtitles on|off   seek-mode exact|key-unit\n"
    "  track audio|video|subtitle N|next   snapshot FILE   next   prev\n"
    "  e.g. --commands \"wait 0.5; pause; wait 0.3; resume; seek 2.0; rate 2; wait 1; stop\"\n"
    "Each command reports its result on one line. Without a final stop the playback\n"
    "goes on to its end, and to the next MEDIA. Tracks count from 1; mute alone\n"
    "toggles.\n"
    "A seek, by key or command, keeps the current rate.\n"
    "\n"
    "Exit status: 0 after the end of the stream or a requested stop; 2 for a usage\n"
    "error; when a MEDIA could not be played, or its playback failed, by what went\n"
    "wrong:\n"
    "   3 not found            4 connection refused     5 host name not resolvable\n"
    "   6 connection reset     7 network timeout        8 certificate refused\n"
    "   9 no decoder (a missing plug-in)               10 damaged media\n"
    "  11 output device        1 anything else, or the playback stopped answering\n"
    "                            within the timeout\n"
    "With several MEDIA the status is that of the first one that failed; the others\n"
    "still play. On SIGINT, SIGTERM or SIGHUP (or Ctrl-C as a key) the playback is\n"
    "stopped, the terminal restored, and ap-play ends by that signal.\n";

// Succeeds only if strtod consumes the whole string, so "1.5x" fails at the x. Infinities and NaN,
// which strtod itself accepts, are refused by isfinite; the range checks in the callers can
// therefore count on an ordinary number. On failure value keeps what it held.
bool parseNumber(const std::string &text, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale value from
    // an earlier call would make a good number look bad.
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// Decimal, or hex after 0x; digits only (no sign, no spaces).
bool parseUnsigned(const std::string &text, long long maximum, long long &value) {
    int base = 10;
    std::string digits = text;
    // A bare "0x" is too short to count as hex. It stays decimal and is then refused at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    // The length limit counts leading zeros too, so nineteen zeros are refused although their
    // value is 0.
    if (digits.empty() || digits.size() > 18) return false;
    long long parsed = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        parsed = parsed * base + digit;
        // Testing after each digit keeps parsed at or below maximum before the next
        // multiplication. With INT_MAX, the largest maximum passed in here, parsed * 16 + 15 still
        // fits easily in a long long. For "86401" with a maximum of 86400 the steps are 8, 86,
        // 864, 8640 and 86401, and the last one fails.
        if (parsed > maximum) return false;
    }
    value = parsed;
    return true;
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

// Splits at the first '=', and what follows must be exactly 0 or 1: "sync=1" gives the pair
// ("sync", 1), while "a=b=1" fails because its value is "b=1". An empty name is refused, and
// property is written only on success.
bool parseProperty(const std::string &text, std::pair<std::string, int> &property) {
    const std::string::size_type eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    const std::string value = text.substr(eq + 1);
    if (value != "0" && value != "1") return false;
    property = {text.substr(0, eq), value == "1" ? 1 : 0};
    return true;
}

// Text made only of blanks gives an empty string, which parseCommands relies on to skip empty
// pieces. A newline is not in the set, as parseCommands has already split the script there.
std::string trim(const std::string &text) {
    const char *space = " \t\r";
    const std::string::size_type first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::string();
    const std::string::size_type last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Runs of blanks count as one separator and there is no quoting, so a file name with a space comes
// out as several words. A command that takes a file name has to use the unsplit text instead.
std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::string::size_type pos = 0;
    while (pos < text.size()) {
        const std::string::size_type first = text.find_first_not_of(" \t\r", pos);
        if (first == std::string::npos) break;
        std::string::size_type last = text.find_first_of(" \t\r", first);
        if (last == std::string::npos) last = text.size();
        out.push_back(text.substr(first, last - first));
        pos = last;
    }
    return out;
}

const char kHexDigits[] = "0123456789ABCDEF";

// Works byte by byte, so each byte of a UTF-8 character gets its own escape. The slash stays as it
// is to keep the path's structure, while '%', '?' and '#' are escaped because they would change
// how the URI is read: "a b#1.mp3" becomes "a%20b%231.mp3".
std::string percentEncodePath(const std::string &path) {
    std::string out;
    for (const char c : path) {
        // char may be signed. Without the cast a byte from 0x80 up could be negative, and the
        // shift below would then index outside kHexDigits.
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("/-._~!$&'()*+,;=:@", c);
        // strchr also matches the terminating zero of its string, so a zero byte would pass as
        // plain without the second test.
        if (plain && byte != 0) {
            out += c;
        } else {
            out += '%';
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0f];
        }
    }
    return out;
}

// The -1 for anything that is not a hex digit is what percentDecode tests for to find a broken
// escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses percentEncodePath. A '+' stays a plus sign, since a path does not use it for a space.
// On false, out holds whatever was decoded before the broken escape, so it is of use only after
// true.
bool percentDecode(const std::string &text, std::string &out) {
    out.clear();
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both hex digits must lie inside the text. For "%4" the size is 2 and i + 2 is 2, so it
        // fails; for "%41" the size is 3, and the result is 4 * 16 + 1 = 65, the letter A.
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes the whole escape. A decoded '%' is not
        // looked at again, so "%2541" gives "%41" and not "A".
        i += 2;
    }
    return true;
}

bool looksLikeUri(const std::string &media) {
    const std::string::size_type colon = media.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    const char first = media[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (std::string::size_type i = 1; i < colon; ++i) {
        const char c = media[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '+' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// A readable regular file, or false with "NAME: reason" (*missing: it is not there).
bool checkFile(const std::string &shown, const std::string &path, std::string &error,
               bool *missing) {
    if (missing != nullptr) *missing = false;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        // ENOTDIR counts as missing too: in "song.mp3/x", with song.mp3 an ordinary file, nothing
        // can exist below it. Other stat errors, such as a folder that may not be searched, leave
        // *missing false.
        if (missing != nullptr) *missing = errno == ENOENT || errno == ENOTDIR;
        error = shown + ": " + std::strerror(errno);
        return false;
    }
    // stat succeeds on a directory and access may as well, so it needs its own test. The message
    // uses the system's wording for EISDIR to match the other errors.
    if (S_ISDIR(info.st_mode)) {
        error = shown + ": " + std::strerror(EISDIR);
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = shown + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

const char *usageText() { return kUsage; }

// Makes one Command from each piece of the script between ';' or newline characters. Commands with
// a syntax of their own (mute, subtitles, seek-mode, track, snapshot) are checked, stored and left
// with continue; the others only set their kind and go on to the common checks at the end of the
// loop. The list is cleared first, and after a false it holds the commands that came before the
// bad one. An empty script is valid and gives an empty list.
bool parseCommands(const std::string &script, std::vector<Command> &commands,
                   std::string &error) {
    commands.clear();
    std::string::size_type pos = 0;
    // pos may equal the size, which substr accepts and which gives an empty last piece. For
    // "stop;" the pieces are "stop" and then "" at pos 5; pos becomes 6 and the loop ends.
    while (pos <= script.size()) {
        std::string::size_type end = script.find_first_of(";\n", pos);
        if (end == std::string::npos) end = script.size();
        const std::string text = trim(script.substr(pos, end - pos));
        pos = end + 1;
        // Allows a trailing ';' or a blank line, and guarantees that parts has at least one word,
        // so parts[0] below is valid.
        if (text.empty()) continue;
        const std::vector<std::string> parts = words(text);
        const std::string &name = parts[0];
        Command command;
        bool takesValue = false;
        // Everything after the command's name with its inner blanks kept, so "snapshot my
        // shot.png" gives "my shot.png". The name cannot contain a ';', because the script has
        // already been split there.
        const std::string rest = parts.size() > 1 ? trim(text.substr(name.size())) : "";
        // Requires exactly one word after the name and leaves out untouched when it fails.
        const auto onOff = [&](int &out) {
            if (parts.size() != 2 || (parts[1] != "on" && parts[1] != "off")) return false;
            out = parts[1] == "on" ? 1 : 0;
            return true;
        };
        if (name == "wait") {
            command.kind = Command::Wait;
            takesValue = true;
        } else if (name == "seek") {
            command.kind = Command::Seek;
            takesValue = true;
        } else if (name == "rate") {
            command.kind = Command::Rate;
            takesValue = true;
        } else if (name == "volume") {
            command.kind = Command::Volume;
            takesValue = true;
        } else if (name == "pause") {
            command.kind = Command::Pause;
        } else if (name == "resume") {
            command.kind = Command::Resume;
        } else if (name == "status") {
            command.kind = Command::Status;
        } else if (name == "stop") {
            command.kind = Command::Stop;
        } else if (name == "next") {
            command.kind = Command::Next;
        } else if (name == "prev") {
            command.kind = Command::Prev;
        } else if (name == "mute") {
            command.kind = Command::Mute;
            // Bare "mute" keeps this -1, which marks a toggle; onOff replaces it with 1 for on or
            // 0 for off.
            command.number = -1;
            if (parts.size() > 1 && !onOff(command.number)) {
                error = "--commands: " + quoted(text) + ": mute takes on, off or nothing";
                return false;
            }
            command.text = text;
            commands.push_back(command);
            continue;
        } else if (name == "subtitles") {
            command.kind = Command::Subtitles;
            if (!onOff(command.number)) {
                error = "--commands: " + quoted(text) + ": subtitles takes on or off";
                return false;
            }
            command.text = text;
            commands.push_back(command);
            continue;
        } else if (name == "seek-mode") {
            command.kind = Command::SeekMode;
            if (parts.size() != 2 || (parts[1] != "exact" && parts[1] != "key-unit")) {
                error = "--commands: " + quoted(text) + ": seek-mode takes exact or key-unit";
                return false;
            }
            command.number = parts[1] == "exact" ? 1 : 0;
            command.text = text;
            commands.push_back(command);
            continue;
        } else if (name == "track") {
            command.kind = Command::Track;
            const char *kinds[] = {"audio", "video", "subtitle"};
            int type = -1;
            // type becomes the position in kinds: 0 for audio, 1 for video, 2 for subtitle. It
            // stays -1 unless there are exactly three words.
            for (int k = 0; k < 3; ++k) {
                if (parts.size() == 3 && parts[1] == kinds[k]) type = k;
            }
            long long index = 0;
            const bool next = parts.size() == 3 && parts[2] == "next";
            // type has to be tested first: a type of 0 or more proves that there are three words,
            // and only then may parts[2] be read.
            if (type < 0 || (!next && (!parseUnsigned(parts[2], 999, index) || index < 1))) {
                error = "--commands: " + quoted(text) +
                        ": track takes audio, video or subtitle, then a number from 1 or next";
                return false;
            }
            command.number = type;
            // An index of 0 stands for "next", which is why a typed number has to be at least 1.
            // "track audio 2" gives number 0 and index 2; "track subtitle next" gives number 2 and
            // index 0.
            command.index = next ? 0 : static_cast<int>(index);
            command.text = text;
            commands.push_back(command);
            continue;
        } else if (name == "snapshot") {
            command.kind = Command::Snapshot;
            if (rest.empty()) {
                error = "--commands: " + quoted(text) + ": snapshot needs a file name";
                return false;
            }
            command.path = rest;
            command.text = text;
            commands.push_back(command);
            continue;
        } else {
            // A command added to the chain above also has to be added to this list and to the
            // usage text.
            error = "--commands: unknown command " + quoted(text) +
                    " (known: wait, pause, resume, seek, rate, status, stop, volume, mute, "
                    "subtitles, seek-mode, track, snapshot, next, prev)";
            return false;
        }
        // Reached only by the commands that did not continue above: those without a value, and
        // those with exactly one number.
        if (!takesValue) {
            if (parts.size() != 1) {
                error = "--commands: " + quoted(text) + ": " + name + " takes no value";
                return false;
            }
            command.text = name;
        } else {
            double value = 0.0;
            if (parts.size() != 2 || !parseNumber(parts[1], value)) {
                error = "--commands: " + quoted(text) + ": " + name + " needs one number";
                return false;
            }
            if (command.kind == Command::Wait && (value < 0.0 || value > 86400.0)) {
                error = "--commands: " + quoted(text) + ": wait takes 0 to 86400 seconds";
                return false;
            }
            if (command.kind == Command::Seek && value < 0.0) {
                error = "--commands: " + quoted(text) + ": seek takes a position of 0 or more";
                return false;
            }
            // A rate below 0 is allowed and means reverse play; only 0 is refused here.
            if (command.kind == Command::Rate && value == 0.0) {
                error = "--commands: " + quoted(text) + ": the rate may not be 0";
                return false;
            }
            if (command.kind == Command::Volume && (value < 0.0 || value > kMaxVolume)) {
                error = "--commands: " + quoted(text) + ": volume takes 0 to 10";
                return false;
            }
            command.value = value;
            // Rebuilt with a single space but with the number as it was typed, so "seek    2.0" is
            // kept as "seek 2.0" and not as "seek 2".
            command.text = name + " " + parts[1];
        }
        commands.push_back(command);
    }
    return true;
}

// Fills options while reading, so after a false some fields may already be set and the caller
// should not use them. A repeated option replaces its earlier value, except for --audio-prop and
// --video-prop, which add up; a second --commands replaces the whole list because parseCommands
// clears it. options.media is set last, once all checks have passed.
bool parseOptions(int argc, char **argv, Options &options, std::string &error) {
    std::vector<std::string> media;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument count as MEDIA here; the empty one is refused after the
        // loop. After "--" everything is MEDIA, which allows file names that begin with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-' || arg == "-") {
            media.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool haveValue = false;
        const std::string::size_type eq = arg.find('=');
        // Only the first '=' splits, so "--audio-prop=sync=1" gives the name "--audio-prop" and
        // the value "sync=1". An argument with a single dash is not split and is reported whole as
        // unknown.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            haveValue = true;
        }

        // Options without a value.
        bool *flag = nullptr;
        if (name == "--no-interactive") flag = &options.noInteractive;
        if (name == "--quiet") flag = &options.quiet;
        if (name == "--mute") flag = &options.mute;
        if (name == "--exact-seek") flag = &options.exactSeek;
        if (name == "--help") flag = &options.help;
        if (name == "--version") flag = &options.version;
        if (flag != nullptr) {
            // haveValue records that there was an '=', not that text followed it, so "--quiet=" is
            // refused just like "--quiet=1".
            if (haveValue) {
                error = name + " takes no value";
                return false;
            }
            *flag = true;
            continue;
        }

        // This table and the chain of branches below have to agree. A name found only here would
        // be accepted and have no effect; a name found only below would be reported as unknown.
        static const char *const kWithValue[] = {
            "--start", "--timeout", "--audio-sink", "--video-sink", "--audio-prop",
            "--video-prop", "--flags", "--seek", "--rate", "--commands", "--volume",
            "--subtitles", "--snapshot", "--isolation"};
        bool known = false;
        for (const char *candidate : kWithValue) known = known || name == candidate;
        if (!known) {
            error = "unknown option " + quoted(name);
            return false;
        }
        if (!haveValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, which lets "--rate -1" work.
            // Moving i on keeps it from being read again as an option or MEDIA.
            value = argv[++i];
        }

        double number = 0.0;
        if (name == "--start") {
            if (!parseNumber(value, number) || number < 0.0 || number > 1.0) {
                error = "--start: expected a fraction from 0 to 1, got " + quoted(value);
                return false;
            }
            options.start = number;
        } else if (name == "--timeout") {
            long long seconds = 0;
            // The test for a leading 0 keeps out hex, so "0x10" is not taken as 16 seconds, and
            // also forms such as "05". It may read value[0] because parseUnsigned has already
            // refused an empty string.
            if (!parseUnsigned(value, 86400, seconds) || seconds < 1 || value[0] == '0') {
                error = "--timeout: expected whole seconds from 1 to 86400, got " + quoted(value);
                return false;
            }
            options.timeout = static_cast<int>(seconds);
        } else if (name == "--audio-sink" || name == "--video-sink") {
            if (value.empty()) {
                error = name + ": expected a GStreamer factory name, got ''";
                return false;
            }
            (name == "--audio-sink" ? options.audioSink : options.videoSink) = value;
        } else if (name == "--audio-prop" || name == "--video-prop") {
            std::pair<std::string, int> property;
            if (!parseProperty(value, property)) {
                error = name + ": expected NAME=0 or NAME=1, got " + quoted(value);
                return false;
            }
            (name == "--audio-prop" ? options.audioProps : options.videoProps).push_back(property);
        } else if (name == "--flags") {
            long long flags = 0;
            // Using INT_MAX as the maximum makes the cast to int below lossless.
            if (!parseUnsigned(value, INT_MAX, flags)) {
                error = "--flags: expected a decimal or 0x hex number, got " + quoted(value);
                return false;
            }
            // The separate have... fields tell a value that was given from one that was not, since
            // 0 is itself a valid value for --flags, --seek and --volume.
            options.haveFlags = true;
            options.flags = static_cast<int>(flags);
        } else if (name == "--seek") {
            if (!parseNumber(value, number) || number < 0.0) {
                error = "--seek: expected seconds (0 or more), got " + quoted(value);
                return false;
            }
            options.haveSeek = true;
            options.seek = number;
        } else if (name == "--rate") {
            if (!parseNumber(value, number) || number == 0.0) {
                error = "--rate: expected a rate other than 0, got " + quoted(value);
                return false;
            }
            options.haveRate = true;
            options.rate = number;
        } else if (name == "--volume") {
            if (!parseNumber(value, number) || number < 0.0 || number > kMaxVolume) {
                error = "--volume: expected a volume from 0 to 10, got " + quoted(value);
                return false;
            }
            options.haveVolume = true;
            options.volume = number;
        } else if (name == "--subtitles" || name == "--snapshot") {
            if (value.empty()) {
                error = name + ": expected a file name, got ''";
                return false;
            }
            (name == "--subtitles" ? options.subtitleFile : options.snapshot) = value;
        } else if (name == "--isolation") {
            if (value != "process" && value != "none") {
                error = "--isolation: expected process or none, got " + quoted(value);
                return false;
            }
            options.isolation = value;
        } else if (name == "--commands") {
            // parseCommands has already put the "--commands: " prefix in its message, so error is
            // passed on unchanged.
            if (!parseCommands(value, options.commands, error)) return false;
            options.haveCommands = true;
        }
    }
    // Help and version need no MEDIA, so they return before the checks below and leave
    // options.media unset. A bad option anywhere on the line still fails first, as the loop has
    // read all of it by now.
    if (options.help || options.version) return true;

    // Tested only now so that --audio-prop may stand before --audio-sink on the command line; the
    // same holds for the video pair.
    if (!options.audioProps.empty() && options.audioSink.empty()) {
        error = "--audio-prop needs --audio-sink (properties are set on the chosen output)";
        return false;
    }
    if (!options.videoProps.empty() && options.videoSink.empty()) {
        error = "--video-prop needs --video-sink (properties are set on the chosen output)";
        return false;
    }
    if (media.empty()) {
        error = "no MEDIA given";
        return false;
    }
    for (const std::string &one : media) {
        if (one.empty()) {
            error = "MEDIA is empty";
            return false;
        }
    }
    options.media = media;
    return true;
}

bool mediaToUri(const std::string &media, std::string &uri, std::string &error, bool *missing) {
    if (missing != nullptr) *missing = false;
    if (looksLikeUri(media)) {
        uri = media;
        if (media.compare(0, 7, "file://") == 0) {
            std::string path;
            if (!percentDecode(media.substr(7), path)) {
                error = media + ": not a valid file URI";
                return false;
            }
            if (path.compare(0, 10, "localhost/") == 0) path = path.substr(9);
            if (path.empty() || path[0] != '/') {
                error = media + ": not a valid file URI (file:///absolute/path)";
                return false;
            }
            // The decoded path is what gets tested, while messages show the URI as the user typed
            // it.
            return checkFile(media, path, error, missing);
        }
        return true;
    }
    if (!checkFile(media, media, error, missing)) return false;
    std::string absolute = media;
    if (absolute[0] != '/') {
        // With a null buffer and size 0, getcwd allocates a buffer as long as the path needs. It
        // belongs to this function and is freed as soon as it has been copied.
        char *cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            error = media + ": " + std::strerror(errno);
            return false;
        }
        absolute = std::string(cwd) + "/" + media;
        std::free(cwd);
    }
    uri = "file://" + percentEncodePath(absolute);
    return true;
}

// Formats hours:minutes:seconds.tenths, rounded down: 3661.25 gives 36612 tenths and so
// "1:01:01.2". Hours are not padded or wrapped into days.
std::string clockText(double seconds) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // gets the placeholder. The upper bound of 100000 hours keeps the cast to long long in range
    // and the text well within its buffer.
    if (!(seconds >= 0.0) || seconds > 3.6e8) return "-:--:--.-";
    // The small addition makes up for times stored just under a whole tenth: 2.9999999999 shows as
    // 3.0 instead of 2.9.
    const long long tenths = static_cast<long long>(std::floor(seconds * 10.0 + 1e-6));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", tenths / 36000,
                  (tenths / 600) % 60, (tenths / 10) % 60, tenths % 10);
    return text;
}

// %g keeps six significant digits and drops trailing zeros, so 1.0 gives "1" and 0.25 gives
// "0.25", but 1234567 gives "1.23457e+06". It suits display and not storing a value exactly.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace applay
