// What quenvale-render carries over to its output and the choices it offers
// about the file: the input's text fields, the compression of FLAC, Ogg,
// Opus and MP3, 8-bit samples, and --version.

#include "render_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace quenvale::render_test;

struct Field {
    int type;
    const char* text;
};

// The order matters: the container test checks only as many leading entries as a container holds,
// so the album, which AIFF lacks, stays last.
constexpr Field kFields[] = {
    {SF_STR_TITLE, "Night Hall"},
    {SF_STR_ARTIST, "Morvantic Ensemble"},
    {SF_STR_COMMENT, "take 3, room mics"},
    {SF_STR_ALBUM, "Rooms"},
};

// A short stereo WAV carrying the fields above.
void writeTaggedInput(const std::string& path) {
    writeSignal(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0.25);
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_RDWR, &info);
    // A failed ASSERT returns from this helper only, and the caller goes on; it therefore reads
    // the title back before using the file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    for (const Field& field : kFields) {
        ASSERT_EQ(sf_set_string(file, field.type, field.text), 0);
    }
    // Until the close the fields need not be on disk, so nothing may read the file before it.
    sf_close(file);
}

std::string fieldOf(const std::string& path, int type) {
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // A marker that no expected field equals keeps an unreadable file from passing as one
        // without fields, which gives an empty string.
        return "(unreadable)";
    }
    const char* text = sf_get_string(file, type);
    // The text belongs to the open SNDFILE, and is null for an absent field, so it is copied into
    // the string before the close.
    std::string value = text ? text : "";
    sf_close(file);
    return value;
}

TEST(FileDetails, TheInputsTextFieldsAreCopiedWhereTheContainerHoldsThem) {
    TemporaryFolder folder;
    writeTaggedInput(folder.path("in.wav"));
    ASSERT_EQ(fieldOf(folder.path("in.wav"), SF_STR_TITLE), "Night Hall");
    // AIFF has places for the title, the artist and a comment only.
    const std::pair<const char*, size_t> containers[] = {
        {"wav", 4}, {"flac", 4}, {"ogg", 4}, {"opus", 4}, {"mp3", 4}, {"caf", 4}, {"aiff", 3}};
    for (const auto& [extension, fieldsHeld] : containers) {
        SCOPED_TRACE(extension);
        const std::string out = folder.path(std::string("out.") + extension);
        const Outcome outcome = runRender({folder.path("in.wav"), out, "--tail", "0"});
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        for (size_t i = 0; i < fieldsHeld; ++i) {
            EXPECT_EQ(fieldOf(out, kFields[i].type), kFields[i].text) << kFields[i].type;
        }
    }
    // An input without fields gives an output without them.
    writeSignal(folder.path("plain.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 0.25);
    ASSERT_EQ(
        runRender({folder.path("plain.wav"), folder.path("plain.flac"), "--tail", "0"}).exitStatus,
        0);
    for (const Field& field : kFields) {
        EXPECT_EQ(fieldOf(folder.path("plain.flac"), field.type), "");
    }
}

TEST(FileDetails, CompressionTradesSizeForQualityInEachCodecAndFlacStaysLossless) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 1.0);
    for (const char* extension : {"flac", "ogg", "opus", "mp3"}) {
        SCOPED_TRACE(extension);
        std::vector<size_t> sizes;
        for (const char* level : {"0", "1"}) {
            const std::string out = folder.path(std::string(level) + "." + extension);
            const Outcome outcome =
                runRender({folder.path("in.wav"), out, "--tail", "1", "--compression", level});
            ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
            sizes.push_back(fileBytes(out).size());
        }
        // Index 0 holds the size at level 0 and index 1 the size at level 1, so the higher level
        // has to give a strictly smaller file.
        EXPECT_LT(sizes[1], sizes[0]);
    }
    // Equal decoded samples show that for FLAC the level changes the size alone.
    EXPECT_EQ(readAudio(folder.path("0.flac")).samples, readAudio(folder.path("1.flac")).samples);

    // Two refusals with statuses of their own: 4 for a level the output's container cannot use, 2
    // for a level out of range. Neither may leave a file.
    const Outcome wav =
        runRender({folder.path("in.wav"), folder.path("out.wav"), "--compression", "0.5"});
    EXPECT_EQ(wav.exitStatus, 4);
    EXPECT_NE(wav.errors.find("--compression does not apply to"), std::string::npos) << wav.errors;
    const Outcome outOfRange =
        runRender({folder.path("in.wav"), folder.path("out.flac"), "--compression", "2"});
    EXPECT_EQ(outOfRange.exitStatus, 2);
    EXPECT_NE(outOfRange.errors.find("--compression takes a number from 0 to 1"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder.path("out.wav")));
    EXPECT_FALSE(std::filesystem::exists(folder.path("out.flac")));
}

TEST(FileDetails, EightBitOutputsAreTheRenderRoundedToTheirSteps) {
    TemporaryFolder folder;
    writeSignal(folder.path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100, 0.5);
    DirectSettings settings;
    // At 44100 Hz these are the 0.5 seconds given to --tail below; the two must agree or the frame
    // counts would not match.
    settings.tailFrames = 22050;
    const Stereo direct = renderDirectly(folder.path("in.wav"), settings);
    // Unsigned in the WAV family, signed elsewhere.
    const std::pair<const char*, int> cases[] = {{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
                                                 {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
                                                 {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8}};
    for (const auto& [extension, format] : cases) {
        SCOPED_TRACE(extension);
        const std::string out = folder.path(std::string("out.") + extension);
        // Dither would add noise that the direct render lacks, so it is off and each sample can be
        // compared exactly.
        const Outcome outcome = runRender(
            {folder.path("in.wav"), out, "--format", "8", "--no-dither", "--tail", "0.5"});
        ASSERT_EQ(outcome.exitStatus, 0) << outcome.errors;
        const Audio audio = readAudio(out);
        EXPECT_EQ(audio.info.format, format);
        // Samples are interleaved, so each frame of the direct render has two: frame 3 is at
        // indices 6 and 7.
        ASSERT_EQ(audio.samples.size(), 2 * direct.left.size());
        for (size_t i = 0; i < direct.left.size(); ++i) {
            for (const auto& [channel, value] :
                 {std::pair{0, direct.left[i]}, {1, direct.right[i]}}) {
                // Eight bits give 128 steps per unit, from -128 to 127: 0.5 becomes 64 and reads
                // back as 0.5, while 1.0 would be 128 and is limited to 127, which reads back as
                // 0.9921875.
                const double step = std::clamp(std::nearbyint(value * 128.0), -128.0, 127.0);
                ASSERT_EQ(audio.samples[2 * i + static_cast<size_t>(channel)], step / 128.0)
                    << "frame " << i;
            }
        }
    }
}

TEST(FileDetails, VersionNamesTheProgramAndTheLibrary) {
    for (const char* option : {"--version", "-V"}) {
        const Outcome outcome = runRender({option});
        EXPECT_EQ(outcome.exitStatus, 0);
        // The whole output has to match, the final newline included, so an extra line or word
        // fails the test.
        EXPECT_TRUE(std::regex_match(
            outcome.output,
            std::regex("quenvale-render [0-9]+\\.[0-9]+\\.[0-9]+ \\(libsndfile-[0-9.]+\\)\n")))
            << outcome.output;
    }
}

} // namespace
