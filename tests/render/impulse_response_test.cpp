// quenvale-render --impulse-response, --analyze, --json and --plot end to
// end: the impulse response is the render of an impulse file, its length
// follows the decay, and the analysis and the plot come out of the program.

#include "render_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quenvale::render_test;

// A one-frame stereo impulse file: 1.0 on both channels.
void writeImpulse(const std::string& path, int sampleRate) {
    // A fatal ASSERT in a helper returns from the function it stands in, so this one has to return
    // void, and a failure here does not by itself stop the calling test.
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    // Double samples hold 1.0 as it is, with no integer full scale to round or clip it.
    info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const double frame[2] = {1.0, 1.0};
    // The count is in frames, not in samples: one frame here is the two interleaved values of the
    // array.
    sf_writef_double(file, frame, 1);
    sf_close(file);
}

std::string text(const std::string& path) {
    // Binary mode keeps every byte as stored, which the PNG checks need. A file that cannot be
    // opened gives an empty string instead of an error, so callers test the size or the content.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One setting that is rendered twice, once by --impulse-response and once from an impulse file.
// The options go to both commands, while the sample rate is an argument of the first and a
// property of the input file of the second.
struct ImpulseCase {
    const char* name;
    std::vector<std::string> options; // for both commands
    int sampleRate;
    const char* tail;   // nullptr: the impulse response's own length
    int expectedFormat; // of the impulse response file
};

TEST(ImpulseResponse, EqualsRenderingAnImpulseFileThroughTheNormalPath) {
    const ImpulseCase cases[] = {
        {"32-bit, own length", {}, 48000, nullptr, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"64-bit, own length, quick decay",
         {"--precision", "64", "--regen", "0.1"},
         44100,
         nullptr,
         SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"64-bit, fixed tail, FLAC",
         {"--precision", "64", "--derez", "0.8", "--format", "24"},
         96000,
         "2.5",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const ImpulseCase& test : cases) {
        SCOPED_TRACE(test.name);
        TemporaryFolder folder;
        // The type mask drops the sample subtype, so that 24-bit FLAC compares equal to plain
        // FLAC. The result picks the extension of both output files.
        const bool flac = (test.expectedFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        const std::string responsePath = folder.path(flac ? "ir.flac" : "ir.wav");
        std::vector<std::string> impulseArguments = {"--impulse-response", responsePath, "--rate",
                                                     std::to_string(test.sampleRate)};
        impulseArguments.insert(impulseArguments.end(), test.options.begin(), test.options.end());
        // Without --tail the program chooses the length itself, and that length then decides the
        // tail of the second run.
        if (test.tail) {
            impulseArguments.insert(impulseArguments.end(), {"--tail", test.tail});
        }
        const Outcome impulse = runRender(impulseArguments);
        ASSERT_EQ(impulse.exitStatus, 0) << impulse.errors;
        const Audio response = readAudio(responsePath);
        EXPECT_EQ(response.info.format, test.expectedFormat);
        EXPECT_EQ(response.info.samplerate, test.sampleRate);
        EXPECT_EQ(response.info.channels, 2);

        // The same through an impulse file, wet only, with a tail at least
        // as long, written in the same format.
        writeImpulse(folder.path("impulse.wav"), test.sampleRate);
        // The cast avoids integer division, which would lose the fraction: 66150 frames at 44100
        // Hz are 1.5 s, not 1 s.
        const double seconds = static_cast<double>(response.frames()) / test.sampleRate;
        // --mix 1 is needed because the impulse response is wet only by default, and a dry part
        // would add the impulse itself. With no fixed tail, the file render gets a second more
        // than the response lasted, so 1.5 s becomes "2.500000"; with one, both runs get the same
        // string.
        std::vector<std::string> fileArguments = {folder.path("impulse.wav"),
                                                  folder.path(flac ? "file.flac" : "file.wav"),
                                                  "--mix",
                                                  "1",
                                                  "--tail",
                                                  test.tail ? test.tail
                                                            : std::to_string(seconds + 1.0)};
        fileArguments.insert(fileArguments.end(), test.options.begin(), test.options.end());
        if (!flac) {
            fileArguments.insert(
                fileArguments.end(),
                {"--format", response.info.format & SF_FORMAT_DOUBLE ? "double" : "float"});
        }
        const Outcome normal = runRender(fileArguments);
        ASSERT_EQ(normal.exitStatus, 0) << normal.errors;
        Audio rendered = readAudio(folder.path(flac ? "file.flac" : "file.wav"));
        // With the same fixed tail both renders must have the same number of frames. Otherwise the
        // second one is longer by design and only its beginning can be compared.
        if (test.tail) {
            EXPECT_EQ(rendered.frames(), response.frames());
        } else {
            // This has to be fatal: on a shorter render the resize below would append zeros
            // instead of cutting, and silence could pass for rendered samples.
            ASSERT_GT(rendered.frames(), response.frames());
            rendered.samples.resize(response.samples.size());
        }
        // The comparison has no tolerance, so one differing sample fails the case. Both paths must
        // therefore do the same arithmetic, not merely sound alike.
        EXPECT_TRUE(rendered.samples == response.samples);
    }
}

TEST(ImpulseResponse, LastsUntilTheDecayEndsAndIsWetOnlyUnlessMixIsGiven) {
    TemporaryFolder folder;
    // No --rate is given here, and the limits below count on 48000 frames a second.
    const Outcome quick = runRender(
        {"--impulse-response", folder.path("quick.wav"), "--regen", "0", "--precision", "64"});
    ASSERT_EQ(quick.exitStatus, 0) << quick.errors;
    const Outcome slow =
        runRender({"--impulse-response", folder.path("slow.wav"), "--precision", "64"});
    ASSERT_EQ(slow.exitStatus, 0) << slow.errors;
    const Audio quickResponse = readAudio(folder.path("quick.wav"));
    const Audio slowResponse = readAudio(folder.path("slow.wav"));
    // Regen 0 dies within seconds; the default setting takes tens of seconds
    // to reach the plug-in's floor, and neither waits out the 12 s watch.
    EXPECT_LT(quickResponse.frames(), 10 * 48000);
    // Fifteen seconds are 720000 frames and forty are 1920000, a wide window that checks the order
    // of the decay time and not an exact length.
    EXPECT_GT(slowResponse.frames(), 15 * 48000);
    EXPECT_LT(slowResponse.frames(), 40 * 48000);
    // Nothing of the impulse itself at the start, the reverb's wet only.
    EXPECT_LT(std::fabs(slowResponse.samples[0]), 1e-6);

    const Outcome mixed = runRender({"--impulse-response", folder.path("mixed.wav"), "--mix",
                                     "0.25", "--precision", "64", "--tail", "1"});
    ASSERT_EQ(mixed.exitStatus, 0) << mixed.errors;
    const Audio mixedResponse = readAudio(folder.path("mixed.wav"));
    // One impulse frame plus one second of tail at 48000 Hz makes 48001 frames.
    EXPECT_EQ(mixedResponse.frames(), 48001);
    // The dry share is 1 - 0.25 = 0.75 of an impulse of 1.0. The wet part adds nothing to this
    // first sample, as the check on the slow response above has shown.
    EXPECT_NEAR(mixedResponse.samples[0], 0.75, 1e-6); // the dry part of the impulse
}

TEST(ImpulseResponse, JsonAnalysisOfTheDefaultSetting) {
    TemporaryFolder folder;
    const Outcome outcome = runRender({"--impulse-response", folder.path("ir.wav"), "--json"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    // The whole of stdout is parsed, so any other text printed there would make the parser throw
    // and the test fail.
    const auto json = nlohmann::json::parse(outcome.output);
    EXPECT_EQ(json["title"], "Quenvale impulse response");
    EXPECT_EQ(json["sampleRate"], 48000);
    EXPECT_EQ(json["settings"]["Regen"], 0.5);
    // No --mix was passed, so this shows that the wet-only default also reaches the reported
    // settings.
    EXPECT_EQ(json["settings"]["Dry/Wet"], 1.0);
    // The size is checked first because a loop over an empty array would pass without testing
    // anything.
    ASSERT_EQ(json["channels"].size(), 2u);
    for (const auto& channel : json["channels"]) {
        // A long, slow tail after about a tenth of a second.
        EXPECT_NEAR(channel["preDelaySeconds"].get<double>(), 0.1045, 0.001);
        // The tank's smoothing takes the absolute value of its memory.
        EXPECT_GT(channel["dcOffset"].get<double>(), 0.0);
        EXPECT_TRUE(channel["afterInput"].is_null()); // an impulse response has no input
        // The two limits hold the broadband decay between 10 and 16 seconds, leaving room for
        // small changes of the measurement but not for another default setting of a clearly
        // different length.
        EXPECT_GT(channel["broadband"]["t30"].get<double>(), 10.0);
        EXPECT_LT(channel["broadband"]["t30"].get<double>(), 16.0);
        ASSERT_EQ(channel["bands"].size(), 7u);
        for (const auto& band : channel["bands"]) {
            // A band whose decay could not be measured would not hold a number here, so this
            // demands a result in all seven bands; the label tells which one failed.
            EXPECT_TRUE(band["measures"]["t30"].is_number()) << band["label"];
        }
    }
}

TEST(ImpulseResponse, AnalysisAndPlotOfAnyRender) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 44100, 0.5);
    const Outcome outcome =
        runRender({folder.path("in.wav"), folder.path("out.wav"), "--regen", "0.2", "--analyze",
                   "--plot", folder.path("out.png"), "--plot-size", "640x480"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    // The searched strings end before the figures, so the test fixes the layout of the report and
    // not the measured values.
    EXPECT_NE(outcome.output.find("left: peak "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("right: peak "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("  broadband "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("  8 kHz "), std::string::npos) << outcome.output;
    const std::string png = text(folder.path("out.png"));
    // The checks below read up to byte 23, and substr throws when its start lies beyond the end.
    ASSERT_GT(png.size(), 24u);
    // The first byte of a PNG file is not a letter, so the name starts at offset 1.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Width and height are big-endian 32-bit numbers at offsets 16 and 20: 0x0280 is 640 and
    // 0x01e0 is 480. The length 8 is passed because the literal contains zero bytes, at the first
    // of which the string would otherwise end.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\x80\0\0\x01\xe0", 8)); // 640 x 480
}

// An hour at a low rate, analysed and plotted, where keeping the render (16
// bytes a frame, 460 MB) cannot fit: the analysis streams past in memory
// that does not grow with the length.
TEST(ImpulseResponse, AnalysisAndPlotOfAnHourFitIn100MegabytesOfAddressSpace) {
    if (kUnderAddressSanitizer) {
        // AddressSanitizer reserves a huge range of addresses for its shadow memory, far more than
        // the limit set below.
        GTEST_SKIP() << "address space limits do not apply under AddressSanitizer";
    }
    TemporaryFolder folder;
    constexpr int kRate = 8000;
    {
        SF_INFO info = {};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(folder.path("hour.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // A plucked tone every second, so that every stretch has something to measure.
        std::vector<short> second(kRate, 0);
        // The tone fills the first 800 of 8000 samples and the rest stay zero. Its envelope falls
        // from 8000 to about 8000 * exp(-4) = 147, so the values fit a short.
        for (int i = 0; i < kRate / 10; ++i) {
            second[static_cast<size_t>(i)] =
                static_cast<short>(8000.0 * std::sin(0.3 * i) * std::exp(-i / 200.0));
        }
        // The same second is written 3600 times, so the test never holds the hour of input in
        // memory.
        for (int s = 0; s < 3600; ++s) {
            ASSERT_EQ(sf_write_short(file, second.data(), kRate), kRate);
        }
        // Closing completes the file, so it has to come before the program reads it.
        sf_close(file);
    }
    Launch launch;
    launch.addressSpaceLimit = 100u << 20;
    // With --tail 0 the output must be exactly as long as the input, which the frame count below
    // relies on.
    const Outcome outcome = runRender({folder.path("hour.wav"), folder.path("out.flac"), "--json",
                                       "--plot", folder.path("hour.png"), "--tail", "0"},
                                      launch);
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    const auto json = nlohmann::json::parse(outcome.output);
    // The input has one channel, yet the analysis reports two.
    ASSERT_EQ(json["channels"].size(), 2u);
    EXPECT_NEAR(json["channels"][0]["peakDb"].get<double>(),
                json["channels"][1]["peakDb"].get<double>(), 6.0);
    // That is 28800000 frames, so a render cut short by the memory limit would show here even if
    // the exit status were 0.
    EXPECT_EQ(readAudio(folder.path("out.flac")).frames(), 3600 * kRate);
    EXPECT_EQ(text(folder.path("hour.png")).substr(1, 3), "PNG");
}

// Everything the program writes to a terminal given as its stderr (and its
// stdout to /dev/null), until it ends.
std::string terminalErrorsOf(const std::vector<std::string>& arguments, int& status) {
    int controller = -1;
    int terminal = -1;
    // On failure status is left as the caller set it, and the returned text explains the failed
    // expectations.
    if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
        return "(no terminal)";
    }
    // execv takes pointers to non-const characters, so the arguments are copied. The copies must
    // neither change nor go away while argv points into them.
    std::vector<std::string> copies = arguments;
    std::string program = QUENVALE_RENDER_PATH;
    std::vector<char*> argv = {program.data()};
    for (std::string& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // argv is complete before the fork, which leaves the child only calls that are permitted
    // between fork and exec.
    const pid_t child = fork();
    if (child == 0) {
        const int nowhere = open("/dev/null", O_RDWR);
        dup2(nowhere, STDIN_FILENO);
        dup2(nowhere, STDOUT_FILENO);
        // Only stderr is the terminal; stdout goes elsewhere, so the returned text holds no report
        // or JSON.
        dup2(terminal, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit runs no destructors and flushes no buffers, so the
        // child cannot remove the test's folder or repeat its output.
        _exit(127);
    }
    // The parent must give up its own copy, or the terminal would stay open after the child ends
    // and the read loop would never finish.
    close(terminal);
    std::string written;
    char buffer[4096];
    // On Linux, reading the controller fails once the last terminal descriptor is closed, so both
    // an error and a zero count end the loop.
    for (ssize_t got; (got = read(controller, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<size_t>(got));
    }
    close(controller);
    // Waiting comes after the reading: a child that filled the terminal's buffer would block, and
    // neither process would get on.
    waitpid(child, &status, 0);
    return written;
}

TEST(ImpulseResponse, AnalysedRendersShowTheirProgressOnATerminal) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 2.0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{folder.path("in.wav"), folder.path("out.wav"), "--analyze",
                                   "--plot", folder.path("out.png")},
          std::vector<std::string>{"--impulse-response", folder.path("ir.wav"), "--json"}}) {
        // -1 does not decode as a normal exit, so a run that never started fails the check below.
        int status = -1;
        const std::string shown = terminalErrorsOf(arguments, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
        EXPECT_NE(shown.find("x realtime"), std::string::npos) << shown;
    }
}

TEST(ImpulseResponse, ARenderOfAFileMeasuresTheReleaseAfterItsInput) {
    // Ten seconds of noise measured whole give no sensible decay, but what
    // follows the input decays as the impulse response does.
    TemporaryFolder folder;
    const Outcome impulse = runRender({"--impulse-response", folder.path("ir.wav"), "--json"});
    ASSERT_EQ(impulse.exitStatus, 0) << impulse.errors;
    const auto response = nlohmann::json::parse(impulse.output);
    {
        SF_INFO info = {};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(folder.path("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // The fixed seed repeats the same random sequence in each run.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> noise(-0.25, 0.25);
        constexpr sf_count_t kFrames = sf_count_t{10} * 48000;
        std::vector<double> samples(static_cast<size_t>(2 * kFrames));
        for (double& sample : samples) {
            sample = noise(random);
        }
        ASSERT_EQ(sf_writef_double(file, samples.data(), kFrames), kFrames);
        sf_close(file);
    }
    // Wet only, to match the impulse response, whose mix is 1 by default.
    const Outcome render =
        runRender({folder.path("in.wav"), folder.path("out.wav"), "--mix", "1", "--json"});
    ASSERT_EQ(render.exitStatus, 0) << render.errors;
    const auto rendered = nlohmann::json::parse(render.output);
    for (size_t c = 0; c < 2; ++c) {
        const double expected = response["channels"][c]["broadband"]["t30"].get<double>();
        const auto& release = rendered["channels"][c]["afterInput"];
        // Fatal, because converting a null to double below would throw.
        ASSERT_TRUE(release["t30"].is_number()) << release;
        // The ratio allows ten percent either way: for an expected 12 s, from 10.8 s to 13.2 s.
        EXPECT_NEAR(release["t30"].get<double>() / expected, 1.0, 0.1) << release;
    }
}

// A command that must fail, with its exit status and a fragment of its error text. In the cases
// below 2 goes with wrong arguments and 5 with output files that are already there or named twice.
struct RefusalCase {
    std::vector<std::string> arguments;
    int exitStatus;
    const char* message;
};

TEST(ImpulseResponse, RefusesBadCombinationsAndKeepsExistingFiles) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0.2);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the program runs.
    std::ofstream(folder.path("old.png")) << "old plot";
    const std::string ir = folder.path("ir.wav");
    const RefusalCase cases[] = {
        {{"--impulse-response", ir, folder.path("in.wav")},
         2,
         "--impulse-response takes no input file"},
        {{"--impulse-response", ir, "--demo", folder.path("demo.wav")},
         2,
         "--demo and --impulse-response cannot be combined"},
        {{"--impulse-response", ir, "--rate", "44.1"}, 2, "--rate takes a whole number of Hz"},
        {{folder.path("in.wav"), folder.path("out.wav"), "--rate", "44100"},
         2,
         "--rate applies only to --impulse-response"},
        {{"--list-params", "--analyze"}, 2, "--analyze needs a render"},
        {{"--impulse-response", ir, "--plot", folder.path("ir.jpg")}, 2, "ending in .png or .svg"},
        {{"--impulse-response", ir, "--plot", folder.path("ir.png"), "--plot-size", "100x100"},
         2,
         "--plot-size takes WIDTHxHEIGHT"},
        {{"--impulse-response", ir, "--plot", folder.path("old.png")}, 5, "old.png"},
        {{"--impulse-response", ir, "--plot", folder.path("same.png"), "--save-preset",
          folder.path("same.png")},
         5,
         "--plot names"},
    };
    for (const RefusalCase& test : cases) {
        const Outcome outcome = runRender(test.arguments);
        EXPECT_EQ(outcome.exitStatus, test.exitStatus) << test.message;
        EXPECT_NE(outcome.errors.find(test.message), std::string::npos) << outcome.errors;
        // Exactly one newline means one line of error, with no usage text or second message after
        // it.
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1)
            << outcome.errors;
    }
    EXPECT_EQ(text(folder.path("old.png")), "old plot");
    // The cases share one folder, so a partial or temporary file left by any of them would show in
    // this listing.
    EXPECT_EQ(folder.listing(), (std::vector<std::string>{"in.wav", "old.png"}));
}

} // namespace
