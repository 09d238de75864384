// ap-play's command line: options, the --commands script and the MEDIA argument.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace applay {

// One step of a --commands script.
struct Command {
    enum Kind {
        Wait, Pause, Resume, Seek, Rate, Status, Stop,
        Volume,      // value: the volume
        Mute,        // number: 1 mute, 0 unmute, -1 toggle
        Track,       // number: ApTrackType; index: from 1, or 0 for the next one
        Subtitles,   // number: 1 on, 0 off
        SeekMode,    // number: ApSeekMode
        Snapshot,    // path: the PNG file
        Next, Prev
    };
    Kind kind = Wait;
    double value = 0.0;  // seconds for Wait and Seek, the rate for Rate, the volume for Volume
    int number = 0;      // see the kinds
    int index = 0;       // Track
    std::string path;    // Snapshot
    std::string text;    // the command as reported: "seek 2", "pause"
};

struct Options {
    std::vector<std::string> media;  // one or more, played one after the other
    double start = 0.0;
    int timeout = 5;
    std::string audioSink;
    std::string videoSink;
    std::vector<std::pair<std::string, int>> audioProps;
    std::vector<std::pair<std::string, int>> videoProps;
    bool haveFlags = false;
    int flags = 0;
    bool haveSeek = false;
    double seek = 0.0;
    bool haveRate = false;
    double rate = 1.0;
    bool haveCommands = false;
    std::vector<Command> commands;
    bool haveVolume = false;
    double volume = 1.0;
    bool mute = false;
    bool exactSeek = false;
    std::string subtitleFile;  // as given (a path or a URI); made a URI by mediaToUri
    std::string snapshot;      // a PNG written once the playback is ready
    std::string isolation;     // "process", "none", or "" for the library's choice
    bool noInteractive = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// The full --help text.
const char *usageText();

// Parses argv[1..argc-1]. Returns false with a one-line message (naming the option or the
// argument at fault, without the program's name) when the command line is not usable.
bool parseOptions(int argc, char **argv, Options &options, std::string &error);

// Parses a --commands script: commands separated by ';' or newlines. Returns false with a
// one-line message naming the first bad command.
bool parseCommands(const std::string &script, std::vector<Command> &commands,
                   std::string &error);

// The highest volume a command or --volume may set (the keys stop at 1).
constexpr double kMaxVolume = 10.0;

// Turns MEDIA into a URI: "scheme://..." is taken as it is, anything else is a file path made
// absolute and percent-encoded into a file:// URI. A path, or a file:// URI, that names no
// readable regular file gives false and a message such as "song.ogg: No such file or
// directory".
// *missing tells a file that is not there (ENOENT, ENOTDIR) from other faults.
bool mediaToUri(const std::string &media, std::string &uri, std::string &error,
                bool *missing = nullptr);

// "H:MM:SS.t" (tenths truncated); "-:--:--.-" for a negative or unknown time.
std::string clockText(double seconds);

// A number as the user would write it: "2", "0.25", "-1.5".
std::string numberText(double value);

}  // namespace applay
