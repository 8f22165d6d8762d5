// Judges what Ardour bounced with Quenvale on its track.
//
//   ardour_bounce_check INPUT REFERENCE TOLERANCE WET_FILE... BYPASS_FILE...
//
// INPUT is the file on the track, REFERENCE is quenvale-render's output for
// the same file and settings. WET and BYPASS are Ardour's bounces of the track
// with the plug-in active and deactivated: one mono file per channel of the
// input, as Ardour writes its sources. Checks, each with one line of findings:
//  - the bounces are 32-bit float WAV files of the input's rate, channels and
//    length;
//  - the bypassed bounce equals the input sample for sample, bit for bit;
//  - the wet bounce is reverberated: it carries energy where the input is
//    silent;
//  - the wet bounce matches the reference, sample-aligned, to within TOLERANCE
//    on every sample (the reference may run longer; its tail is not compared).
// Exits 0 when every check holds, 1 when one fails, 2 when a file cannot be
// read or the arguments are wrong.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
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

// A take as Ardour keeps it, one mono file per channel, read into one
// interleaved signal; the files must agree on format, rate and length.
std::optional<Audio> readTake(char** paths, int channels) {
    Audio take{paths[0], 0, 0, channels, {}};
    std::vector<Audio> files;
    for (int channel = 0; channel < channels; ++channel) {
        auto file = readAudio(paths[channel]);
        if (!file) {
            return std::nullopt;
        }
        if (channel > 0) {
            take.path += ", " + file->path;
        }
        if (file->channels != 1 || (channel > 0 && (file->format != files[0].format ||
                                                    file->sampleRate != files[0].sampleRate ||
                                                    file->frames() != files[0].frames()))) {
            std::fprintf(stderr, "%s is not a mono file like the take's first one\n",
                         file->path.c_str());
            return std::nullopt;
        }
        files.push_back(std::move(*file));
    }
    take.format = files[0].format;
    take.sampleRate = files[0].sampleRate;
    const std::size_t frames = files[0].frames();
    take.samples.resize(frames * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::size_t channel = 0; channel < files.size(); ++channel) {
            take.samples[frame * files.size() + channel] = files[channel].samples[frame];
        }
    }
    return take;
}

// Float samples are read unscaled, so every value compared is the stored one.
bool isFloatWav(const Audio& audio) {
    return (audio.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
           (audio.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
}

bool checkBounceFormat(const Audio& bounce, const Audio& input) {
    const bool ok = isFloatWav(bounce) && bounce.sampleRate == input.sampleRate &&
                    bounce.channels == input.channels && bounce.frames() == input.frames();
    std::printf("format of %s: %s, %d Hz, %d channels, %zu frames%s\n", bounce.path.c_str(),
                isFloatWav(bounce) ? "32-bit float WAV" : "NOT 32-bit float WAV", bounce.sampleRate,
                bounce.channels, bounce.frames(),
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
        std::printf("reference %s: %d Hz, %d channels, %zu frames does not cover the bounce\n",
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
    const char* const usage = "usage: %s INPUT REFERENCE TOLERANCE WET_FILE... BYPASS_FILE...\n";
    if (argc < 4) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    char* end = nullptr;
    const double tolerance = std::strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0' || !(tolerance >= 0.0)) {
        std::fprintf(stderr, "not a tolerance: %s\n", argv[3]);
        return 2;
    }
    const auto input = readAudio(argv[1]);
    const auto reference = readAudio(argv[2]);
    if (!input || !reference) {
        return 2;
    }
    const int channels = input->channels;
    if (argc != 4 + 2 * channels) {
        std::fprintf(stderr, "the input has %d channels: give %d wet and %d bypassed files\n",
                     channels, channels, channels);
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    const auto wet = readTake(argv + 4, channels);
    const auto bypass = readTake(argv + 4 + channels, channels);
    if (!wet || !bypass) {
        return 2;
    }
    const bool wetUsable = checkBounceFormat(*wet, *input);
    const bool bypassUsable = checkBounceFormat(*bypass, *input);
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
