// quenvale-render end to end on real files: its output is the plug-in's,
// sample for sample, in every format; the tail rules; clipping; the demo;
// and the same bytes on every run.

#include "render_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace quenvale::render_test;

// Renders real files with the command and holds the result against a reference: the plug-in driven
// by renderDirectly and passed through storedAs, a computed length, or the bytes of a second run.
// EquivalenceCase states one render twice, as command-line options and as DirectSettings, and the
// two must be changed together. The tests also check standard error, which stays empty unless a
// tail was cut while audible or samples clipped. Each test works in a temporary folder of its own.
struct EquivalenceCase {
    const char* name;
    const char* inputName;
    int inputFormat;
    int channels;
    int sampleRate;
    const char* outputName;
    std::vector<std::string> options;
    DirectSettings direct;
    int expectedOutputFormat;
};

// Parameters by index, the rest left at their defaults.
DirectSettings direct(std::initializer_list<std::pair<int, float>> parameters, bool doublePrecision,
                      int blockSize, int64_t tailFrames) {
    // The tail is given in frames here but in seconds on the command line, so a row has to convert
    // it: 0.5 s at 44100 Hz is 22050 frames.
    DirectSettings settings;
    for (const auto& [index, value] : parameters) {
        settings.parameters[static_cast<size_t>(index)] = value;
    }
    settings.doublePrecision = doublePrecision;
    settings.blockSize = blockSize;
    settings.tailFrames = tailFrames;
    return settings;
}

TEST(RenderOutput, EqualsThePluginDrivenDirectlyInEveryFormat) {
    // The rows tie each option to its parameter index: --regen 0, --derez 1, --filter 2,
    // --early-rf 3, --position 4 and --mix 5. In the 333-frame row the 72000 frames make 216 whole
    // blocks and a last one of 72, so a partial block is covered. Both rows that write 16 bits
    // turn dither off, since added noise would show as a mismatch against an undithered reference.
    const EquivalenceCase cases[] = {
        {"16-bit mono WAV",
         "in.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         1,
         44100,
         "out.wav",
         {"--tail", "0.5", "--regen", "0.7", "--mix", "0.8", "--no-dither"},
         direct({{0, 0.7f}, {5, 0.8f}}, false, 512, 22050),
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"24-bit stereo FLAC, odd block",
         "in.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         2,
         48000,
         "out.flac",
         {"--tail", "0.5", "--derez", "0.3", "--block", "333"},
         direct({{1, 0.3f}}, false, 333, 24000),
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"float stereo AIFF, 64-bit path",
         "in.aiff",
         SF_FORMAT_AIFF | SF_FORMAT_FLOAT,
         2,
         96000,
         "out.aiff",
         {"--tail", "0.25", "--precision", "64", "--position", "0.9"},
         direct({{4, 0.9f}}, true, 512, 24000),
         SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"float mono WAV to 16-bit FLAC",
         "in.wav",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         1,
         22050,
         "out.flac",
         {"--tail=0.5", "--format", "16", "--early-rf", "1", "--filter", "0.2", "--no-dither"},
         direct({{2, 0.2f}, {3, 1.0f}}, false, 512, 11025),
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"24-bit stereo WAV to double, 64-bit path",
         "in.wav",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         2,
         44100,
         "out.wav",
         {"--tail", "0", "--format", "double", "--precision", "64", "--block", "64"},
         direct({}, true, 64, 0),
         SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"16-bit stereo AIFF to float WAV",
         "in.aiff",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
         2,
         32000,
         "out.wav",
         {"--tail", "0.3", "--format", "float", "--regen", "0", "--mix", "1"},
         direct({{0, 0.0f}, {5, 1.0f}}, false, 512, 9600),
         SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    };
    for (const EquivalenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string input = folder.path(c.inputName);
        const std::string output = folder.path(c.outputName);
        writeSignal(input, c.inputFormat, c.channels, c.sampleRate, 1.0);
        std::vector<std::string> arguments = {input, output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome outcome = runRender(arguments);
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        EXPECT_EQ(outcome.errors, "");

        const Audio rendered = readAudio(output);
        EXPECT_EQ(rendered.info.format, c.expectedOutputFormat);
        EXPECT_EQ(rendered.info.channels, 2);
        EXPECT_EQ(rendered.info.samplerate, c.sampleRate);
        // The input lasts one second, so its frame count equals the sample rate: the 22050 Hz row
        // expects 22050 + 11025 = 33075 frames.
        EXPECT_EQ(rendered.frames(), c.sampleRate + c.direct.tailFrames);
        // The reference is stored in the output's own format and read back, so both sides have
        // been through the same rounding and can be compared for equality.
        const Audio expected =
            storedAs(renderDirectly(input, c.direct), rendered.info.format, c.sampleRate,
                     folder.path("expected" + std::string(c.outputName)));
        // std::mismatch takes its length from the first range and would read past the end of a
        // shorter second one, so unequal sizes must stop the test here.
        ASSERT_EQ(rendered.samples.size(), expected.samples.size());
        const auto mismatch = std::mismatch(rendered.samples.begin(), rendered.samples.end(),
                                            expected.samples.begin());
        // The index counts interleaved samples: 7 means the right channel of frame 3.
        EXPECT_TRUE(mismatch.first == rendered.samples.end())
            << "first difference at sample " << (mismatch.first - rendered.samples.begin());
    }
}

TEST(RenderOutput, MonoInputFeedsBothChannels) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 44100, 0.5);
    ASSERT_EQ(runRender({folder.path("in.wav"), folder.path("out.wav"), "--tail", "0", "--mix", "0",
                         "--precision", "64"})
                  .exitStatus,
              0);
    // Fully dry through the undithered path: both channels carry the input,
    // give or take the denormal guard's noise, some -150 dBFS.
    const Audio input = readAudio(folder.path("in.wav"));
    const Audio output = readAudio(folder.path("out.wav"));
    ASSERT_EQ(output.frames(), input.frames());
    for (int64_t frame = 0; frame < input.frames(); ++frame) {
        // Output samples are interleaved while the mono input has one per frame, so input sample
        // 10 is compared with output samples 20 and 21. The tolerance of 1e-7 leaves room for
        // noise at -150 dBFS, which is about 3.2e-8.
        ASSERT_NEAR(output.samples[2 * frame], input.samples[frame], 1e-7) << frame;
        ASSERT_NEAR(output.samples[2 * frame + 1], input.samples[frame], 1e-7) << frame;
    }
}

TEST(RenderOutput, SameBytesOnEveryRun) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 44100, 0.5);
    // Dither is not turned off here, so any that is applied has to repeat exactly from run to run.
    for (const char* name : {"a.wav", "b.wav", "a.flac", "b.flac"}) {
        ASSERT_EQ(
            runRender({folder.path("in.wav"), folder.path(name), "--format", "24"}).exitStatus, 0);
    }
    // Float files need their own check: libsndfile by default puts a PEAK chunk with a time stamp
    // into float WAV and AIFF files, which would make two runs differ.
    for (const char* name : {"a.aiff", "b.aiff"}) {
        ASSERT_EQ(
            runRender({folder.path("in.wav"), folder.path(name), "--format", "float"}).exitStatus,
            0);
    }
    // Whole files are compared, headers included, so anything that depends on the time of the run
    // would show.
    EXPECT_EQ(fileBytes(folder.path("a.wav")), fileBytes(folder.path("b.wav")));
    EXPECT_EQ(fileBytes(folder.path("a.flac")), fileBytes(folder.path("b.flac")));
    EXPECT_EQ(fileBytes(folder.path("a.aiff")), fileBytes(folder.path("b.aiff")));
}

TEST(RenderOutput, TailZeroKeepsTheInputLengthAndAFixedTailAddsToIt) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000, 0.7);
    ASSERT_EQ(
        runRender({folder.path("in.flac"), folder.path("zero.flac"), "--tail", "0"}).exitStatus, 0);
    ASSERT_EQ(
        runRender({folder.path("in.flac"), folder.path("fixed.flac"), "--tail", "1.25"}).exitStatus,
        0);
    // 0.7 s at 48000 Hz is 33600 frames, and 1.25 s of tail adds 60000.
    EXPECT_EQ(readAudio(folder.path("zero.flac")).frames(), 33600);
    EXPECT_EQ(readAudio(folder.path("fixed.flac")).frames(), 33600 + 60000);
}

TEST(RenderOutput, DefaultTailEndsWhereTheReverbFallsBelowMinus90dB) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 1.0);
    const Outcome outcome =
        runRender({folder.path("in.wav"), folder.path("out.wav"), "--regen", "0.3"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "") << "a tail that dies away needs no warning";
    DirectSettings settings;
    settings.parameters[0] = 0.3f;
    // The reference gets the longest tail the default allows, 60 s, and is cut afterwards at the
    // point audibleLength finds.
    settings.tailFrames = int64_t{60} * 44100;
    Stereo full = renderDirectly(folder.path("in.wav"), settings);
    const int64_t audible = audibleLength(full);
    // These two bounds keep the test meaningful: the end must come from the level, neither right
    // after the input nor at the 60 s limit.
    ASSERT_GT(audible, 44100 + 44100) << "the reverb outlasts the input by more than a second";
    ASSERT_LT(audible, 44100 + 40 * 44100) << "and ends well before the limit";
    // Both channels are cut at the same frame, so the reference stays a valid stereo signal of the
    // expected length.
    full.left.resize(static_cast<size_t>(audible));
    full.right.resize(static_cast<size_t>(audible));

    const Audio rendered = readAudio(folder.path("out.wav"));
    EXPECT_EQ(rendered.frames(), audible);
    EXPECT_EQ(rendered.samples,
              storedAs(full, rendered.info.format, 44100, folder.path("e.wav")).samples);
}

TEST(RenderOutput, DefaultTailStopsSixtySecondsAfterTheInputAndSaysSoWhenItWasStillAudible) {
    // Full feedback at a low rate rings far longer than a minute.
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 0.5, 0.9);
    const Outcome outcome =
        runRender({folder.path("in.wav"), folder.path("out.wav"), "--regen", "1"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    // Half a second at 8000 Hz is 4000 frames, and with 480000 of tail that makes 484000, the 60.5
    // s named in the warning.
    EXPECT_EQ(readAudio(folder.path("out.wav")).frames(), 4000 + 60 * 8000);
    // One line: where it stopped, how loud it still was, how long the file
    // is and how to get the rest.
    const std::regex warning("quenvale-render: the tail was cut off 60 s after the input while "
                             "still peaking at -[0-9]+\\.[0-9] dBFS, above the -90 dBFS at which "
                             "it ends; .*out.wav lasts 60.5 s \\(--tail SECONDS renders a longer "
                             "one, up to 3600 s\\)\n");
    // regex_match must cover the whole text and '.' does not match a newline, so a second line
    // would fail. The peak level is left open, as any negative number with one decimal.
    EXPECT_TRUE(std::regex_match(outcome.errors, warning)) << outcome.errors;

    const Outcome quiet =
        runRender({folder.path("in.wav"), folder.path("quiet.wav"), "--regen", "1", "--quiet"});
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.errors;
    // --quiet drops the warning, but the render still succeeds.
    EXPECT_EQ(quiet.errors, "");

    // Sparse echoes keep the watch going to the limit, but what was cut
    // there had long fallen below -90 dBFS: nothing audible was lost.
    const Outcome inaudible =
        runRender({folder.path("in.wav"), folder.path("sparse.wav"), "--regen", "0.36"});
    ASSERT_EQ(inaudible.exitStatus, 0) << inaudible.errors;
    EXPECT_EQ(inaudible.errors, "");
    // The limit would give 484000 frames; fewer than 476000 shows that the inaudible end was
    // trimmed off and not kept up to the limit.
    EXPECT_LT(readAudio(folder.path("sparse.wav")).frames(), 4000 + 59 * 8000);
}

TEST(RenderOutput, IntegerOutputClipsAtFullScaleAndCountsTheClips) {
    TemporaryFolder folder;
    // A float file can hold peaks of 3.0, far over full scale, so the clipping happens when the
    // 16-bit output is written.
    writeSignal(folder.path("loud.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 0.5, 3.0);
    // With no reverb, tail or dither, the number of clipped samples can be worked out from the
    // direct render.
    const Outcome outcome = runRender({folder.path("loud.wav"), folder.path("out.wav"), "--format",
                                       "16", "--tail", "0", "--mix", "0", "--no-dither"});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;

    DirectSettings settings;
    settings.parameters[5] = 0.0f;
    const Stereo direct = renderDirectly(folder.path("loud.wav"), settings);
    // Beyond the 16-bit range once rounded: from 32767.5 steps up, and
    // below -32768.5.
    int64_t beyondFullScale = 0;
    for (const auto* channel : {&direct.left, &direct.right}) {
        beyondFullScale += std::count_if(channel->begin(), channel->end(), [](double value) {
            // In the default mode nearbyint rounds halves to even: 32767.5 becomes 32768 and
            // counts, while -32768.5 becomes -32768 and still fits. The range is lopsided, so +1.0
            // clips and -1.0 does not.
            const double level = std::nearbyint(value * 32768.0);
            return level > 32767.0 || level < -32768.0;
        });
    }
    // Makes sure the input really clips; with a count of zero the message check below would mean
    // nothing.
    ASSERT_GT(beyondFullScale, 1000);
    // Samples are counted per channel, so a frame that clips on both sides adds two.
    EXPECT_EQ(outcome.errors, "quenvale-render: " + std::to_string(beyondFullScale) +
                                  " samples clipped at full scale in " + folder.path("out.wav") +
                                  "\n");
    // Saturated, not wrapped round.
    const Audio rendered = readAudio(folder.path("out.wav"));
    EXPECT_EQ(rendered.samples,
              storedAs(direct, rendered.info.format, 44100, folder.path("e.wav")).samples);
    const double loudest =
        std::max(*std::max_element(rendered.samples.begin(), rendered.samples.end()),
                 -*std::min_element(rendered.samples.begin(), rendered.samples.end()));
    // A 16-bit sample reads back as its value divided by 32768, so exactly 1.0 can come from
    // -32768 alone; the highest positive sample gives 32767/32768.
    EXPECT_EQ(loudest, 1.0);

    const Outcome quiet = runRender({folder.path("loud.wav"), folder.path("quiet.wav"), "--format",
                                     "16", "--tail", "0", "--mix", "0", "--no-dither", "--quiet"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.errors, "");
}

TEST(RenderOutput, DemoIsDryThenASecondOfSilenceThenTheReverb) {
    TemporaryFolder folder;
    const Outcome outcome = runRender({"--demo", folder.path("demo.wav")});
    ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
    const Audio demo = readAudio(folder.path("demo.wav"));
    EXPECT_EQ(demo.info.samplerate, 48000);
    EXPECT_EQ(demo.info.channels, 2);
    EXPECT_EQ(demo.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // At 48000 Hz in stereo a second holds 96000 interleaved samples, so 3.0 s begins at sample
    // 288000. The times are not checked against the length and must lie within the demo.
    auto peak = [&](double fromSeconds, double toSeconds) {
        const auto from = demo.samples.begin() + static_cast<std::ptrdiff_t>(fromSeconds * 96000);
        const auto to = demo.samples.begin() + static_cast<std::ptrdiff_t>(toSeconds * 96000);
        double loudest = 0.0;
        std::for_each(from, to,
                      [&](double value) { loudest = std::max(loudest, std::fabs(value)); });
        return loudest;
    };
    // The demo runs dry from 0 to 3 s, silent to 4 s, then with reverb to 7 s, with the tail after
    // that.
    const double dryEnd = 3.0;
    EXPECT_GT(peak(0.0, dryEnd), 0.25);
    // The gap must be exact zeros, so not even dither noise is allowed in it.
    EXPECT_EQ(peak(dryEnd, dryEnd + 1.0), 0.0);
    EXPECT_GT(peak(dryEnd + 1.0, 2 * dryEnd + 1.0), 0.1);
    // More than 8 s in all, so at least a second of tail follows the 7 s mark.
    EXPECT_GT(demo.frames(), static_cast<int64_t>((2 * dryEnd + 2.0) * 48000)) << "a reverb tail";

    // The demo makes its own input, so that signal has to repeat exactly as well as the render.
    ASSERT_EQ(runRender({"--demo", folder.path("again.wav")}).exitStatus, 0);
    EXPECT_EQ(fileBytes(folder.path("demo.wav")), fileBytes(folder.path("again.wav")));
}

} // namespace
