#include "sound_file_writer.h"

#include "exit_status.h"
#include "output_file.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace quenvale::render {

namespace {

sf_count_t writeInterleaved(SNDFILE* file, const float* samples, sf_count_t frames) {
    return sf_writef_float(file, samples, frames);
}
sf_count_t writeInterleaved(SNDFILE* file, const double* samples, sf_count_t frames) {
    return sf_writef_double(file, samples, frames);
}

uint32_t littleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

void putLittleEndian(uint8_t* bytes, uint32_t value, int count) {
    for (int index = 0; index < count; ++index) {
        bytes[index] = static_cast<uint8_t>(value >> (8 * index));
    }
}

constexpr uint16_t kIeeeFloatTag = 3;
constexpr uint16_t kExtensibleTag = 0xFFFE;
constexpr size_t kChunkHeader = 8;
constexpr size_t kPlainFormatBytes = 16;
constexpr size_t kFloatFormatBytes = 18; // with its extension size, 0
constexpr size_t kExtensibleFormatBytes = 40;

struct Chunk {
    size_t offset; // of its header
    std::string id;
    size_t size; // of its data
    size_t end() const { return offset + kChunkHeader + size + (size & 1); }
};

// The chunks of a RIFF WAVE file's header, up to and with its data chunk;
// none when the bytes are not that.
std::vector<Chunk> headerChunks(const std::vector<uint8_t>& header) {
    std::vector<Chunk> chunks;
    if (header.size() < 12 || std::memcmp(header.data(), "RIFF", 4) != 0 ||
        std::memcmp(header.data() + 8, "WAVE", 4) != 0) {
        return chunks;
    }
    for (size_t at = 12; at + kChunkHeader <= header.size();) {
        const Chunk chunk{at, std::string(reinterpret_cast<const char*>(&header[at]), 4),
                          littleEndian32(&header[at + 4])};
        chunks.push_back(chunk);
        if (chunk.id == "data") {
            return chunks;
        }
        at = chunk.end();
    }
    return {};
}

// libsndfile gives float samples in a WAV a bare 16-byte format chunk (and
// the 40-byte extensible one to an RF64 that stayed small enough to be a
// WAV); readers such as sox expect a format other than integer PCM to carry
// its extension size, as WAVEFORMATEX has it: an 18-byte chunk with an
// extension of 0 bytes, and the fact chunk after it. The chunks before the
// audio are rewritten so in the same bytes, the padding chunk before the
// audio taking up the difference; a header without room is left as it is.
void giveFloatFormatItsExtension(int fd) {
    std::vector<uint8_t> header(65536);
    const ssize_t got = pread(fd, header.data(), header.size(), 0);
    header.resize(got > 0 ? static_cast<size_t>(got) : 0);
    const std::vector<Chunk> chunks = headerChunks(header);
    if (chunks.size() < 2 || chunks.front().id != "fmt " || chunks.back().id != "data") {
        return;
    }
    const Chunk& format = chunks.front();
    const uint8_t* fields = &header[format.offset + kChunkHeader];
    const uint32_t tag = fields[0] | fields[1] << 8;
    const bool plainFloat = tag == kIeeeFloatTag && format.size == kPlainFormatBytes;
    const bool extensibleFloat = tag == kExtensibleTag && format.size == kExtensibleFormatBytes &&
                                 fields[24] == kIeeeFloatTag && fields[25] == 0;
    if (!plainFloat && !extensibleFloat) {
        return;
    }
    std::vector<uint8_t> rewritten = {'f', 'm', 't', ' '};
    rewritten.resize(kChunkHeader + kFloatFormatBytes, 0);
    putLittleEndian(&rewritten[4], kFloatFormatBytes, 4);
    std::copy_n(fields, kPlainFormatBytes, &rewritten[kChunkHeader]);
    putLittleEndian(&rewritten[kChunkHeader], kIeeeFloatTag, 2);
    for (size_t index = 1; index + 1 < chunks.size(); ++index) {
        if (chunks[index].id != "PAD " && chunks[index].id != "JUNK") {
            const auto from = header.begin() + static_cast<std::ptrdiff_t>(chunks[index].offset);
            rewritten.insert(
                rewritten.end(), from,
                from + static_cast<std::ptrdiff_t>(chunks[index].end() - chunks[index].offset));
        }
    }
    const size_t room = chunks.back().offset - format.offset;
    if (rewritten.size() > room ||
        (room - rewritten.size() != 0 && room - rewritten.size() < kChunkHeader)) {
        return;
    }
    if (const size_t filler = room - rewritten.size(); filler > 0) {
        const size_t start = rewritten.size();
        rewritten.resize(room, 0);
        std::memcpy(&rewritten[start], "PAD ", 4);
        putLittleEndian(&rewritten[start + 4], static_cast<uint32_t>(filler - kChunkHeader), 4);
    }
    // A failure here leaves the header libsndfile wrote, which readers take.
    const ssize_t written =
        pwrite(fd, rewritten.data(), rewritten.size(), static_cast<off_t>(format.offset));
    static_cast<void>(written);
}

bool isFloatWav(const OutputFormat& format) {
    const int type = format.format & SF_FORMAT_TYPEMASK;
    const int subtype = format.format & SF_FORMAT_SUBMASK;
    return (type == SF_FORMAT_WAV || (type == SF_FORMAT_RF64 && format.plainWavWhenSmall)) &&
           (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE);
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
      quantizer(integerBits(format.format), dither), floatWav(isFloatWav(format)) {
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
    if (floatWav) {
        giveFloatFormatItsExtension(descriptor.fd);
    }
}

} // namespace quenvale::render
