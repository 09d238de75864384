// ap-play's command line: usage errors, --help and --version, media that cannot be found or
// played, and output choices the library refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ap_play_runner.h"
#include "support/media.h"

namespace {

// Only a fixed piece of the banner, to be looked for with find(). The --help test uses its absence
// from standard output as the sign that the library was not called.
const char kBanner[] = "This program is linked against GStreamer";

// One row of the table. args goes to runApPlay exactly as written, media included and no sinks
// added. named is searched for in the first error line and also supplies the readable part of the
// test's name.
struct UsageCase {
    std::vector<std::string> args;
    std::string named;  // what the one-line message must name
};

// Names media by their file name alone: test names never carry the build's own paths.
void PrintTo(const UsageCase &c, std::ostream *os) {
    // GoogleTest finds PrintTo through the namespace of its argument, so it has to stay in the
    // same one as UsageCase. Without it a failing case would be shown as the raw bytes of the
    // struct.
    for (const std::string &arg : c.args) {
        // slash is used only for an argument that begins with the media folder; options and script
        // texts are printed whole.
        const size_t slash = arg.rfind('/');
        *os << (arg.rfind(APCORE_TEST_MEDIA_DIR, 0) == 0 ? arg.substr(slash + 1) : arg) << ' ';
    }
}

// Adds nothing to the GoogleTest base: it ties the parameter type to the suite name that TEST_P
// and the instantiation below share.
class ApPlayUsage : public ::testing::TestWithParam<UsageCase> {};

// A usage error plays nothing (the library is never called: no banner), exits 2, and says in
// one line what is wrong, followed by the usage hint.
TEST_P(ApPlayUsage, RejectsTheCommandLineBeforePlaying) {
    const UsageCase &c = GetParam();
    const PipeRun run = runApPlay(c.args);
    // code stays -1 unless the program ended by exit(), so a run that was killed or hit the
    // deadline stops here with its description instead of a misleading status.
    ASSERT_TRUE(run.exit.exited) << describe(run.exit);
    EXPECT_EQ(run.exit.code, 2) << run.err;
    // The library prints its banner on standard output, so an empty one shows that it was not
    // reached.
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = splitLines(run.err);
    // Has to be an ASSERT: the checks below index lines[0] and lines[1], which must exist.
    ASSERT_EQ(lines.size(), 2U) << run.err;
    // rfind with position 0 can match only at the very start, which makes it a prefix test; a miss
    // gives npos, not 0.
    EXPECT_EQ(lines[0].rfind("ap-play: ", 0), 0U) << lines[0];
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("Usage: ap-play", 0), 0U) << lines[1];
}

// The row order is part of the test names: a row inserted in the middle renumbers all that follow,
// while one added at the end leaves the existing names alone.
std::vector<UsageCase> usageCases() {
    // A file that the playback tests play to its end, so in the rows that pass it beside a bad
    // option the refusal comes from that option and not from the media.
    const std::string media = mediaPath("t3.ogg");
    // For a bad script, named is the one command at fault and not the option: "wait 0.5; seek"
    // must be reported as "seek". The last two rows give no MEDIA at all and an empty one, and
    // both must be told that MEDIA is what is wrong.
    return {
        {{"--bogus", media}, "--bogus"},
        {{"-x", media}, "-x"},
        {{"--start", "abc", media}, "--start"},
        {{"--start=1.5", media}, "--start"},
        {{"--start", "nan", media}, "--start"},
        {{media, "--start"}, "--start"},
        {{"--timeout", "0", media}, "--timeout"},
        {{"--timeout", "1.5", media}, "--timeout"},
        {{"--flags", "0x", media}, "--flags"},
        {{"--flags", "12abc", media}, "--flags"},
        {{"--flags", "-1", media}, "--flags"},
        {{"--seek", "-1", media}, "--seek"},
        {{"--rate", "0", media}, "--rate"},
        {{"--rate", "inf", media}, "--rate"},
        {{"--audio-sink", "fakesink", "--audio-prop", "sync", media}, "--audio-prop"},
        {{"--audio-sink", "fakesink", "--audio-prop", "sync=2", media}, "--audio-prop"},
        {{"--audio-prop", "sync=1", media}, "--audio-prop"},
        {{"--video-prop", "sync=1", media}, "--video-prop"},
        {{"--quiet=1", media}, "--quiet"},
        {{"--commands", "jump 3", media}, "jump 3"},
        {{"--commands", "wait 0.5; seek", media}, "seek"},
        {{"--commands", "wait soon", media}, "wait soon"},
        {{"--commands", "pause 2", media}, "pause 2"},
        {{"--commands", "rate 0", media}, "rate 0"},
        {{"--volume", "10.5", media}, "--volume"},
        {{"--volume", "-0.1", media}, "--volume"},
        {{"--volume=loud", media}, "--volume"},
        {{"--mute=1", media}, "--mute"},
        {{"--exact-seek=yes", media}, "--exact-seek"},
        {{"--subtitles=", media}, "--subtitles"},
        {{"--snapshot", "", media}, "--snapshot"},
        {{"--isolation", "thread", media}, "--isolation"},
        {{"--isolation=", media}, "--isolation"},
        {{"--commands", "volume 11", media}, "volume 11"},
        {{"--commands", "volume", media}, "volume"},
        {{"--commands", "mute maybe", media}, "mute maybe"},
        {{"--commands", "subtitles", media}, "subtitles"},
        {{"--commands", "seek-mode fast", media}, "seek-mode fast"},
        {{"--commands", "track audio 0", media}, "track audio 0"},
        {{"--commands", "track sound 1", media}, "track sound 1"},
        {{"--commands", "track audio", media}, "track audio"},
        {{"--commands", "snapshot", media}, "snapshot"},
        {{"--commands", "next 2", media}, "next 2"},
        {{}, "MEDIA"},
        {{media, ""}, "MEDIA"},
    };
}

// "Case3_start": the case's place in the table and what it is about.
std::string usageCaseName(const ::testing::TestParamInfo<UsageCase> &info) {
    // The zero-based index keeps the names unique, which GoogleTest requires: several rows share a
    // text such as "--start".
    std::string name = "Case" + std::to_string(info.index) + "_";
    for (const char c : info.param.named) {
        // GoogleTest takes only letters, digits and underscores in a parameter name, so dashes,
        // spaces and dots are dropped: row 19, "jump 3", becomes "Case19_jump3".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
    }
    return name;
}

// The parts combine into names such as
// "Options/ApPlayUsage.RejectsTheCommandLineBeforePlaying/Case0_bogus", which is what a test
// filter has to match.
INSTANTIATE_TEST_SUITE_P(Options, ApPlayUsage, ::testing::ValuesIn(usageCases()), usageCaseName);

TEST(ApPlayInfo, HelpDocumentsEveryOptionAndKey) {
    const PipeRun run = runApPlay({"--help"});
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: ap-play [OPTIONS] MEDIA...\n", 0), 0U);
    // Each entry is matched literally, spacing included ("next   prev" has three spaces), so a
    // change to the wording or layout of the help text must be made here too.
    for (const char *word :
         {"--start", "--timeout", "--audio-sink", "--video-sink", "--audio-prop", "--video-prop",
          "--flags", "--seek", "--rate", "--volume", "--mute", "--exact-seek", "--subtitles",
          "--snapshot", "--isolation", "--commands", "--no-interactive", "--quiet", "--help", "--version",
          "space", "Left, Right", "Home", "reverse", "Up, Down", "mute / unmute",
          "the next audio track", "subtitles on / off", "exact / key-unit seeks", "snapshot to",
          "the next MEDIA", "the previous MEDIA", "Esc", "Buffering with its percentage",
          "volume V", "mute [on|off]", "subtitles on|off", "seek-mode exact|key-unit",
          "track audio|video|subtitle N|next", "snapshot FILE", "next   prev", "Exit status",
          "3 not found", "4 connection refused", "5 host name not resolvable",
          "6 connection reset", "7 network timeout", "8 certificate refused", "9 no decoder",
          "10 damaged media", "11 output device", "the first one that failed"}) {
        // EXPECT rather than ASSERT, so that one run lists every missing text.
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(run.out.find(kBanner), std::string::npos);
}

// Returns the whole file, or an empty string when it cannot be opened; no error is raised, so a
// caller that needs the file has to check for empty.
std::string readText(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual page and the README say all of it: every option of --help, every command of a
// script and the exit status of each error category (the manual page writes a dash as "\-").
TEST(ApPlayInfo, ManualPageAndReadmeNameEveryOptionAndCommand) {
    const PipeRun run = runApPlay({"--help"});
    std::vector<std::string> options;
    for (const std::string &line : splitLines(run.out)) {
        // Takes the option's name from a help line indented by exactly two spaces: in "  --quiet
        // ..." the next space is at 9, so 7 characters from 2 give "--quiet". If nothing follows
        // the name, find gives npos and substr simply runs to the end of the line.
        if (line.rfind("  --", 0) == 0) options.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    // If the help layout changed, the list could come out empty and the loop over the options
    // would then pass without checking anything.
    ASSERT_GE(options.size(), 19U) << run.out;  // the parse found the option lines
    std::string manual = readText(AP_PLAY_MANUAL);
    // Each replacement leaves a plain dash at the same position, which cannot begin another match,
    // so searching on from there is enough: "\-\-start" becomes "-\-start", then "--start". The
    // loop ends because every round removes a backslash.
    for (size_t at = 0; (at = manual.find("\\-", at)) != std::string::npos;) manual.replace(at, 2, "-");
    const std::string readme = readText(AP_PLAY_README);
    // An unreadable page stops the test here, with one failure instead of one for each option and
    // word.
    ASSERT_FALSE(manual.empty());
    for (const std::string &option : options) {
        EXPECT_NE(manual.find(option), std::string::npos) << "manual page: " << option;
        EXPECT_NE(readme.find(option), std::string::npos) << "README: " << option;
    }
    for (const char *word : {"volume", "mute", "subtitles", "seek-mode", "track", "snapshot",
                             "next", "prev", "Buffering", "not found", "damaged media",
                             "output device", "certificate"}) {
        EXPECT_NE(manual.find(word), std::string::npos) << "manual page: " << word;
        EXPECT_NE(readme.find(word), std::string::npos) << "README: " << word;
    }
    // Runs over the statuses of the error categories only; 0, 1 and 2 are not looked for. The text
    // around the number makes the match exact: "| 3 |" is not found in a table row for 13, nor ".B
    // 3" with its line end in one for 30.
    for (int code = 3; code <= 11; ++code) {
        EXPECT_NE(manual.find(".B " + std::to_string(code) + "\n"), std::string::npos)
            << "manual page: exit status " << code;
        EXPECT_NE(readme.find("| " + std::to_string(code) + " |"), std::string::npos)
            << "README: exit status " << code;
    }
}

TEST(ApPlayInfo, VersionNamesTheProgramAndTheLibrary) {
    const PipeRun run = runApPlay({"--version"});
    ASSERT_TRUE(run.exit.exited);
    EXPECT_EQ(run.exit.code, 0);
    // Comparing the whole output, not a part of it, also rules out a banner or any further line.
    EXPECT_EQ(run.out, std::string("ap-play ") + AP_PLAY_VERSION + " (libapcore.so.1)\n");
}

// A file that is not there (or not a file) is reported before the library is called: a missing
// one with the status of "not found" (3), a folder with 1.
TEST(ApPlayMedia, MissingFilesAreReportedWithoutCallingTheLibrary) {
    const std::string missing = mediaPath("no-such-file.ogg");
    const struct {
        std::string media;
        std::string message;
        int code;
    } cases[] = {
        {missing, "ap-play: " + missing + ": No such file or directory\n", 3},
        {"file://" + missing, "ap-play: file://" + missing + ": No such file or directory\n", 3},
        {mediaPath(""), "ap-play: " + mediaPath("") + ": Is a directory\n", 1},
    };
    for (const auto &c : cases) {
        const PipeRun run = runApPlay({c.media});
        ASSERT_TRUE(run.exit.exited) << c.media;
        EXPECT_EQ(run.exit.code, c.code) << c.media;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "") << c.media;
    }
}

// Output choices and flags that the library refuses: its message, then ap-play's, exit 1.
TEST(ApPlayMedia, RefusedOutputChoicesExitWithStatusOne) {
    const std::string media = mediaPath("t3.ogg");
    // library is a fragment that may stand anywhere in standard error, while own must be a
    // complete line there. The flags row is given in hexadecimal but reported in decimal:
    // 0x40000000 is 1073741824.
    const struct {
        std::vector<std::string> args;
        std::string library;
        std::string own;
    } cases[] = {
        {{"--audio-sink", "nosuchsink"}, "The audio output element(nosuchsink) could not be created.",
         "ap-play: cannot use the audio output 'nosuchsink'"},
        {{"--video-sink", "nosuchsink"}, "The video output element(nosuchsink) could not be created.",
         "ap-play: cannot use the video output 'nosuchsink'"},
        {{"--audio-sink", "fakesink", "--audio-prop", "nosuchprop=1"}, "'nosuchprop'",
         "ap-play: cannot set nosuchprop on the audio output"},
        {{"--audio-sink", "fakesink", "--video-sink", "fakesink", "--flags", "0x40000000"},
         "undefined bits", "ap-play: cannot set the pipeline flags to 1073741824"},
    };
    for (const auto &c : cases) {
        // The table is const, so the arguments are copied before the media is added at the end.
        std::vector<std::string> args = c.args;
        args.push_back(media);
        const PipeRun run = runApPlay(args);
        ASSERT_TRUE(run.exit.exited) << c.own;
        EXPECT_EQ(run.exit.code, 1) << c.own;
        EXPECT_NE(run.err.find(c.library), std::string::npos) << run.err;
        EXPECT_TRUE(hasLine(run.err, c.own)) << run.err;
        // Exit status 1 alone would not show that the refusal came in place of playing; the
        // missing end-of-stream line shows that the media did not run to its end.
        EXPECT_EQ(run.out.find("End-Of-Stream"), std::string::npos);
    }
}

}  // namespace
