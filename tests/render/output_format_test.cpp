// The renderer's choice of output format, in process: the container limits
// planned before a render (RF64 for a WAV that may pass 4 GiB, a refusal
// for an AIFF that would), lossy inputs becoming linear, encoders that
// refuse a rate; and the conversion of samples to integers.

#include "render_test_support.h"
#include "tools/render/exit_status.h"
#include "tools/render/output_file.h"
#include "tools/render/sound_file_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace {

using namespace quenvale::render;
using quenvale::render_test::readAudio;
using quenvale::render_test::TemporaryFolder;

// Calls the output code directly, without a child process. The planning tests give outputFormatFor
// a name, an input format and a length, and check the libsndfile format it picks or the
// RenderError it throws. Another takes such a plan through PendingFile, SoundFileWriter and
// commitTogether and reads the file back. The last two feed single values to the Quantizer, with
// and without dither.
struct PlanCase {
    const char* output;
    int inputFormat;
    SampleFormat requested;
    int sampleRate;
    int64_t plannedFrames; // 0: not known
    int expectedFormat;    // 0: refused with unsupportedFormat
    bool plainWavWhenSmall;
};

TEST(OutputFormat, PlansEachContainerForTheLongestRender) {
    // 345600000 frames of 8-byte samples in two channels are 5529600000 bytes, past the 4294967296
    // that a 32-bit size can count.
    constexpr int64_t twoHoursAt48k = int64_t{2} * 3600 * 48000;
    // 615168000 frames of stereo float are 4921344000 bytes, also past 4 GiB. The same length is
    // refused for AIFF and accepted for CAF, W64 and AU.
    constexpr int64_t eightHundredSecondsAt768k = int64_t{801} * 768000;
    const PlanCase cases[] = {
        {"short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SampleFormat::keepInput, 44100, 44100,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
        {"long.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SampleFormat::float64, 48000, twoHoursAt48k,
         SF_FORMAT_RF64 | SF_FORMAT_DOUBLE, true},
        {"unknown.wav", SF_FORMAT_OGG | SF_FORMAT_VORBIS, SampleFormat::pcm24, 48000, 0,
         SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true},
        {"long.aiff", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SampleFormat::keepInput, 768000,
         eightHundredSecondsAt768k, 0, false},
        {"long.caf", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SampleFormat::keepInput, 768000,
         eightHundredSecondsAt768k, SF_FORMAT_CAF | SF_FORMAT_FLOAT, false},
        {"long.w64", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SampleFormat::keepInput, 768000,
         eightHundredSecondsAt768k, SF_FORMAT_W64 | SF_FORMAT_FLOAT, false},
        {"long.au", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SampleFormat::keepInput, 768000,
         eightHundredSecondsAt768k, SF_FORMAT_AU | SF_FORMAT_FLOAT, false},
        {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, SampleFormat::keepInput, 8000, 8000,
         SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"alaw.aiff", SF_FORMAT_WAV | SF_FORMAT_ALAW, SampleFormat::keepInput, 8000, 8000,
         SF_FORMAT_AIFF | SF_FORMAT_FLOAT, false},
        {"adpcm.flac", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, SampleFormat::keepInput, 22050, 8000,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, SampleFormat::keepInput, 8000, 8000,
         SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
        {"vorbis.caf", SF_FORMAT_OGG | SF_FORMAT_VORBIS, SampleFormat::keepInput, 44100, 8000,
         SF_FORMAT_CAF | SF_FORMAT_FLOAT, false},
        {"high.ogg", SF_FORMAT_WAV | SF_FORMAT_FLOAT, SampleFormat::keepInput, 384000, 8000, 0,
         false},
        {"cd.opus", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SampleFormat::keepInput, 44100, 8000, 0,
         false},
        {"high.mp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, SampleFormat::keepInput, 96000, 8000, 0,
         false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.output);
        // Each case fills one of these two. If a case that should be refused returns a format,
        // refusal stays empty and the comparison below fails; an unexpected refusal leaves format
        // empty and is caught by the ASSERT.
        std::optional<OutputFormat> format;
        std::optional<ExitStatus> refusal;
        try {
            format = outputFormatFor(c.output, containerName(c.output, ""), c.inputFormat,
                                     c.requested, c.sampleRate, c.plannedFrames);
        } catch (const RenderError& error) {
            refusal = error.status();
        }
        if (c.expectedFormat == 0) {
            EXPECT_EQ(refusal, ExitStatus::unsupportedFormat);
            continue;
        }
        ASSERT_TRUE(format);
        EXPECT_EQ(format->format, c.expectedFormat);
        EXPECT_EQ(format->plainWavWhenSmall, c.plainWavWhenSmall);
    }
}

TEST(OutputFormat, AWavThatMightHaveGrownIsRiffWaveWhenItStayedSmall) {
    TemporaryFolder folder;
    const std::string path = folder.path("small.wav");
    // Three hours of stereo float64 would be 8294400000 bytes, so the plan has to be RF64,
    // although only three frames are written below.
    const OutputFormat format = outputFormatFor(path, "wav", SF_FORMAT_FLOAT, SampleFormat::float64,
                                                48000, int64_t{3} * 3600 * 48000);
    ASSERT_EQ(format.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    {
        // The order matters: the writer refers to the pending file and so is declared after it,
        // finish() comes before the commit, and the scope closes both before the file is read
        // back.
        PendingFile pending(path, path, false);
        SoundFileWriter writer(pending, format, 48000, Dither::off);
        const double left[3] = {0.5, -0.25, 0.125};
        const double right[3] = {-0.5, 0.25, -0.125};
        writer.write(left, right, 3);
        writer.finish();
        PendingFile* files[] = {&pending};
        commitTogether(files);
    }
    // A RIFF header, as every WAV reader expects (libsndfile itself still
    // sees the RF64 writer's reserved chunk and names it RF64).
    const auto bytes = quenvale::render_test::fileBytes(path);
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "WAVE");
    const auto audio = readAudio(path);
    // The two channels come back interleaved, left before right in each frame.
    EXPECT_EQ(audio.samples, (std::vector<double>{0.5, -0.5, -0.25, 0.25, 0.125, -0.125}));
}

TEST(OutputFormat, IntegersAreRoundedToTheNearestStepAndSaturated) {
    struct Case {
        double steps; // the value in 16-bit steps
        int32_t expected;
        bool clips;
    };
    // Ties go to the even step: 0.5 gives 0, 1.5 gives 2 and -2.5 gives -2. Clipping is judged
    // after rounding, so 32766.6 becomes 32767 and fits, while 32767.5 would become 32768 and
    // counts as clipped. NaN gives silence and counts as clipped too.
    const Case cases[] = {
        {0.6, 1, false},          {-0.4, 0, false},
        {-0.6, -1, false},        {0.5, 0, false},
        {1.5, 2, false},          {-2.5, -2, false},
        {32766.6, 32767, false},  {32767.5, 32767, true},
        {32768.0, 32767, true},   {-32768.0, -32768, false},
        {-32768.6, -32768, true}, {1e9, 32767, true},
        {NAN, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        SoundFileWriter::Quantizer quantizer(16);
        // The 16-bit result sits in the upper half of a 32-bit integer, hence the factor 65536:
        // one step is 65536. Dividing by 32768, a power of two, is exact, so the ties above reach
        // the quantizer as true ties.
        EXPECT_EQ(quantizer.convert(c.steps / 32768.0), c.expected * 65536);
        EXPECT_EQ(quantizer.clipped(), c.clips ? 1 : 0);
    }
}

TEST(OutputFormat, TriangularDitherLeavesNoOffsetAndStaysWithinOneStep) {
    // Undithered, a level below half a step rounds away; dithered, the
    // output's mean is the level itself, and no sample is more than one
    // step from it.
    constexpr int draws = 200000;
    for (const double level : {0.25, -0.4, 0.5, 3.1}) {
        SCOPED_TRACE(level);
        SoundFileWriter::Quantizer quantizer(16, Dither::tpdf);
        double sum = 0.0;
        for (int draw = 0; draw < draws; ++draw) {
            // Divides the result back into 16-bit steps, the unit of level.
            const double out = quantizer.convert(level / 32768.0) / 65536.0;
            // The bound leaves room for one step of dither and half a step of rounding.
            ASSERT_LE(std::fabs(out - level), 1.5);
            sum += out;
        }
        // With triangular dither the error of one draw has a standard deviation of half a step, so
        // the mean of 200000 draws strays by about 0.001. The tolerance is well above that and
        // well below the 0.1 by which plain rounding would miss 3.1.
        EXPECT_NEAR(sum / draws, level, 0.01);
    }
}

} // namespace
