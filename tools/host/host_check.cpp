// quenvale-host-check: loads a build of the plug-in in any of its formats
// (the VST 2.4 module, the VST3 bundle, ...) the way a host does, checks the
// identity it reports and renders a short fixed signal through both
// precisions. The same program is built for every platform the plug-in is
// built for, so one platform's render can be compared with another's (a
// Windows build under wine with the Linux build, for instance), and one
// format's with another's:
//
//   quenvale-host-check PLUGIN                           checks only
//   quenvale-host-check PLUGIN --write-reference FILE    and saves the render
//   quenvale-host-check PLUGIN --compare-reference FILE  and compares with one
//
// What is compared, and why. The plug-in draws its dither seeds from the C
// runtime's rand(), whose sequence differs between runtimes (glibc, msvcrt),
// so two platforms dither differently. The seeds reach the signal in two
// places only: the dither of the float path, and the denormal guard, which
// replaces input samples smaller than 1.18e-23 by values derived from them.
// The test signal has no sample that small, so the double path, which is
// undithered, does not depend on the seeds at all and must agree with the
// reference bit for bit. The float path of the same run must then lie within
// two float ulps of the double path: the dither adds at most 0.914 ulp and
// the final rounding at most one more. A format with a float path only (LV2)
// has its float path held within those two ulps of the reference instead.

#include "product/identity.h"
#include "product/parameters.h"
#include "tools/host/plugin_format.h"
#include "tools/host/plugin_host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using quenvale::host::HostedPlugin;
using quenvale::host::PluginInstance;
using quenvale::host::PluginLibrary;
using quenvale::host::PluginModule;
using quenvale::host::Precision;

constexpr float kSampleRate = 48000.0f;
constexpr int kFrames = 24000;
constexpr int kBlock = 300;
// Regen, Derez, Filter, EarlyRF, Position, Dry/Wet. After the first set, each
// holds knob values at which the set-up's pow, evaluated with a C library
// other than glibc (mingw-w64's, for one), misses glibc's by an ulp at this
// sample rate: cubes for the Regen, fractional clocks for the Derez and Filter.
constexpr int kSettingSets = 3;
constexpr float kSettings[kSettingSets][quenvale::product::kParameterCount] = {
    {0.8f, 0.3f, 0.6f, 0.9f, 0.2f, 0.7f},
    {0.04f, 0.831f, 0.768f, 0.9f, 0.2f, 0.7f},
    {0.123f, 0.554f, 0.872f, 0.5f, 0.6f, 1.0f},
};

class Checks {
public:
    void expect(bool passed, const std::string& what, const std::string& detail = "") {
        if (passed) {
            ++passedCount;
            std::printf("ok: %s\n", what.c_str());
        } else {
            ++failedCount;
            std::printf("FAILED: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ",
                        detail.c_str());
        }
    }
    void expectEqual(const std::string& actual, const std::string& expected,
                     const std::string& what) {
        expect(actual == expected, what, "\"" + actual + "\" instead of \"" + expected + "\"");
    }
    void expectEqual(long long actual, long long expected, const std::string& what) {
        expect(actual == expected, what,
               std::to_string(actual) + " instead of " + std::to_string(expected));
    }
    bool allPassed() const { return failedCount == 0; }
    void printSummary() const {
        std::printf("host-check: %d passed, %d failed\n", passedCount, failedCount);
    }

private:
    int passedCount = 0;
    int failedCount = 0;
};

// What the VST 2.4 record and dispatcher tell of the plug-in.
void checkVst2Identity(const PluginInstance& plugin, Checks& checks) {
    const vst2::AEffect& record = plugin.record();
    checks.expectEqual(record.uniqueID, quenvale::product::kVst2UniqueId, "unique ID 'quen'");
    const vst2::VstInt32 bothPrecisions =
        vst2::effFlagsCanReplacing | vst2::effFlagsCanDoubleReplacing;
    checks.expect((record.flags & bothPrecisions) == bothPrecisions, "both process calls offered");
    checks.expectEqual(plugin.text(vst2::effGetEffectName), quenvale::product::kName,
                       "effect name");
    checks.expectEqual(plugin.text(vst2::effGetVendorString), quenvale::product::kVendor, "vendor");
    checks.expectEqual(plugin.text(vst2::effGetProductString), quenvale::product::kVendorAndName,
                       "product");
    checks.expectEqual(plugin.dispatch(vst2::effGetVendorVersion), 1000, "vendor version");
    checks.expectEqual(plugin.dispatch(vst2::effGetVstVersion), vst2::kVstVersion, "VST version");
    checks.expectEqual(plugin.dispatch(vst2::effGetPlugCategory), vst2::kPlugCategEffect,
                       "category effect");
    char stereo[] = "x2in2out";
    checks.expectEqual(plugin.dispatch(vst2::effCanDo, 0, 0, stereo), 1, "can do x2in2out");
}

// What every format tells: channels and parameters. VST 2.4 shows the short
// names it is limited to, the other formats the whole words.
void checkIdentity(const HostedPlugin& plugin, bool shortNames, bool doubles, Checks& checks) {
    checks.expectEqual(plugin.inputCount(), 2, "two inputs");
    checks.expectEqual(plugin.outputCount(), 2, "two outputs");
    checks.expect(plugin.canProcessDouble() == doubles,
                  doubles ? "both precisions offered" : "the float path alone offered");
    checks.expectEqual(static_cast<long long>(plugin.parameterCount()),
                       static_cast<long long>(quenvale::product::kParameterCount),
                       "parameter count");
    for (size_t index = 0;
         index < plugin.parameterCount() && index < quenvale::product::kParameterCount; ++index) {
        const auto& parameter = quenvale::product::kParameters[index];
        checks.expectEqual(plugin.parameterName(index),
                           shortNames ? parameter.vst2Name : parameter.name,
                           "name of parameter " + std::to_string(index));
    }
}

// Planar stereo, left then right: a noise burst decaying into a faint noise
// floor. Integer noise and an envelope made by repeated multiplication give
// the same values on every platform (no libm involved), and every sample is
// at least 2^-20 in magnitude, far above the denormal guard's threshold.
template <typename Sample> std::vector<Sample> testSignal() {
    std::vector<Sample> signal(2 * kFrames);
    uint32_t state = 20240611u;
    double envelope = 0.8;
    const double floorMagnitude = std::ldexp(1.0, -20);
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int channel = 0; channel < 2; ++channel) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
            double value = static_cast<double>(static_cast<float>(noise * envelope));
            if (std::fabs(value) < floorMagnitude) {
                value = value < 0.0 ? -floorMagnitude : floorMagnitude;
            }
            signal[static_cast<size_t>(channel) * kFrames + static_cast<size_t>(frame)] =
                static_cast<Sample>(value);
        }
        envelope = envelope > 1e-4 ? envelope * 0.9995 : envelope;
    }
    return signal;
}

// One fresh instance renders the test signal in blocks of kBlock frames.
template <typename Sample>
std::vector<Sample> render(const PluginLibrary& library,
                           const float (&settings)[quenvale::product::kParameterCount],
                           Checks& checks) {
    std::string error;
    const auto plugin = library.instantiate(error);
    checks.expect(plugin != nullptr, "instance created", error);
    if (!plugin) {
        return {};
    }
    plugin->start(kSampleRate, kBlock,
                  sizeof(Sample) == sizeof(float) ? Precision::float32 : Precision::float64);
    for (size_t index = 0; index < quenvale::product::kParameterCount; ++index) {
        plugin->setParameter(index, settings[index]);
    }
    std::vector<Sample> input = testSignal<Sample>();
    std::vector<Sample> output(input.size());
    for (int start = 0; start < kFrames; start += kBlock) {
        const Sample* in[2] = {input.data() + start, input.data() + kFrames + start};
        Sample* out[2] = {output.data() + start, output.data() + kFrames + start};
        plugin->process(in, out, std::min(kBlock, kFrames - start));
    }
    plugin->stop();
    return output;
}

double floatUlp(double value) {
    int exponent = 0;
    std::frexp(static_cast<double>(static_cast<float>(value)), &exponent);
    return std::ldexp(1.0, exponent - 24);
}

void checkDitherBound(const std::vector<float>& dithered, const std::vector<double>& exact,
                      Checks& checks) {
    size_t worst = 0;
    double worstUlps = 0.0;
    for (size_t i = 0; i < exact.size(); ++i) {
        const double ulps =
            std::fabs(static_cast<double>(dithered[i]) - exact[i]) / floatUlp(exact[i]);
        if (ulps > worstUlps) {
            worstUlps = ulps;
            worst = i;
        }
    }
    checks.expect(worstUlps <= 2.0,
                  "float path within 2 ulps of the double path (at most " +
                      std::to_string(worstUlps) + ")",
                  "sample " + std::to_string(worst));
}

void checkSignalPresent(const std::vector<double>& output, Checks& checks) {
    const std::vector<double> input = testSignal<double>();
    // The last frame of the left channel, long after the burst: the tail.
    const double tail = output[kFrames - 1];
    checks.expect(output != input && std::fabs(tail) > 1e-4, "reverberation rendered",
                  "last left sample " + std::to_string(tail));
}

bool writeReference(const std::string& path, const std::vector<double>& samples) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(double)));
    return static_cast<bool>(file);
}

bool readReference(const std::string& path, std::vector<double>& samples) {
    std::ifstream file(path, std::ios::binary);
    samples.assign(static_cast<size_t>(kSettingSets) * 2 * kFrames, 0.0);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(double)));
    return file && file.peek() == std::ifstream::traits_type::eof();
}

void compareWithReference(const std::vector<double>& output, const std::vector<double>& reference,
                          Checks& checks) {
    size_t differing = 0;
    size_t last = 0;
    for (size_t i = 0; i < output.size(); ++i) {
        if (std::memcmp(&output[i], &reference[i], sizeof(double)) != 0) {
            ++differing;
            last = i;
        }
    }
    checks.expect(differing == 0, "double path equals the reference bit for bit",
                  std::to_string(differing) + " samples differ, the last at sample " +
                      std::to_string(last));
}

// A float-only format: each setting's render holds reverberation and, given
// a reference, lies within the dither's bound of its double render.
void checkFloatPathOnly(const PluginLibrary& library, const std::vector<double>* reference,
                        Checks& checks) {
    for (size_t set = 0; set < kSettingSets; ++set) {
        const auto dithered = render<float>(library, kSettings[set], checks);
        if (dithered.empty()) {
            return;
        }
        checkSignalPresent(std::vector<double>(dithered.begin(), dithered.end()), checks);
        if (reference != nullptr) {
            const auto part = reference->begin() + static_cast<long>(set * dithered.size());
            checkDitherBound(dithered,
                             std::vector<double>(part, part + static_cast<long>(dithered.size())),
                             checks);
        }
    }
}

constexpr const char* kUsage =
    "usage: quenvale-host-check PLUGIN [--write-reference FILE | --compare-reference FILE]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// --help: what the program does, on stdout.
int help() {
    std::fputs(kUsage, stdout);
    std::fputs("\nLoads a Quenvale plug-in of any format (a VST 2.4 library, a VST3 bundle or\n"
               "module, a CLAP file, an LV2 bundle) as a host does and renders a set of\n"
               "settings through it, checking what a host relies on. --write-reference\n"
               "keeps the renders in FILE (never replacing one); --compare-reference holds\n"
               "them against such a file, written from another build.\n",
               stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        return help();
    }
    if (argc != 2 && argc != 4) {
        return usage();
    }
    const std::string mode = argc == 4 ? argv[2] : "";
    if (argc == 4 && mode != "--write-reference" && mode != "--compare-reference") {
        return usage();
    }
    if (mode == "--write-reference" && std::filesystem::exists(argv[3])) {
        std::fprintf(stderr, "quenvale-host-check: %s exists already; not overwritten\n", argv[3]);
        return 1;
    }
    std::vector<double> reference;
    if (mode == "--compare-reference" && !readReference(argv[3], reference)) {
        std::fprintf(stderr,
                     "quenvale-host-check: %s is not a reference render of %d settings, %d "
                     "frames each\n",
                     argv[3], kSettingSets, kFrames);
        return 1;
    }
    std::string error;
    const auto library = quenvale::host::loadPlugin(argv[1], error);
    if (!library) {
        std::fprintf(stderr, "quenvale-host-check: %s\n", error.c_str());
        return 1;
    }
    const std::string format = quenvale::host::formatOf(argv[1])->name();
    const bool vst2 = format == "VST2";
    // LV2 has 32-bit samples only.
    const bool doubles = format != "LV2";
    if (!doubles && mode == "--write-reference") {
        std::fprintf(stderr,
                     "quenvale-host-check: %s has no 64-bit path to write a reference from\n",
                     argv[1]);
        return 1;
    }

    Checks checks;
    {
        const auto plugin = library->instantiate(error);
        checks.expect(plugin != nullptr, "the plug-in is created", error);
        if (plugin) {
            checkIdentity(*plugin, vst2, doubles, checks);
        }
    }
    if (vst2) {
        const auto module = PluginModule::load(argv[1], error);
        vst2::AEffect* effect = module ? module->instantiate() : nullptr;
        checks.expect(effect != nullptr, "entry returns a VST 2.4 record");
        if (effect) {
            checkVst2Identity(PluginInstance(effect), checks);
        }
    }
    if (!doubles) {
        checkFloatPathOnly(*library, mode == "--compare-reference" ? &reference : nullptr, checks);
        checks.printSummary();
        return checks.allPassed() ? 0 : 1;
    }
    // The double renders of all settings, one after the other.
    std::vector<double> exact;
    bool rendered = true;
    for (const auto& settings : kSettings) {
        const auto exactPart = render<double>(*library, settings, checks);
        const auto ditheredPart = render<float>(*library, settings, checks);
        if (exactPart.empty() || ditheredPart.empty()) {
            rendered = false;
            break;
        }
        checkSignalPresent(exactPart, checks);
        checkDitherBound(ditheredPart, exactPart, checks);
        exact.insert(exact.end(), exactPart.begin(), exactPart.end());
    }
    if (rendered) {
        if (mode == "--compare-reference") {
            compareWithReference(exact, reference, checks);
        }
        if (mode == "--write-reference" && !writeReference(argv[3], exact)) {
            std::fprintf(stderr, "quenvale-host-check: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    checks.printSummary();
    return checks.allPassed() ? 0 : 1;
}
