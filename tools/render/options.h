#pragma once

// The command line of quenvale-render.

#include "product/parameters.h"
#include "tools/analysis/response_plot.h"
#include "vst2/interface/aeffect.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenvale::render {

// The options that set the parameters are the product's (renderOption).
inline constexpr int kParameterCount = static_cast<int>(product::kParameterCount);

enum class SampleFormat { keepInput, pcm8, pcm16, pcm24, pcm32, float32, float64 };
enum class Precision { float32, float64 };

enum class Mode {
    help,
    version,
    listParameters,
    render,          // IN OUT, or IN -n
    demo,            // --demo OUT
    savePreset,      // only --save-preset, nothing rendered
    batch,           // IN... --out-dir DIR
    impulseResponse, // --impulse-response OUT
};

struct Options {
    Mode mode = Mode::help;
    std::string input;               // IN; "-" is standard input
    std::vector<std::string> inputs; // a batch's files
    std::string output;              // OUT, or the demo's file; "-" is standard output
    bool nullOutput = false;         // -n: no audio file, only the analysis or the plot
    std::string type;                // --type: OUT's container, where its name does not say it
    std::string outputFolder;        // --out-dir
    std::optional<int> jobs;         // --jobs; none: one per core
    std::string presetPath;
    std::string savePresetPath;
    std::optional<std::string> presetName; // --preset-name
    std::array<std::optional<float>, kParameterCount> parameters;
    std::optional<double> tailSeconds; // none: until the reverb has decayed
    Precision precision = Precision::float32;
    int32_t blockSize = 512;
    SampleFormat format = SampleFormat::keepInput;
    // --compression: 0 (largest files; the best quality of a lossy codec)
    // to 1 (smallest), for FLAC, Ogg, Opus and MP3; none: the codec's default
    std::optional<double> compression;
    bool dither = true;      // TPDF dither for 16-bit and smaller integer outputs
    bool progressBar = true; // off for the files of a batch
    bool force = false;
    bool quiet = false;
    std::optional<int> sampleRate; // --rate, for --impulse-response
    bool analyze = false;          // --analyze, or --json
    bool json = false;
    std::string plotPath;
    std::string reportPath; // the analysis into this file, not on stdout (a batch's)
    bool listParameters = false;
    analysis::PlotSize plotSize;
};

inline constexpr int32_t kLargestBlockSize = 65536;
inline constexpr double kLongestFixedTail = 3600.0;
// A program name as the VST 2.4 interface lets the plug-in keep it.
inline constexpr std::size_t kLongestPresetName = vst2::kVstMaxProgNameLen;
inline constexpr int kImpulseResponseDefaultRate = 48000;
inline constexpr int kLowestRate = 1000;
inline constexpr int kHighestRate = 768000;
inline constexpr int kMostJobs = 256;

// Throws RenderError(badOption) naming the option at fault.
Options parseOptions(int argc, const char* const* argv);

// The help, printed from the option table; the manual page and the bash
// completion are made from it.
std::string helpText();
std::string versionText();

} // namespace quenvale::render
