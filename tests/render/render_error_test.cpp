// quenvale-render on bad input: each kind of error has its exit status and
// one line on stderr naming the problem, and nothing the user had is
// overwritten or left behind, not even a temporary file; the same after a
// full disk and after Ctrl-C or SIGTERM.

#include "preset_bytes.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace quenvale::render_test;

// Runs the renderer on a prepared folder and checks that a refused, failed or interrupted run
// reports its problem and leaves the folder as it was. SetUp fills the folder and then keeps a
// snapshot in before; each test starts a render, checks its exit status or signal, and compares a
// new snapshot with that one. Table rows go through expectRefused, which turns a leading '@' into
// a path in the folder and looks for the row's phrase in the error line. A test that adds a file
// of its own must take the snapshot again before it runs the command.
struct ErrorCase {
    std::vector<std::string> arguments; // "@name": that file in the folder
    int status;
    const char* phrase;
};

// A folder with an input, an earlier output and a few bad files, and a way
// to see that none of it changed.
class RenderErrors : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so tests cannot see each other's files. The
    // snapshot has to come last: a file written after it would count as a change.
    void SetUp() override {
        writeSignal(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.3);
        writeSignal(at("earlier.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 0.2);
        writeSignal(at("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 44100, 0.1);
        writeBytes(at("notes.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
        writeSignal(at("384k.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 384000, 0.01);
        // Small on disk, yet long once rendered: 800 s of tail at 768000 Hz is 614,400,000 frames,
        // and at 8 bytes for a stereo float frame that is about 4.9 GB, more than the 4 GiB the
        // AIFF case may hold.
        writeSignal(at("768k.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 768000, 0.01);
        // The link points to its own name, so following it can never reach a file.
        std::filesystem::create_symlink("loop.wav", at("loop.wav"));
        std::filesystem::create_directory(at("folder"));
        auto foreign = hostProgramFile("Default", littleEndianChunk({0, 0, 0, 0, 0, 0}));
        // Byte 16 is the first of the plug-in ID, which turns 'quen' into 'xuen' and leaves every
        // other field valid.
        foreign[16] = 'x';
        writeBytes(at("foreign.fxp"), foreign);
        // A program file whose first value is a NaN.
        const auto notANumber =
            hostProgramFile("Default", littleEndianChunk({NAN, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
        writeBytes(at("nan.fxp"), notANumber);
        before = snapshot();
    }

    std::string at(const std::string& name) const { return folder.path(name); }

    // Every file's name and bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> snapshot() const {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        for (const std::string& name : folder.listing()) {
            std::error_code linkLoop;
            // With an error code, is_regular_file returns false for the looping link instead of
            // throwing. The link, the folder and a FIFO are therefore recorded by name with no
            // bytes, and none of them is opened.
            files.emplace_back(name, std::filesystem::is_regular_file(at(name), linkLoop)
                                         ? fileBytes(at(name))
                                         : std::vector<uint8_t>{});
        }
        return files;
    }

    // Runs the case; it fails as it says, and the folder is as it was.
    void expectRefused(const ErrorCase& c) {
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) {
            // "@new.wav" becomes the full path of new.wav in the folder, while "--mix" or
            // "/dev/null" is passed on unchanged.
            arguments.push_back(argument.starts_with('@') ? at(argument.substr(1)) : argument);
        }
        const Outcome outcome = runRender(arguments);
        SCOPED_TRACE(outcome.errors);
        EXPECT_EQ(outcome.exitStatus, c.status);
        expectOneLineNaming(outcome, c.phrase);
        // Names are compared as well as bytes, so a new output or a forgotten temporary file fails
        // here just as an altered input does.
        EXPECT_EQ(snapshot(), before);
    }

    void expectOneLineNaming(const Outcome& outcome, const std::string& phrase) const {
        // One newline means a single line that is also terminated; a message without its newline
        // fails.
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1)
            << outcome.errors;
        // Searching backwards from position 0 can match at the very start alone, so this tests for
        // a prefix.
        EXPECT_EQ(outcome.errors.rfind("quenvale-render: ", 0), 0u) << outcome.errors;
        EXPECT_NE(outcome.errors.find(phrase), std::string::npos) << outcome.errors;
    }

    TemporaryFolder folder;
    // The state each later snapshot must equal.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> before;
};

TEST_F(RenderErrors, EachProblemHasItsStatusAndChangesNothing) {
    // The status tells what was at fault: 2 the command line, 3 opening the input, 4 audio content
    // or format, 5 an existing file that may not be replaced, 6 the place to write, 7 the preset.
    // All rows share one folder, so a row that leaves a file behind makes the following rows fail
    // too.
    const ErrorCase cases[] = {
        {{"--regen", "1.5", "@in.wav", "@new.wav"},
         2,
         "--regen takes a number from 0 to 1, not '1.5'"},
        {{"@in.wav", "@new.wav", "--mix", "wet"}, 2, "--mix takes a number from 0 to 1"},
        {{"@in.wav", "@new.wav", "--derez", "nan"}, 2, "--derez"},
        {{"@in.wav", "@new.wav", "--block", "0"}, 2, "--block"},
        {{"@in.wav", "@new.wav", "--block", "64.5"}, 2, "--block"},
        {{"@in.wav", "@new.wav", "--tail", "-1"}, 2, "--tail"},
        {{"@in.wav", "@new.wav", "--precision", "16"}, 2, "--precision"},
        {{"@in.wav", "@new.wav", "--format", "12"}, 2, "--format"},
        {{"@in.wav", "@new.wav", "--reverb"}, 2, "unknown option --reverb (see --help)"},
        // What sox and ffmpeg users type by habit, answered with what does it here.
        {{"-i", "@in.wav", "@new.wav"}, 2, "unknown option -i: here IN comes first"},
        {{"@in.wav", "-o", "@new.wav"}, 2, "unknown option -o: here OUT follows IN"},
        {{"@in.wav", "@new.wav", "-y"}, 2, "unknown option -y: here --force replaces"},
        {{"@in.wav", "-t", "wav", "@new"}, 2, "unknown option -t: here --type names"},
        {{"@in.wav", "@new.wav", "-b", "16"}, 2, "unknown option -b: here --format sets"},
        {{"@in.wav", "@new.wav", "-r", "48000"}, 2, "here a render keeps its input's rate"},
        {{"@in.wav", "@new.wav", "-ac", "2"}, 2, "here OUT is always stereo"},
        {{"@in.wav", "-n"}, 2, "-n writes no audio file: it needs --analyze, --json or --plot"},
        {{"@in.wav", "@new.wav", "-n", "--json"}, 2, "new.wav' (-n takes the place of OUT)"},
        {{"@in.wav", "@new.wav", "--force=yes"}, 2, "--force takes no value"},
        {{"-", "@new.wav"}, 4, "standard input is empty"},
        {{"@in.wav", "--out-dir", "@no/such/dir"}, 6, "its parent folder"},
        {{"@in.wav", "/dev/null", "--analyze", "--force"},
         5,
         "/dev/null is a device, not a regular file, and is never replaced (-n in OUT's place "
         "writes no audio file)"},
        {{"@in.wav", "@new.wav", "--regen"}, 2, "--regen needs a value"},
        {{"@in.wav"}, 2, "no output file"},
        {{}, 2, "no input file"},
        {{"@in.wav", "@new.wav", "@extra.wav"}, 2, "extra.wav"},
        {{"--demo", "@new.wav", "@in.wav"}, 2, "--demo takes no input file"},
        {{"@missing.wav", "@new.wav"}, 3, "missing.wav"},
        {{"@folder", "@new.wav"}, 3, "folder"},
        {{"@loop.wav", "@new.wav"}, 3, "loop.wav: Too many levels of symbolic links"},
        {{"@in.wav", "-"}, 2, "needs --type"},
        {{"@in.wav", "@new.wav", "--jobs", "2"}, 2, "--jobs applies only to --out-dir"},
        {{"@in.wav", "--out-dir", "@folder", "--plot", "@p.png"},
         2,
         "with --out-dir, --plot takes png or svg"},
        {{"@in.wav", "@new.wav", "--type", "xyz"}, 4, "cannot tell the file type"},
        {{"@384k.wav", "@new.ogg"}, 4, "refuses 384000 Hz"},
        {{"@768k.wav", "@new.aiff", "--tail", "800"}, 4, "holds at most 4 GiB"},
        {{"@notes.wav", "@new.wav"}, 4, "notes.wav is not an audio file"},
        {{"@three.wav", "@new.wav"}, 4, "three.wav has 3 channels"},
        {{"@in.wav", "@new.xyz"}, 4, "new.xyz"},
        {{"@in.wav", "@new.flac", "--format", "float"}, 4, "cannot hold"},
        {{"@in.wav", "@new.ogg", "--format", "16"}, 4, "--format does not apply"},
        {{"@in.wav", "@new.opus"}, 4, "Opus"},
        {{"@in.wav", "@earlier.wav"}, 5, "earlier.wav already exists (use --force"},
        {{"@in.wav", "@in.wav", "--force"}, 5, "never overwritten"},
        {{"@in.wav", "@new.wav", "--save-preset", "@in.wav", "--force"}, 5, "never overwritten"},
        {{"@in.wav", "@new.wav", "--save-preset", "@earlier.wav"}, 5, "earlier.wav already exists"},
        {{"@in.wav", "@new.wav", "--save-preset", "@new.wav", "--force"},
         5,
         "which the command writes as OUT"},
        {{"@in.wav", "@no/such/folder/new.wav"}, 6, "does not exist"},
        {{"@in.wav", "@folder", "--force"}, 6, "it is a folder (--out-dir DIR renders into one)"},
        {{"@in.wav", "@new.wav", "--preset", "@missing.fxp"}, 7, "missing.fxp"},
        {{"@in.wav", "@new.wav", "--preset", "@foreign.fxp"}, 7, "another plug-in (ID 'xuen'"},
        {{"@in.wav", "@new.wav", "--preset", "@in.wav"}, 7, "neither a VST preset"},
        {{"@in.wav", "@new.wav", "--preset", "@nan.fxp"}, 7, "not a number"},
    };
    for (const ErrorCase& c : cases) {
        expectRefused(c);
    }
}

TEST_F(RenderErrors, AFullDiskLeavesTheEarlierOutputInPlace) {
    const Outcome outcome =
        runRender({at("in.wav"), at("earlier.wav"), "--force", "--tail", "10"}, 200000);
    EXPECT_EQ(outcome.exitStatus, 6);
    // The message must name the path the user gave, not that of a temporary file.
    expectOneLineNaming(outcome, "cannot write " + at("earlier.wav"));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RenderErrors, RunningOutOfMemoryIsOneLineAndLeavesTheEarlierOutput) {
    if (kUnderAddressSanitizer) {
        GTEST_SKIP() << "a preloaded operator new does not apply under AddressSanitizer";
    }
    Launch launch;
    launch.withoutLargeAllocations = true;
    // A block of 65536 frames makes the render need large buffers, which this launch denies it.
    const Outcome outcome =
        runRender({at("in.wav"), at("earlier.wav"), "--force", "--block", "65536"}, launch);
    EXPECT_EQ(outcome.exitStatus, 1);
    expectOneLineNaming(outcome, "out of memory");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(RenderErrors, EverySignalThatEndsTheRenderLeavesNothingBehind) {
    // Caught or not (SIGKILL), in the render or while it opens its input.
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                           SIGUSR1, SIGALRM, SIGSEGV, SIGKILL};
    for (const int signalNumber : signals) {
        SCOPED_TRACE(signalNumber);
        // An unnamed file vanishes with its process, so where the folder's file system supports
        // them even SIGKILL can be expected to leave nothing.
        if (signalNumber == SIGKILL && !holdsUnnamedFiles(folder.location())) {
            continue; // a hidden name cannot be removed by a process killed outright
        }
        // Kept outside the folder, since a file inside it would show up in the snapshot.
        const std::string errorsFile = folder.beside("errors.txt");
        // An hour of tail keeps the render busy until the signal arrives.
        const pid_t child =
            startRender({at("in.wav"), at("earlier.wav"), "--force", "--tail", "3600"}, errorsFile);
        // Without this wait the signal could come before any output exists, and the check that
        // nothing is left behind would pass without testing the cleanup.
        ASSERT_TRUE(waitUntilWritingInto(child, folder.location())) << "no output was begun";
        kill(child, signalNumber);
        // Collects the child and its messages, so the errors file can be removed only after this.
        const Outcome outcome = waitFor(child, errorsFile);
        std::filesystem::remove(errorsFile);
        // The process must end by the signal itself, even where it catches it to clean up, so that
        // its parent sees a signal and not an ordinary exit status.
        EXPECT_EQ(outcome.signalNumber, signalNumber);
        // SIGKILL gives the process no chance to write a line, and for SIGPIPE none is required.
        if (signalNumber != SIGKILL && signalNumber != SIGPIPE) {
            expectOneLineNaming(outcome,
                                signalNumber == SIGSEGV ? "internal fault" : "interrupted");
        }
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(RenderErrors, AFifoIsRefusedWithoutWaitingForAWriter) {
    ASSERT_EQ(mkfifo(at("pipe.wav").c_str(), 0644), 0);
    // The FIFO was made after SetUp took its snapshot, so it has to be added to the expected
    // state.
    before = snapshot();
    const ErrorCase cases[] = {
        {{"@pipe.wav", "@new.wav"}, 3, "not a regular file"},
        {{"@in.wav", "@new.wav", "--preset", "@pipe.wav"}, 7, "not a regular file"},
        {{"@in.wav", "@pipe.wav", "--force"}, 5, "a FIFO"},
    };
    // No process opens the other end, so a plain blocking open of the FIFO would hang here instead
    // of failing.
    for (const ErrorCase& c : cases) {
        expectRefused(c);
        // The snapshot holds a FIFO as a name with no bytes, which an empty regular file would
        // match too, so its type is checked separately.
        EXPECT_TRUE(std::filesystem::is_fifo(at("pipe.wav")));
    }
}

} // namespace
