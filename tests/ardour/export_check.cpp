// Judges what Ardour exported with Quenvale on its track.
//
//   ardour_export_check INPUT WET BYPASS REFERENCE TOLERANCE
//
// INPUT is the file on the track, WET and BYPASS are Ardour's exports with
// the plug-in active and deactivated, REFERENCE is quenvale-render's output
// for the same file and settings. Checks, each with one line of findings:
//  - the exports are 32-bit float WAV files of the input's rate, channels and
//    length;
//  - the bypassed export equals the input sample for sample, bit for bit;
//  - the wet export is reverberated: it carries energy where the input is
//    silent;
//  - the wet export matches the reference, sample-aligned, to within TOLERANCE
//    on every sample (the reference may run longer; its tail is not compared).
// Exits 0 when every check holds, 1 when one fails, 2 when a file cannot be
// read or the arguments are wrong.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Audio {
    std::string path;
    int format = 0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

std::optional<Audio> readAudio(const char* path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
        return std::nullopt;
    }
    Audio audio{path, info.format, info.samplerate, info.channels, {}};
    audio.samples.resize(static_cast<std::size_t>(info.frames) *
                         static_cast<std::size_t>(info.channels));
    const sf_count_t read = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    if (read != info.frames) {
        std::fprintf(stderr, "cannot read all %lld frames of %s\n",
                     static_cast<long long>(info.frames), path);
        return std::nullopt;
    }
    return audio;
}

// Float samples are read unscaled, so every value compared is the stored one.
bool isFloatWav(const Audio& audio) {
    return (audio.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
           (audio.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
}

bool checkExportFormat(const Audio& exported, const Audio& input) {
    const bool ok = isFloatWav(exported) && exported.sampleRate == input.sampleRate &&
                    exported.channels == input.channels && exported.frames() == input.frames();
    std::printf("format of %s: %s, %d Hz, %d channels, %zu frames%s\n", exported.path.c_str(),
                isFloatWav(exported) ? "32-bit float WAV" : "NOT 32-bit float WAV",
                exported.sampleRate, exported.channels, exported.frames(),
                ok ? "" : "  <- the input has another rate, channel count or length");
    return ok;
}

bool checkBypassEqualsInput(const Audio& bypass, const Audio& input) {
    for (std::size_t k = 0; k < input.samples.size(); ++k) {
        if (bypass.samples[k] != input.samples[k]) {
            const auto channels = static_cast<std::size_t>(input.channels);
            std::printf("bypass: DIFFERS from the input at frame %zu channel %zu: %.9g instead of "
                        "%.9g\n",
                        k / channels, k % channels, bypass.samples[k], input.samples[k]);
            return false;
        }
    }
    std::printf("bypass: all %zu frames equal the input exactly\n", input.frames());
    return true;
}

double rootMeanSquare(double sumOfSquares, std::size_t count) {
    return count == 0 ? 0.0 : std::sqrt(sumOfSquares / static_cast<double>(count));
}

// Reverberation leaves energy where the input is exactly silent on both
// channels; demand at least a hundredth of the input's own level there.
bool checkReverberated(const Audio& wet, const Audio& input) {
    const auto channels = static_cast<std::size_t>(input.channels);
    double silentEnergy = 0.0;
    double soundingEnergy = 0.0;
    std::size_t silentSamples = 0;
    for (std::size_t frame = 0; frame < input.frames(); ++frame) {
        bool silent = true;
        double inputEnergy = 0.0;
        double wetEnergy = 0.0;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const double in = input.samples[frame * channels + channel];
            const double out = wet.samples[frame * channels + channel];
            silent = silent && in == 0.0;
            inputEnergy += in * in;
            wetEnergy += out * out;
        }
        if (silent) {
            silentEnergy += wetEnergy;
            silentSamples += channels;
        } else {
            soundingEnergy += inputEnergy;
        }
    }
    const double silentLevel = rootMeanSquare(silentEnergy, silentSamples);
    const double inputLevel = rootMeanSquare(soundingEnergy, input.samples.size() - silentSamples);
    const bool ok = silentSamples > 0 && silentLevel > 0.01 * inputLevel;
    std::printf("reverberation: RMS %.3g over the %zu frames where the input is silent (input RMS "
                "%.3g where it sounds)%s\n",
                silentLevel, silentSamples / channels, inputLevel,
                ok ? "" : "  <- no reverberation");
    return ok;
}

bool checkMatchesReference(const Audio& wet, const Audio& reference, double tolerance) {
    if (reference.sampleRate != wet.sampleRate || reference.channels != wet.channels ||
        reference.frames() < wet.frames()) {
        std::printf("reference %s: %d Hz, %d channels, %zu frames does not cover the export\n",
                    reference.path.c_str(), reference.sampleRate, reference.channels,
                    reference.frames());
        return false;
    }
    double largest = 0.0;
    double energy = 0.0;
    std::size_t largestAt = 0;
    for (std::size_t k = 0; k < wet.samples.size(); ++k) {
        const double difference =
            std::fabs(static_cast<double>(wet.samples[k]) - reference.samples[k]);
        energy += difference * difference;
        if (!(difference <= largest)) { // also catches a NaN
            largest = difference;
            largestAt = k;
        }
    }
    const auto channels = static_cast<std::size_t>(wet.channels);
    const bool ok = largest <= tolerance;
    std::printf("difference to quenvale-render: largest %.3g (frame %zu, channel %zu), RMS %.3g, "
                "tolerance %.3g%s\n",
                largest, largestAt / channels, largestAt % channels,
                rootMeanSquare(energy, wet.samples.size()), tolerance,
                ok ? "" : "  <- beyond the tolerance");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s INPUT WET BYPASS REFERENCE TOLERANCE\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const double tolerance = std::strtod(argv[5], &end);
    if (end == argv[5] || *end != '\0' || !(tolerance >= 0.0)) {
        std::fprintf(stderr, "not a tolerance: %s\n", argv[5]);
        return 2;
    }
    const auto input = readAudio(argv[1]);
    const auto wet = readAudio(argv[2]);
    const auto bypass = readAudio(argv[3]);
    const auto reference = readAudio(argv[4]);
    if (!input || !wet || !bypass || !reference) {
        return 2;
    }
    const bool wetUsable = checkExportFormat(*wet, *input);
    const bool bypassUsable = checkExportFormat(*bypass, *input);
    bool ok = wetUsable && bypassUsable;
    if (bypassUsable) {
        ok = checkBypassEqualsInput(*bypass, *input) && ok;
    }
    if (wetUsable) {
        ok = checkReverberated(*wet, *input) && ok;
        ok = checkMatchesReference(*wet, *reference, tolerance) && ok;
    }
    return ok ? 0 : 1;
}
