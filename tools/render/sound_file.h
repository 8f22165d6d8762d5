#pragma once

// Audio files through libsndfile: the input (mono or stereo, any format
// libsndfile reads, or standard input), the output (stereo, container from
// the file name or --type) and the choice of the output's format.

#include "options.h"
#include "stereo_stream.h"

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quenvale::render {

class PendingFile;

// The text fields of a file (title, artist, comment and the rest that
// libsndfile carries), by libsndfile's string types.
using Metadata = std::vector<std::pair<int, std::string>>;

// A file libsndfile reaches only through our own file calls, never by
// its descriptor: libsndfile closes a descriptor it was given when an open
// fails, whatever it was asked, and a number closed twice may be the file
// another job of a batch has just opened. Each failure is kept with its
// errno, since some encoders (MP3, Ogg) do not pass a failed write on.
struct SoundFileDescriptor {
    int fd = -1;
    int error = 0;
};

class SoundFileReader final : public StereoSource {
public:
    // `path` "-" reads standard input. Throws RenderError(inputUnreadable)
    // for a missing or unreadable file or one that is not a regular file,
    // and (unsupportedFormat) for one that is not audio or has more than two
    // channels.
    explicit SoundFileReader(const std::string& path);
    ~SoundFileReader() override;
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int sampleRate() const { return info.samplerate; }
    int format() const { return info.format; }
    int64_t length() const override;
    // False for a stream whose header does not tell its length.
    bool lengthKnown() const;
    Metadata metadata() const;

    // A mono file feeds the same samples to both channels.
    int32_t read(float* left, float* right, int32_t frames) override;
    int32_t read(double* left, double* right, int32_t frames) override;

private:
    template <typename Sample>
    int32_t readFrames(Sample* left, Sample* right, int32_t frames, std::vector<Sample>& scratch);

    // The input's descriptor, closed by us alone.
    struct OwnedDescriptor {
        SoundFileDescriptor calls;
        OwnedDescriptor() = default;
        ~OwnedDescriptor();
        OwnedDescriptor(const OwnedDescriptor&) = delete;
        OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    };

    std::string name;
    OwnedDescriptor input; // outlives `file`, which reads through it
    SF_INFO info = {};
    SNDFILE* file = nullptr;
    std::vector<float> floatScratch;
    std::vector<double> doubleScratch;
};

// How the output is written.
struct OutputFormat {
    int format = 0;                 // libsndfile's format
    bool plainWavWhenSmall = false; // RF64 that becomes WAV if it stays below 4 GiB
    int64_t largestDataBytes = 0;   // what the container can hold; 0: no limit
    // libsndfile's compression level, 0 to 1, for the codecs that take one
    // (FLAC, Vorbis, Opus, MP3); none: the codec's default.
    std::optional<double> compressionLevel;
};

// The container named by `type` (--type) or else by the extension of
// `outputName`. Throws RenderError(unsupportedFormat) for one it does not know.
std::string containerName(const std::string& outputName, const std::string& type);

// The format for the output: the container, the sample format requested or
// else that of `inputFormat` (a lossy or companded input gives float where
// the container holds it, else 24-bit). `plannedFrames` is the most the
// render can write (0: not known): a WAV that may pass 4 GiB is RF64, and a
// container that cannot hold it is refused now. Every choice is tried on
// libsndfile's encoder first, so that a rate or sample format it refuses is
// an error before the render. A compression level is refused (the same
// way) for a container without a codec that takes one.
// Throws RenderError(unsupportedFormat).
OutputFormat outputFormatFor(const std::string& outputName, const std::string& container,
                             int inputFormat, SampleFormat requested, int sampleRate,
                             int64_t plannedFrames,
                             std::optional<double> compressionLevel = std::nullopt);

// Bits of an integer sample format (libsndfile's); 0 for any other.
int integerBits(int format);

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
    std::vector<float> floatScratch;
    std::vector<double> doubleScratch;
    std::vector<int32_t> integerScratch;
};

} // namespace quenvale::render
