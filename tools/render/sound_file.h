#pragma once

// Audio files through libsndfile: the input (mono or stereo, any format
// libsndfile reads), the output (stereo, container from the file name) and
// the choice of the output's format.

#include "options.h"
#include "stereo_stream.h"

#include <sndfile.h>

#include <string>
#include <vector>

namespace quenvale::render {

class PendingFile;

class SoundFileReader final : public StereoSource {
public:
    // Throws RenderError(inputUnreadable) for a missing or unreadable file and
    // (unsupportedFormat) for one that is not audio or has more than two
    // channels.
    explicit SoundFileReader(const std::string& path);
    ~SoundFileReader() override;
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int sampleRate() const { return info.samplerate; }
    int format() const { return info.format; }
    int64_t length() const override;

    // A mono file feeds the same samples to both channels.
    int32_t read(float* left, float* right, int32_t frames) override;
    int32_t read(double* left, double* right, int32_t frames) override;

private:
    template <typename Sample>
    int32_t readFrames(Sample* left, Sample* right, int32_t frames, std::vector<Sample>& scratch);

    std::string path;
    SF_INFO info = {};
    SNDFILE* file = nullptr;
    std::vector<float> floatScratch;
    std::vector<double> doubleScratch;
};

// The libsndfile format for `outputPath`: the container from its extension,
// the sample format requested or else that of `inputFormat`. Throws
// RenderError(unsupportedFormat) when the two do not go together.
int outputFormatFor(const std::string& outputPath, int inputFormat, SampleFormat requested,
                    int sampleRate);

class SoundFileWriter final : public StereoSink {
public:
    // Writes into the pending file; `name` is the target named in errors.
    SoundFileWriter(PendingFile& file, std::string name, int format, int sampleRate);
    ~SoundFileWriter() override;
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(const float* left, const float* right, int32_t frames) override;
    void write(const double* left, const double* right, int32_t frames) override;

    // Samples beyond full scale in a format that cannot hold them.
    int64_t clippedSamples() const { return clipped; }

    // Completes the file (header, encoder flush). Throws RenderError.
    void finish();

private:
    template <typename Sample>
    void writeFrames(const Sample* left, const Sample* right, int32_t frames,
                     std::vector<Sample>& scratch);

    std::string name;
    SNDFILE* file = nullptr;
    bool countsClipping;
    int64_t clipped = 0;
    std::vector<float> floatScratch;
    std::vector<double> doubleScratch;
};

} // namespace quenvale::render
