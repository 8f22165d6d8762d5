#pragma once

// The output through libsndfile: stereo, in the format chosen for it
// (containers.h), with integer samples rounded, dithered where asked and
// saturated.

#include "containers.h"
#include "sound_file_descriptor.h"
#include "sound_file_reader.h"
#include "stereo_stream.h"

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace quenvale::render {

class PendingFile;

// How samples become integers in an integer output: rounded to the nearest
// step, with TPDF dither (two uniform draws, ±1 step peak) when asked for.
enum class Dither { off, tpdf };

// True when outputs of this format get dither unless it is turned off:
// integer samples of 16 bits or fewer.
bool dithersByDefault(int format);

class SoundFileWriter final : public StereoSink {
public:
    // Writes into the pending file.
    SoundFileWriter(PendingFile& file, const OutputFormat& format, int sampleRate, Dither dither);
    ~SoundFileWriter() override;
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(const float* left, const float* right, int32_t frames) override;
    void write(const double* left, const double* right, int32_t frames) override;

    // Gives the file the text fields it can hold (before any audio: some
    // containers write them first); the others are left out.
    void tag(const Metadata& metadata);

    // Samples beyond the range of an integer format, set to its limit.
    int64_t clippedSamples() const { return quantizer.clipped(); }

    // Completes the file (header, encoder flush). Throws RenderError.
    void finish();

    // Rounds, dithers and clips one integer format's samples.
    class Quantizer {
    public:
        // `bits` 0: not an integer format.
        explicit Quantizer(int bits = 0, Dither dither = Dither::off);
        int bits() const { return bitCount; }
        int64_t clipped() const { return clippedCount; }
        // The sample at libsndfile's 32-bit integer scale.
        int32_t convert(double value);

    private:
        double triangular();

        int bitCount;
        bool dithers;
        double steps;                           // full scale: 2^(bits - 1) steps
        uint64_t state = 0x51ed2701f3a5c9b7ull; // fixed: the same bytes every run
        int64_t clippedCount = 0;
    };

private:
    template <typename Sample>
    void writeFrames(const Sample* left, const Sample* right, int32_t frames,
                     std::vector<Sample>& scratch);
    void checkWritten(sf_count_t written, int32_t frames);

    std::string name;
    SoundFileDescriptor descriptor;
    SNDFILE* file = nullptr;
    int64_t bytesPerFrame;
    int64_t largestDataBytes;
    int64_t dataBytes = 0;
    Quantizer quantizer;
    bool floatWav; // its format chunk is mended once libsndfile is done
    std::vector<float> floatScratch;
    std::vector<double> doubleScratch;
    std::vector<int32_t> integerScratch;
};

} // namespace quenvale::render
