#include "sound_file_writer.h"

#include "exit_status.h"
#include "output_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quenvale::render {

namespace {

sf_count_t writeInterleaved(SNDFILE* file, const float* samples, sf_count_t frames) {
    return sf_writef_float(file, samples, frames);
}
sf_count_t writeInterleaved(SNDFILE* file, const double* samples, sf_count_t frames) {
    return sf_writef_double(file, samples, frames);
}

} // namespace

bool dithersByDefault(int format) {
    const int bits = integerBits(format);
    return bits > 0 && bits <= 16;
}

double SoundFileWriter::Quantizer::triangular() {
    // Two uniform draws in [0, 1) from splitmix64; their difference has the
    // triangular density on (-1, 1).
    auto uniform = [this] {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    };
    const double first = uniform();
    return first - uniform();
}

SoundFileWriter::Quantizer::Quantizer(int bits, Dither dither)
    : bitCount(bits), dithers(dither == Dither::tpdf), steps(std::ldexp(1.0, bits - 1)) {}

int32_t SoundFileWriter::Quantizer::convert(double value) {
    if (std::isnan(value)) {
        ++clippedCount;
        return 0;
    }
    double level = value * steps;
    if (dithers) {
        level += triangular();
    }
    // Round to the nearest step (the current rounding mode, to nearest even
    // at a tie), then saturate.
    double rounded = std::nearbyint(level);
    if (rounded > steps - 1.0 || rounded < -steps) {
        ++clippedCount;
        rounded = std::clamp(rounded, -steps, steps - 1.0);
    }
    // libsndfile's integer interface takes every format at 32-bit scale.
    return static_cast<int32_t>(static_cast<int64_t>(rounded) * (int64_t{1} << (32 - bitCount)));
}

SoundFileWriter::SoundFileWriter(PendingFile& pending, const OutputFormat& format, int sampleRate,
                                 Dither dither)
    : name(pending.name()), descriptor{pending.descriptor()},
      bytesPerFrame(bytesPerStereoFrame(format.format)), largestDataBytes(format.largestDataBytes),
      quantizer(integerBits(format.format), dither) {
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format.format;
    const OpenedSoundFile opened = openInTurn(
        [&] { return sf_open_virtual(descriptorCalls(), SFM_WRITE, &info, &descriptor); });
    file = opened.file;
    if (!file) {
        const std::string reason =
            descriptor.error != 0 ? std::strerror(descriptor.error) : opened.failure;
        throw RenderError(descriptor.error != 0 ? ExitStatus::outputFailed
                                                : ExitStatus::unsupportedFormat,
                          "cannot write " + name + ": " + reason);
    }
    // The peak chunk carries a time stamp, which would make every render differ.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (format.plainWavWhenSmall) {
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    if (format.compressionLevel) {
        double level = *format.compressionLevel;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
}

void SoundFileWriter::tag(const Metadata& metadata) {
    for (const auto& [type, text] : metadata) {
        // A field the container has no place for is refused; it is left out.
        sf_set_string(file, type, text.c_str());
    }
}

SoundFileWriter::~SoundFileWriter() {
    if (file) {
        sf_close(file);
    }
}

void SoundFileWriter::write(const float* left, const float* right, int32_t frames) {
    writeFrames(left, right, frames, floatScratch);
}

void SoundFileWriter::write(const double* left, const double* right, int32_t frames) {
    writeFrames(left, right, frames, doubleScratch);
}

void SoundFileWriter::checkWritten(sf_count_t written, int32_t frames) {
    if (descriptor.error != 0) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + std::strerror(descriptor.error));
    }
    if (written != frames) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + sf_strerror(file));
    }
}

template <typename Sample>
void SoundFileWriter::writeFrames(const Sample* left, const Sample* right, int32_t frames,
                                  std::vector<Sample>& scratch) {
    dataBytes += bytesPerFrame * frames;
    if (largestDataBytes > 0 && dataBytes > largestDataBytes) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          name + " has reached the 4 GiB its format can hold (use .caf, .w64 "
                                 "or .rf64, or a shorter --tail)");
    }
    sf_count_t written = 0;
    if (quantizer.bits() > 0) {
        integerScratch.resize(static_cast<size_t>(frames) * 2);
        for (int32_t frame = 0; frame < frames; ++frame) {
            const size_t at = 2 * static_cast<size_t>(frame);
            integerScratch[at] = quantizer.convert(left[frame]);
            integerScratch[at + 1] = quantizer.convert(right[frame]);
        }
        written = sf_writef_int(file, integerScratch.data(), frames);
    } else {
        scratch.resize(static_cast<size_t>(frames) * 2);
        for (int32_t frame = 0; frame < frames; ++frame) {
            const size_t at = 2 * static_cast<size_t>(frame);
            scratch[at] = left[frame];
            scratch[at + 1] = right[frame];
        }
        written = writeInterleaved(file, scratch.data(), frames);
    }
    checkWritten(written, frames);
}

void SoundFileWriter::finish() {
    const int error = sf_close(file);
    file = nullptr;
    if (descriptor.error != 0) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + std::strerror(descriptor.error));
    }
    if (error != 0) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + sf_error_number(error));
    }
}

} // namespace quenvale::render
