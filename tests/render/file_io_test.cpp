// quenvale-render's files end to end: a failed write in any container is a
// failure with nothing left behind, the outputs of one command succeed or
// fail together, integer outputs are rounded and dithered, lossy inputs give
// linear outputs, and the streams, links, long names and batches sox and cp
// users expect.

#include "render_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace quenvale::render_test;
namespace fs = std::filesystem;

// Runs the renderer as a child process on signals generated into a temporary folder, then judges
// it by its exit status, its error text, the files it wrote and what the folder lists. runRender
// gives back the Outcome of a finished run; where a signal must strike midway, startRender returns
// a pid, waitUntilWritingInto holds the test until the child is writing, and waitFor collects the
// Outcome. A Launch carries the conditions of a run, such as a size limit or replaced streams, and
// keeps them when it is reused. expectOnly compares whole lists in order, so names must be given
// in the order of listing(), and one leftover file fails it.
void expectOnly(const TemporaryFolder& folder, const std::vector<std::string>& names) {
    EXPECT_EQ(folder.listing(), names);
}

TEST(RenderFiles, AFailedWriteInAnyContainerIsExitSixWithNothingLeft) {
    // A file-size limit fails every write past it, as a full disk does.
    struct Case {
        const char* output;
        int sampleRate;
    };
    // The rate goes with the encoder: Opus takes 48000 but not 44100, so a rate it refuses would
    // end the run before the write that is to fail.
    const Case cases[] = {{"out.wav", 48000}, {"out.aiff", 48000}, {"out.flac", 48000},
                          {"out.ogg", 48000}, {"out.opus", 48000}, {"out.caf", 48000},
                          {"out.w64", 48000}, {"out.rf64", 48000}, {"out.au", 48000},
                          {"out.mp3", 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TemporaryFolder folder;
        writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, c.sampleRate, 1.0);
        // The limit of 20000 bytes is handed to the child alone; the input, 288000 bytes of
        // samples, is written before by this process and is not held to it. The long tail makes
        // the output big enough to pass the limit in the compressed containers too.
        const Outcome outcome =
            runRender({folder.path("in.wav"), folder.path(c.output), "--tail", "8"}, 20000);
        // A write past the limit also raises SIGXFSZ, which kills a process that leaves it at its
        // default. An exit status of 6 with the text of EFBIG therefore shows that the child
        // outlived the signal and reported the failed write itself.
        EXPECT_EQ(outcome.exitStatus, 6);
        EXPECT_EQ(outcome.errors,
                  "quenvale-render: cannot write " + folder.path(c.output) + ": File too large\n");
        expectOnly(folder, {"in.wav"});
    }
}

TEST(RenderFiles, WithoutUnnamedFilesNoHiddenNameStaysBehind) {
    // The fallback for file systems without O_TMPFILE: a short hidden name
    // beside the target, gone after success, failure and signal alike.
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3);
    Launch launch;
    // This stays set for the four runs below, which share the Launch; only the size limit changes
    // between them.
    launch.withoutUnnamedFiles = true;
    const std::vector<std::string> render = {
        folder.path("in.wav"), folder.path("out.flac"), "--tail", "1", "--plot",
        folder.path("out.svg")};
    ASSERT_EQ(runRender(render, launch).exitStatus, 0);
    expectOnly(folder, {"in.wav", "out.flac", "out.svg"});
    // These bytes are kept to show that the forced run replaces the file with an identical one,
    // not with a partial or appended one.
    const auto first = fileBytes(folder.path("out.flac"));

    std::vector<std::string> again = render;
    again.push_back("--force");
    ASSERT_EQ(runRender(again, launch).exitStatus, 0);
    EXPECT_EQ(fileBytes(folder.path("out.flac")), first);
    expectOnly(folder, {"in.wav", "out.flac", "out.svg"});

    // Five seconds of tail in 16-bit stereo are 44100 * 4 * 5 = 882000 bytes, far past the limit.
    // The output gets a name not used before, so that anything left of it would show in the
    // listing.
    launch.fileSizeLimit = 20000;
    const Outcome full =
        runRender({folder.path("in.wav"), folder.path("new.wav"), "--tail", "5"}, launch);
    EXPECT_EQ(full.exitStatus, 6) << full.errors;
    expectOnly(folder, {"in.wav", "out.flac", "out.svg"});

    // The limit must be lifted before the next run, or the child would end with status 6 instead
    // of still rendering when the signal comes.
    launch.fileSizeLimit = RLIM_INFINITY;
    const std::string errorsFile = folder.beside("errors.txt");
    // An hour of tail keeps the child busy long enough for the signal to find it in the middle of
    // its writing.
    const pid_t child = startRender(
        {folder.path("in.wav"), folder.path("long.wav"), "--tail", "3600"}, errorsFile, launch);
    // Without this wait the signal could arrive before the hidden file exists, and the listing
    // would then be right without any cleaning up having been tested.
    ASSERT_TRUE(waitUntilWritingInto(child, folder.location()));
    kill(child, SIGTERM);
    const Outcome outcome = waitFor(child, errorsFile);
    fs::remove(errorsFile);
    // The child has to die of the signal itself, as a shell or a script expects; cleaning up and
    // then leaving with an ordinary exit status would fail here.
    EXPECT_EQ(outcome.signalNumber, SIGTERM);
    expectOnly(folder, {"in.wav", "out.flac", "out.svg"});
}

TEST(RenderFiles, TheAudioAndThePlotSucceedOrFailTogether) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0.2);
    // The audio (some 10 kB) fits below the limit; the picture does not.
    const Outcome tooLarge = runRender({folder.path("in.wav"), folder.path("out.wav"), "--tail",
                                        "0.2", "--plot", folder.path("out.png")},
                                       60000);
    EXPECT_EQ(tooLarge.exitStatus, 6) << tooLarge.errors;
    EXPECT_NE(tooLarge.errors.find("out.png"), std::string::npos) << tooLarge.errors;
    expectOnly(folder, {"in.wav"});
    // A plot folder that is not there is found before the render.
    const Outcome noFolder = runRender(
        {folder.path("in.wav"), folder.path("out.wav"), "--plot", folder.path("missing/out.png")});
    EXPECT_EQ(noFolder.exitStatus, 6);
    EXPECT_NE(noFolder.errors.find("does not exist"), std::string::npos) << noFolder.errors;
    expectOnly(folder, {"in.wav"});

    // The command of the first run without its limit. It succeeds without --force, which also
    // confirms that neither failure above left an out.wav in the way.
    ASSERT_EQ(runRender({folder.path("in.wav"), folder.path("out.wav"), "--tail", "0.2", "--plot",
                         folder.path("out.png")})
                  .exitStatus,
              0);
    expectOnly(folder, {"in.wav", "out.png", "out.wav"});
}

TEST(RenderFiles, ADryRenderOfSixteenBitsGivesTheInputBackInEveryContainer) {
    for (const int container : {SF_FORMAT_WAV, SF_FORMAT_AIFF, SF_FORMAT_FLAC, SF_FORMAT_CAF,
                                SF_FORMAT_W64, SF_FORMAT_RF64, SF_FORMAT_AU}) {
        SCOPED_TRACE(container);
        TemporaryFolder folder;
        // libsndfile looks up the container by the format number set here and fills in its usual
        // extension; the query needs no open file, hence the null handle. The extension then
        // selects the container of the output, as no --type is given.
        SF_FORMAT_INFO description = {};
        description.format = container;
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &description, sizeof description);
        const std::string extension = description.extension;
        const std::string input = folder.path("in." + extension);
        const std::string output = folder.path("out." + extension);
        writeSignal(input, container | SF_FORMAT_PCM_16, 2, 44100, 0.5);
        // The three options belong together: --mix 0 leaves the reverb out, --tail 0 keeps the
        // length that of the input, and --no-dither is needed because 16-bit output is otherwise
        // dithered, which would move samples by a step.
        const Outcome outcome =
            runRender({input, output, "--mix", "0", "--tail", "0", "--no-dither"});
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        const Audio dry = readAudio(output);
        EXPECT_EQ(dry.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        // Exact comparison of doubles is right here: a 16-bit sample is a whole number divided by
        // 32768, which a double holds without rounding.
        EXPECT_EQ(dry.samples, readAudio(input).samples);
    }
}

TEST(RenderFiles, SixteenBitOutputIsDitheredByDefaultTheSameWayEveryRun) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.5);
    for (const char* name : {"a.wav", "b.wav"}) {
        ASSERT_EQ(runRender({folder.path("in.wav"), folder.path(name), "--mix", "0", "--tail", "0"})
                      .exitStatus,
                  0);
    }
    // Equal files mean that the dither noise starts from the same state in each run, so a render
    // can be repeated byte for byte.
    EXPECT_EQ(fileBytes(folder.path("a.wav")), fileBytes(folder.path("b.wav")));
    // TPDF dither of one step peak: every sample within a step of the
    // input, and many moved.
    const Audio input = readAudio(folder.path("in.wav"));
    const Audio dithered = readAudio(folder.path("a.wav"));
    // The loop below indexes both vectors by the length of the input, so a difference in length
    // has to stop the test first.
    ASSERT_EQ(dithered.samples.size(), input.samples.size());
    size_t moved = 0;
    for (size_t i = 0; i < input.samples.size(); ++i) {
        // Both samples are multiples of 1/32768, so the difference comes out as a whole number of
        // steps: 100/32768 against 101/32768 gives exactly 1. The bound below thus admits -1, 0
        // and 1.
        const double steps = (dithered.samples[i] - input.samples[i]) * 32768.0;
        ASSERT_LE(std::fabs(steps), 1.0) << i;
        moved += steps != 0.0;
    }
    EXPECT_GT(moved, input.samples.size() / 4);
}

TEST(RenderFiles, ALossyOrCompandedInputGivesALinearOutput) {
    struct Case {
        const char* input;
        int format;
        int channels;
        const char* output;
        int expected;
    };
    // Where the container can hold floating point the output is float; FLAC stores integers only,
    // so there it is 24-bit. The GSM case has one channel because libsndfile writes GSM 6.10 in
    // mono only.
    const Case cases[] = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1, "out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 2, "out.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, "out.aiff",
         SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        TemporaryFolder folder;
        writeSignal(folder.path(c.input), c.format, c.channels, 8000, 0.5);
        const Outcome outcome =
            runRender({folder.path(c.input), folder.path(c.output), "--tail", "0"});
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        // The whole format word is compared, container and sample type together, so a right sample
        // type in the wrong container fails as well.
        EXPECT_EQ(readAudio(folder.path(c.output)).info.format, c.expected);
    }
}

TEST(RenderFiles, StandardInputToStandardOutputGivesTheSameFile) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 0.5);
    // The reference is rendered from a named file with the same tail; the container comes from its
    // extension, while the streamed run has no name to go by and needs --type.
    ASSERT_EQ(
        runRender({folder.path("in.wav"), folder.path("file.flac"), "--tail", "1"}).exitStatus, 0);
    Launch launch;
    launch.standardInput = open(folder.path("in.wav").c_str(), O_RDONLY);
    const Outcome streamed = runRender({"-", "-", "--type", "flac", "--tail", "1"}, launch);
    // The descriptor has to stay open until the child has been started with it, so it is closed
    // only after runRender returns.
    close(launch.standardInput);
    ASSERT_EQ(streamed.exitStatus, 0) << streamed.errors;
    // A FLAC header holds the frame count and a checksum that are known only at the end of
    // encoding. Equal bytes mean the stream carries the finished header too, although a pipe
    // cannot be rewound to fill it in.
    EXPECT_EQ(std::vector<uint8_t>(streamed.output.begin(), streamed.output.end()),
              fileBytes(folder.path("file.flac")));
    expectOnly(folder, {"file.flac", "in.wav"});
}

TEST(RenderFiles, StandardInputThatIsNotAudioIsRefusedAtItsFirstBytes) {
    // Endless zeros or text (/dev/zero, yes) would otherwise be copied into
    // the scratch folder until the disk is full; 8 MiB stand for them, and
    // the offset the child leaves in the shared file shows what it read.
    TemporaryFolder folder;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> streams = {
        {"zeros", std::vector<uint8_t>(8 << 20, 0)},
        {"text",
         [] {
             std::vector<uint8_t> text;
             // Two bytes a line and 4194304 lines make 8388608 bytes, as many as the zeros above.
             for (size_t line = 0; line < (4 << 20); ++line) {
                 text.insert(text.end(), {'y', '\n'});
             }
             return text;
         }()},
    };
    for (const auto& [name, bytes] : streams) {
        SCOPED_TRACE(name);
        writeBytes(folder.path(name), bytes);
        Launch launch;
        launch.standardInput = open(folder.path(name).c_str(), O_RDONLY);
        // The scratch folder is the folder under test, so a copy of the stream left behind would
        // show in the listing.
        launch.scratchFolder = folder.location();
        const Outcome outcome = runRender({"-", folder.path("out.wav")}, launch);
        // The child inherits the same open file, offset included, so asking for the current
        // position here tells how far it read. This has to come before the close.
        const off_t read = lseek(launch.standardInput, 0, SEEK_CUR);
        close(launch.standardInput);
        EXPECT_EQ(outcome.exitStatus, 4);
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the rest of the list of containers open.
        EXPECT_EQ(outcome.errors.rfind("quenvale-render: standard input is not audio: its first "
                                       "bytes are those of none of wav, aiff, ",
                                       0),
                  0u)
            << outcome.errors;
        EXPECT_LE(read, 16);
        // The stream itself lies in the folder and has to go before the listing can be expected to
        // be empty.
        fs::remove(folder.path(name));
        expectOnly(folder, {});
    }
}

TEST(RenderFiles, StandardOutputOnATerminalIsRefusedAsSoxDoes) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.1);
    // A pseudo-terminal stands for the screen: the child gets the far side as standard output, and
    // what it prints there can be read from this side. The far side cannot be opened before
    // grantpt and unlockpt. O_NOCTTY keeps it from becoming the controlling terminal of the test.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    Launch launch;
    launch.standardOutput = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(launch.standardOutput, 0);
    // Both ways of sending audio to standard output are tried, a render of a file and an impulse
    // response, and both must end with the same message.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{folder.path("in.wav"), "-", "--type", "wav"},
          std::vector<std::string>{"--impulse-response", "-", "--type", "flac", "--tail", "1"}}) {
        const Outcome outcome = runRender(arguments, launch);
        EXPECT_EQ(outcome.exitStatus, 5);
        EXPECT_EQ(outcome.errors, "quenvale-render: standard output is a terminal; send it into "
                                  "a file or a pipe (quenvale-render IN - --type wav | ...)\n");
    }
    close(launch.standardOutput);
    // Nothing reached the screen.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    char byte = 0;
    EXPECT_EQ(read(terminal, &byte, 1), -1);
    close(terminal);
    expectOnly(folder, {"in.wav"});
}

TEST(RenderFiles, NullOutputGivesTheAnalysisAndThePlotWithoutAnAudioFile) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3);
    const Outcome withFile = runRender({folder.path("in.wav"), folder.path("out.wav"), "--json",
                                        "--plot", folder.path("out.png"), "--tail", "1"});
    ASSERT_EQ(withFile.exitStatus, 0) << withFile.errors;
    for (const char* null : {"-n", "--null"}) {
        SCOPED_TRACE(null);
        const Outcome analysed = runRender({folder.path("in.wav"), null, "--json", "--plot",
                                            folder.path("null.png"), "--tail", "1"});
        ASSERT_EQ(analysed.exitStatus, 0) << analysed.errors;
        // The two runs differ in the names of their audio and plot files, so equal reports also
        // mean that the report names neither.
        EXPECT_EQ(analysed.output, withFile.output);
        EXPECT_EQ(fileBytes(folder.path("null.png")), fileBytes(folder.path("out.png")));
        // Removed so that the second spelling starts with the name free, and so that the listing
        // at the end holds only the files of the runs with an output.
        fs::remove(folder.path("null.png"));
    }
    // A response with nothing written but its analysis, the same as with a file.
    const Outcome responseFile =
        runRender({"--impulse-response", folder.path("ir.wav"), "--json", "--tail", "2"});
    const Outcome responseOnly = runRender({"--impulse-response", "-n", "--json", "--tail", "2"});
    ASSERT_EQ(responseOnly.exitStatus, 0) << responseOnly.errors;
    EXPECT_EQ(responseOnly.output, responseFile.output);
    expectOnly(folder, {"in.wav", "ir.wav", "out.png", "out.wav"});
}

TEST(RenderFiles, AnInputWithoutFramesSaysSoInOneLineAndSucceeds) {
    TemporaryFolder folder;
    writeSignal(folder.path("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.0);
    // Confirms that the input is a valid file with a header and no frames, not one that cannot be
    // read, before its treatment is tested.
    ASSERT_EQ(readAudio(folder.path("empty.wav")).frames(), 0);
    // No --tail is given, so this also shows that the default tail adds nothing to an empty input:
    // the output has 0 frames.
    const Outcome outcome = runRender({folder.path("empty.wav"), folder.path("out.wav")});
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.errors, "quenvale-render: " + folder.path("empty.wav") +
                                  " holds no audio (0 frames); " + folder.path("out.wav") +
                                  " holds 0 frames (the reverb's tail alone)\n");
    EXPECT_EQ(readAudio(folder.path("out.wav")).frames(), 0);
}

TEST(RenderFiles, FloatWavesCarryTheFormatChunkReadersExpect) {
    // sox warns "wave header missing extended part of fmt chunk" about a
    // float WAV without it; the samples stay what libsndfile wrote.
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.2);
    Launch fromFile;
    // The three runs share this Launch, but only the last reads standard input. A second run with
    // \"-\" would start at the offset the first one left, at the end of the file.
    fromFile.standardInput = open(folder.path("in.wav").c_str(), O_RDONLY);
    // Each list has the output as its second argument, which the loop relies on. The float case
    // must stay first, as the later ones compare their length with its file.
    for (const auto& [format, arguments] :
         std::vector<std::pair<const char*, std::vector<std::string>>>{
             {"float",
              {folder.path("in.wav"), folder.path("float.wav"), "--format", "float", "--tail",
               "1"}},
             {"double",
              {folder.path("in.wav"), folder.path("double.wav"), "--format", "double", "--tail",
               "1"}},
             // An RF64 that stayed small: its length was not known.
             {"stream", {"-", folder.path("stream.wav"), "--format", "float", "--tail", "1"}}}) {
        SCOPED_TRACE(format);
        const Outcome outcome = runRender(arguments, fromFile);
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        const std::string output = arguments[1];
        const std::vector<uint8_t> bytes = fileBytes(output);
        // Guards the fixed offsets below, the highest of which is 20.
        ASSERT_GT(bytes.size(), 40u);
        // Twelve bytes of RIFF header come first: the tag, a 4-byte size and WAVE. The format
        // chunk has to follow at once, in the streamed file too.
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "fmt ");
        // The size is little-endian, so its low byte stands first: 16 bytes of plain fields and 2
        // for the extension size make 18.
        EXPECT_EQ(bytes[16], 18); // the format chunk's size, with its extension size
        EXPECT_EQ(bytes[20], 3);  // IEEE float
        // sox prints both its warnings and the figures of stat on standard error, which popen does
        // not capture, hence the redirection.
        const std::string command = "sox '" + output + "' -n stat 2>&1";
        FILE* sox = popen(command.c_str(), "r");
        ASSERT_NE(sox, nullptr);
        std::string said;
        for (char line[256]; fgets(line, sizeof line, sox);) {
            said += line;
        }
        ASSERT_EQ(pclose(sox), 0) << said;
        EXPECT_EQ(said.find("WARN"), std::string::npos) << said;
        EXPECT_NE(said.find("Samples read"), std::string::npos) << said;
        EXPECT_EQ(readAudio(output).frames(), readAudio(folder.path("float.wav")).frames());
    }
    close(fromFile.standardInput);
}

TEST(RenderFiles, AClosedStandardOutputIsNeverTakenByAFile) {
    // Descriptor 1 free at the start would be the number of the first file
    // opened (here the impulse response), and the report would land in it.
    TemporaryFolder folder;
    // The option that takes a file name stands last, so that each run can append its own name as
    // the value.
    const std::vector<std::string> response = {"--tail", "1", "--analyze", "--impulse-response"};
    std::vector<std::string> alone = response;
    alone.push_back(folder.path("alone.wav"));
    ASSERT_EQ(runRender(alone).exitStatus, 0);
    Launch launch;
    launch.standardOutput = kClosed;
    std::vector<std::string> closed = response;
    closed.push_back(folder.path("closed.wav"));
    const Outcome analysed = runRender(closed, launch);
    EXPECT_EQ(analysed.exitStatus, 0) << analysed.errors;
    // A report written into the audio file would make it differ from the one rendered with
    // standard output open.
    EXPECT_EQ(fileBytes(folder.path("closed.wav")), fileBytes(folder.path("alone.wav")));
    const Outcome streamed = runRender({"--impulse-response", "-", "--type", "wav"}, launch);
    EXPECT_EQ(streamed.exitStatus, 6);
    EXPECT_EQ(streamed.errors, "quenvale-render: cannot write standard output: it is closed\n");
}

TEST(RenderFiles, ASignalWhileWaitingForStandardInputLeavesNothing) {
    TemporaryFolder folder;
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    // The first bytes of a WAV file, which the renderer keeps as it waits
    // for the rest.
    const std::string start = "RIFF\xff\xff\xff\xffWAVEfmt ";
    // Sixteen bytes, which an empty pipe takes without blocking although nobody reads yet.
    ASSERT_EQ(write(feed[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    Launch launch;
    launch.standardInput = feed[0];
    launch.scratchFolder = folder.location();
    const std::string errorsFile = folder.beside("errors.txt");
    const pid_t child = startRender({"-", folder.path("out.wav")}, errorsFile, launch);
    // The child has its own copy of the reading end. The writing end stays open until the child
    // has ended, since closing it would signal the end of input and the child could stop by itself
    // before the signal.
    close(feed[0]);
    ASSERT_TRUE(waitUntilWritingInto(child, folder.location()));
    kill(child, SIGTERM);
    const Outcome outcome = waitFor(child, errorsFile);
    close(feed[1]);
    fs::remove(errorsFile);
    EXPECT_EQ(outcome.signalNumber, SIGTERM);
    expectOnly(folder, {});
}

TEST(RenderFiles, ASignalInTheLastPhaseStillEndsTheRender) {
    // Standard output gets the file's bytes only once everything else is
    // done; the first byte read shows that phase has come.
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 1.0);
    int reader[2];
    ASSERT_EQ(pipe(reader), 0);
    Launch launch;
    launch.standardOutput = reader[1];
    const std::string errorsFile = folder.beside("errors.txt");
    // Eleven seconds of stereo float at 48000 Hz are 4224000 bytes, far more than a pipe holds by
    // default, so the child is still blocked in its write when the signal comes.
    const pid_t child = startRender({folder.path("in.wav"), "-", "--type", "wav", "--tail", "10"},
                                    errorsFile, launch);
    // With this copy open, the read below would hang if the child died without writing; with it
    // closed, the read returns 0 and the test fails at once.
    close(reader[1]);
    char first = 0;
    ASSERT_EQ(read(reader[0], &first, 1), 1);
    kill(child, SIGINT);
    const Outcome outcome = waitFor(child, errorsFile);
    // The reader must outlive the child: closed earlier, it would let SIGPIPE or a write error end
    // the child in place of SIGINT.
    close(reader[0]);
    fs::remove(errorsFile);
    EXPECT_EQ(outcome.signalNumber, SIGINT);
    expectOnly(folder, {"in.wav"});
}

TEST(RenderFiles, ForceWritesThroughASymbolicLink) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.2);
    fs::create_directory(folder.path("takes"));
    writeSignal(folder.path("takes/old.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0.1);
    // Relative targets are resolved from the folder of the link, not from the working directory,
    // so the renderer has to resolve them the same way.
    fs::create_symlink("takes/old.wav", folder.path("latest.wav"));
    fs::create_symlink("takes/new.wav", folder.path("dangling.wav"));

    const Outcome refused = runRender({folder.path("in.wav"), folder.path("latest.wav")});
    EXPECT_EQ(refused.exitStatus, 5);
    for (const char* link : {"latest.wav", "dangling.wav"}) {
        SCOPED_TRACE(link);
        const Outcome outcome =
            runRender({folder.path("in.wav"), folder.path(link), "--tail", "0", "-f"});
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        EXPECT_TRUE(fs::is_symlink(folder.path(link)));
        // The old file was at 8000 Hz, so 44100 read through the link proves that its target was
        // replaced. For the dangling link it proves that the target was created.
        EXPECT_EQ(readAudio(folder.path(link)).info.samplerate, 44100);
    }
    EXPECT_EQ(fs::read_symlink(folder.path("latest.wav")), "takes/old.wav");
    EXPECT_EQ(folder.listing(),
              (std::vector<std::string>{"dangling.wav", "in.wav", "latest.wav", "takes"}));
}

TEST(RenderFiles, ANameAsLongAsTheFileSystemAllowsIsWritten) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 0.1);
    // 251 letters and the extension make 255 bytes, the usual limit for one name. A temporary name
    // built by adding to the target's name would be too long.
    const std::string longest = std::string(251, 'n') + ".wav";
    // The first pass writes a new file, with --quiet merely filling the place of the option; the
    // second has to replace that file.
    for (const char* force : {"--quiet", "--force"}) {
        SCOPED_TRACE(force);
        const Outcome outcome =
            runRender({folder.path("in.wav"), folder.path(longest), "--tail", "0", force});
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    }
    expectOnly(folder, {"in.wav", longest});
}

TEST(RenderFiles, ABatchRendersEveryFileAndReportsEachByName) {
    TemporaryFolder folder;
    writeSignal(folder.path("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 0.3);
    writeSignal(folder.path("b.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 48000, 0.3);
    writeSignal(folder.path("c.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 0.3);
    writeBytes(folder.path("bad.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    fs::create_directory(folder.path("out"));
    // The bad file stands second of four, so the files after it show that one failure does not
    // stop the batch.
    const std::vector<std::string> arguments = {folder.path("a.wav"),
                                                folder.path("bad.wav"),
                                                folder.path("b.aiff"),
                                                folder.path("c.wav"),
                                                "--out-dir",
                                                folder.path("out"),
                                                "--jobs",
                                                "3",
                                                "--type",
                                                "flac",
                                                "--tail",
                                                "1"};
    const Outcome batch = runRender(arguments);
    // One unreadable input gives the whole batch its status, 4, although the other three files
    // were rendered.
    EXPECT_EQ(batch.exitStatus, 4) << batch.errors;
    for (const std::string good : {"a.wav", "b.aiff", "c.wav"}) {
        SCOPED_TRACE(good);
        const std::string input = folder.path(good);
        const std::string stem = fs::path(good).stem().string();
        // The output keeps the stem and takes the extension of --type: b.aiff becomes out/b.flac.
        const std::string output = folder.path("out/" + stem + ".flac");
        const std::string reported = input + " -> ";
        EXPECT_NE(batch.errors.find(reported + output), std::string::npos) << batch.errors;
        // The same bytes as the file rendered alone.
        const std::string alone = folder.path(stem + "-alone.flac");
        ASSERT_EQ(runRender({input, alone, "--tail", "1"}).exitStatus, 0);
        // With three jobs running side by side, equal bytes show that no state of one render, the
        // dither included, leaks into another.
        EXPECT_EQ(fileBytes(output), fileBytes(alone));
    }
    EXPECT_NE(batch.errors.find(folder.path("bad.wav") + ": " + folder.path("bad.wav") +
                                " is not an audio file"),
              std::string::npos)
        << batch.errors;
    EXPECT_NE(batch.errors.find("1 of 4 files failed"), std::string::npos) << batch.errors;
    EXPECT_EQ(fs::directory_entry(folder.path("out")).exists(), true);
    // One file for each good input; the bad one leaves neither an output nor a partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path("out")), fs::directory_iterator()),
              3);
}

} // namespace
