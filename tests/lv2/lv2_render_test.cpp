// Real LV2 hosts render a WAV file through the bundle, and the result must be
// the one quenvale-render gives for the same file and settings.
//
// The comparison is exact. Both programs run the same engine with the float
// path's dither, whose seeds each process draws from the C library's rand()
// when it creates its first instance. Neither lv2file, lv2apply,
// GStreamer's gst-launch-1.0 nor quenvale-render draws from rand() before that, and glibc's
// unseeded rand() starts from the same state in every process, so both sides dither with the same
// seeds. If a host ever drew from rand() first, the outputs would differ by up to about two float
// ulps of dither (each side adds at most 0.914 ulp before rounding); the test would show that as a
// difference, not hide it.

#include "test_support.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using quenvale::test::expectIdenticalSamples;
using quenvale::test::noiseBurst;
using quenvale::test::quoted;
using quenvale::test::runCommand;

constexpr int kSampleRate = 44100;

struct Audio {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> interleaved;
};

Audio readWav(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Audio audio;
    if (!file) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    audio.interleaved.resize(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, audio.interleaved.data(), info.frames);
    sf_close(file);
    EXPECT_EQ(read, info.frames) << path;
    return audio;
}

// A 32-bit float stereo WAV of 0.75 s.
void writeTestInput(const std::filesystem::path& path) {
    const int frames = kSampleRate * 3 / 4;
    const std::vector<float> planar = noiseBurst(frames);
    std::vector<float> interleaved(planar.size());
    for (int frame = 0; frame < frames; ++frame) {
        interleaved[2 * static_cast<size_t>(frame)] = planar[static_cast<size_t>(frame)];
        interleaved[2 * static_cast<size_t>(frame) + 1] =
            planar[static_cast<size_t>(frames) + static_cast<size_t>(frame)];
    }
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(), frames);
    sf_close(file);
}

struct Setting {
    const char* symbol;     // LV2 control port
    const char* renderFlag; // quenvale-render option
    const char* value;
};

using HostCommand = std::string (*)(const std::vector<Setting>& settings, const std::string& in,
                                    const std::string& out);

// An LV2 host that renders a file, with its command for the input, the
// output and the settings.
struct HostCase {
    const char* name;
    HostCommand command;
    std::vector<Setting> settings; // the controls left out keep their default, 0.5
};

void PrintTo(const HostCase& host, std::ostream* out) {
    *out << host.name;
}

// lilv's tools: `program -i IN -o OUT`, then one option per setting,
// `controlOption SYMBOL<separator>VALUE`, then the URI.
std::string lilvToolCommand(const char* program, const char* controlOption, const char* separator,
                            const std::vector<Setting>& settings, const std::string& in,
                            const std::string& out) {
    std::string command = std::string(program) + " -i " + quoted(in) + " -o " + quoted(out);
    for (const auto& setting : settings) {
        command.append(" ").append(controlOption).append(" ").append(setting.symbol);
        command.append(separator).append(setting.value);
    }
    return command + " " + quoted(QUENVALE_LV2_URI);
}

std::string lv2fileCommand(const std::vector<Setting>& settings, const std::string& in,
                           const std::string& out) {
    return lilvToolCommand("lv2file", "-p", ":", settings, in, out);
}

std::string lv2applyCommand(const std::vector<Setting>& settings, const std::string& in,
                            const std::string& out) {
    return lilvToolCommand("lv2apply", "-c", " ", settings, in, out);
}

// GStreamer's LV2 wrapper makes one element per plug-in, named after the
// URI without its scheme, and one property per control port, named after
// its symbol with dashes. It takes the plug-in as an audio filter (one
// stereo pad in, one out) only because the ports form stereo groups. Float
// in, float out: the conversions around the element pass the samples
// unchanged. The registry is the test's own, so that no cache of an earlier
// build's description is read.
std::string gstreamerCommand(const std::vector<Setting>& settings, const std::string& in,
                             const std::string& out) {
    std::string element = "morvantic-example-plugins-quenvale";
    for (const auto& setting : settings) {
        std::string property = setting.symbol;
        std::replace(property.begin(), property.end(), '_', '-');
        element.append(" ").append(property).append("=").append(setting.value);
    }
    return "GST_REGISTRY=" + quoted(out + ".registry") +
           " gst-launch-1.0 -q filesrc location=" + quoted(in) + " ! wavparse ! audioconvert ! " +
           element +
           " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location=" + quoted(out);
}

std::string renderCommand(const std::string& in, const std::string& out,
                          const std::vector<Setting>& settings) {
    std::string command = quoted(QUENVALE_RENDER) + " " + quoted(in) + " " + quoted(out) +
                          " --precision 32 --tail 0 --force --quiet";
    for (const auto& setting : settings) {
        command.append(" ").append(setting.renderFlag).append(" ").append(setting.value);
    }
    return command;
}

const std::vector<Setting> kVariedSettings = {
    {"regen", "--regen", "0.8"},       {"derez", "--derez", "0.35"},
    {"filter", "--filter", "0.65"},    {"early_rf", "--early-rf", "0.9"},
    {"position", "--position", "0.2"}, {"dry_wet", "--mix", "0.7"},
};

class Lv2Render : public testing::TestWithParam<HostCase> {};

TEST_P(Lv2Render, EqualsQuenvaleRenderOnTheSameFileAndSettings) {
    const HostCase& host = GetParam();
    // A folder of this process's own: two builds' suites may run at once.
    const auto folder =
        std::filesystem::path(testing::TempDir()) /
        (std::string("quenvale-lv2-render-") + host.name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto input = folder / "input.wav";
    const auto hosted = folder / "host.wav";
    const auto reference = folder / "reference.wav";
    writeTestInput(input);

    const auto hostRun = runCommand("LV2_PATH=" + quoted(QUENVALE_LV2_PATH) + " " +
                                    host.command(host.settings, input, hosted) + " >&2");
    ASSERT_EQ(hostRun.exitCode, 0) << host.name << " failed";
    const auto renderRun = runCommand(renderCommand(input, reference, host.settings));
    ASSERT_EQ(renderRun.exitCode, 0) << "quenvale-render failed";

    const Audio dry = readWav(input);
    const Audio wet = readWav(hosted);
    const Audio expected = readWav(reference);
    EXPECT_EQ(wet.sampleRate, kSampleRate);
    EXPECT_EQ(wet.channels, 2);
    ASSERT_NE(wet.interleaved, dry.interleaved) << "the host passed the input through";
    expectIdenticalSamples(wet.interleaved, expected.interleaved, 2);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Hosts, Lv2Render,
                         testing::Values(HostCase{"lv2file", lv2fileCommand, kVariedSettings},
                                         HostCase{"lv2apply", lv2applyCommand, kVariedSettings},
                                         HostCase{"lv2apply_defaults", lv2applyCommand, {}},
                                         HostCase{"gstreamer", gstreamerCommand, kVariedSettings}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
