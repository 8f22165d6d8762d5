#include "sound_file.h"

#include "exit_status.h"
#include "output_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace quenvale::render {

namespace fs = std::filesystem;

namespace {

// Far above any real audio rate; a header claiming more is damaged, and its
// silence-watching tail would need absurd amounts of memory.
constexpr int kHighestSampleRate = 768000;

sf_count_t readInterleaved(SNDFILE* file, float* samples, sf_count_t frames) {
    return sf_readf_float(file, samples, frames);
}
sf_count_t readInterleaved(SNDFILE* file, double* samples, sf_count_t frames) {
    return sf_readf_double(file, samples, frames);
}
sf_count_t writeInterleaved(SNDFILE* file, const float* samples, sf_count_t frames) {
    return sf_writef_float(file, samples, frames);
}
sf_count_t writeInterleaved(SNDFILE* file, const double* samples, sf_count_t frames) {
    return sf_writef_double(file, samples, frames);
}

// Fails with inputUnreadable before libsndfile is asked, so that "not there"
// and "not audio" get different statuses.
void checkReadable(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        throw RenderError(ExitStatus::inputUnreadable, "cannot open " + path + ": no such file");
    }
    if (fs::is_directory(status)) {
        throw RenderError(ExitStatus::inputUnreadable, "cannot read " + path + ": it is a folder");
    }
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        throw RenderError(ExitStatus::inputUnreadable, "cannot open " + path);
    }
    std::fclose(probe);
}

struct Container {
    const char* extension;
    int format;
    bool codecFixed; // a lossy codec whose sample format cannot be chosen
};

constexpr std::array kContainers = {
    Container{"wav", SF_FORMAT_WAV, false},
    Container{"wave", SF_FORMAT_WAV, false},
    Container{"aif", SF_FORMAT_AIFF, false},
    Container{"aiff", SF_FORMAT_AIFF, false},
    Container{"aifc", SF_FORMAT_AIFF, false},
    Container{"flac", SF_FORMAT_FLAC, false},
    Container{"caf", SF_FORMAT_CAF, false},
    Container{"w64", SF_FORMAT_W64, false},
    Container{"rf64", SF_FORMAT_RF64, false},
    Container{"au", SF_FORMAT_AU, false},
    Container{"snd", SF_FORMAT_AU, false},
    Container{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
    Container{"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
    Container{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true},
    Container{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
};

const Container& containerFor(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Container& container : kContainers) {
        if (extension == container.extension) {
            return container;
        }
    }
    throw RenderError(ExitStatus::unsupportedFormat,
                      "cannot tell the file type of " + path +
                          " from its extension (use .wav, .aiff, .flac, .ogg, .opus, .caf, .w64, "
                          ".rf64, .au or .mp3)");
}

int requestedSubtype(SampleFormat requested) {
    switch (requested) {
    case SampleFormat::pcm16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::pcm24:
        return SF_FORMAT_PCM_24;
    case SampleFormat::pcm32:
        return SF_FORMAT_PCM_32;
    case SampleFormat::float32:
        return SF_FORMAT_FLOAT;
    case SampleFormat::float64:
        return SF_FORMAT_DOUBLE;
    case SampleFormat::keepInput:
        break;
    }
    return 0;
}

// A lossy input has no sample format of its own to keep: its decoder
// delivers floats.
int keptSubtype(int inputFormat) {
    const int subtype = inputFormat & SF_FORMAT_SUBMASK;
    switch (subtype) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return SF_FORMAT_FLOAT;
    default:
        return subtype;
    }
}

std::string formatName(int format, int command) {
    SF_FORMAT_INFO description = {};
    description.format = format;
    if (sf_command(nullptr, command, &description, sizeof description) != 0 || !description.name) {
        return "this";
    }
    return description.name;
}

bool holdsSamplesAsFloats(int format) {
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

} // namespace

SoundFileReader::SoundFileReader(const std::string& filePath) : path(filePath) {
    checkReadable(path);
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          path + " is not an audio file that can be read: " + sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.channels > 2) {
        sf_close(file);
        throw RenderError(ExitStatus::unsupportedFormat,
                          path + " has " + std::to_string(info.channels) +
                              " channels; the reverb takes mono or stereo input");
    }
    if (info.samplerate > kHighestSampleRate) {
        sf_close(file);
        throw RenderError(ExitStatus::unsupportedFormat,
                          path + " claims a sample rate of " + std::to_string(info.samplerate) +
                              " Hz, beyond the " + std::to_string(kHighestSampleRate) +
                              " Hz the renderer handles");
    }
}

SoundFileReader::~SoundFileReader() {
    sf_close(file);
}

int64_t SoundFileReader::length() const {
    return info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
}

int32_t SoundFileReader::read(float* left, float* right, int32_t frames) {
    return readFrames(left, right, frames, floatScratch);
}

int32_t SoundFileReader::read(double* left, double* right, int32_t frames) {
    return readFrames(left, right, frames, doubleScratch);
}

template <typename Sample>
int32_t SoundFileReader::readFrames(Sample* left, Sample* right, int32_t frames,
                                    std::vector<Sample>& scratch) {
    scratch.resize(static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
    const auto got = static_cast<int32_t>(readInterleaved(file, scratch.data(), frames));
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) {
        throw RenderError(ExitStatus::inputUnreadable,
                          "cannot read " + path + ": " + sf_strerror(file));
    }
    const int stride = info.channels;
    for (int32_t frame = 0; frame < got; ++frame) {
        const size_t first = static_cast<size_t>(frame) * static_cast<size_t>(stride);
        left[frame] = scratch[first];
        right[frame] = scratch[first + static_cast<size_t>(stride) - 1];
    }
    return got;
}

int outputFormatFor(const std::string& outputPath, int inputFormat, SampleFormat requested,
                    int sampleRate) {
    const Container& container = containerFor(outputPath);
    if (container.codecFixed && requested != SampleFormat::keepInput) {
        throw RenderError(
            ExitStatus::unsupportedFormat,
            "--format does not apply to " + outputPath + ": its codec (" +
                formatName(container.format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO) +
                ") has no choice of sample format");
    }
    int format = container.format;
    if (!container.codecFixed) {
        format |= requested == SampleFormat::keepInput ? keptSubtype(inputFormat)
                                                       : requestedSubtype(requested);
    }
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format;
    if (!sf_format_check(&info)) {
        const std::string samples =
            formatName(format & SF_FORMAT_SUBMASK, SFC_GET_FORMAT_INFO) + " samples";
        throw RenderError(
            ExitStatus::unsupportedFormat,
            outputPath + ": the " + formatName(format & SF_FORMAT_TYPEMASK, SFC_GET_FORMAT_INFO) +
                " format cannot hold " + samples + " at " + std::to_string(sampleRate) +
                " Hz (pick another sample format with --format)");
    }
    return format;
}

SoundFileWriter::SoundFileWriter(PendingFile& pending, std::string targetName, int format,
                                 int sampleRate)
    : name(std::move(targetName)), countsClipping(!holdsSamplesAsFloats(format)) {
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format;
    file = sf_open_fd(pending.descriptor(), SFM_WRITE, &info, SF_FALSE);
    // The file is open and empty, so a refusal here is libsndfile's verdict
    // on the format (an Opus file at 44.1 kHz, for one).
    if (!file) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          "cannot write " + name + " in this format: " + sf_strerror(nullptr));
    }
    // Integer formats saturate at full scale instead of wrapping round. The
    // peak chunk carries a time stamp, which would make every render differ.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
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

template <typename Sample>
void SoundFileWriter::writeFrames(const Sample* left, const Sample* right, int32_t frames,
                                  std::vector<Sample>& scratch) {
    scratch.resize(static_cast<size_t>(frames) * 2);
    for (int32_t frame = 0; frame < frames; ++frame) {
        scratch[2 * static_cast<size_t>(frame)] = left[frame];
        scratch[2 * static_cast<size_t>(frame) + 1] = right[frame];
    }
    if (countsClipping) {
        clipped += std::count_if(scratch.begin(), scratch.end(),
                                 [](Sample value) { return !(std::fabs(value) <= Sample(1)); });
    }
    if (writeInterleaved(file, scratch.data(), frames) != frames) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + sf_strerror(file));
    }
}

void SoundFileWriter::finish() {
    const int error = sf_close(file);
    file = nullptr;
    if (error != 0) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + sf_error_number(error));
    }
}

} // namespace quenvale::render
