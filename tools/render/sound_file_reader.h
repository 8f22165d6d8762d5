#pragma once

// The input through libsndfile: mono or stereo, any format libsndfile
// reads, from a file or from standard input.

#include "sound_file_descriptor.h"
#include "stereo_stream.h"

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quenvale::render {

// The text fields of a file (title, artist, comment and the rest that
// libsndfile carries), by libsndfile's string types.
using Metadata = std::vector<std::pair<int, std::string>>;

class SoundFileReader final : public StereoSource {
public:
    // `path` "-" reads standard input, which must start as one of the
    // containers the renderer writes and is kept (in an unnamed scratch
    // file, since most formats need to seek) only up to what a reader of
    // that container can use. Throws RenderError(inputUnreadable) for a
    // missing or unreadable file or one that is not a regular file, and
    // (unsupportedFormat) for one that is not audio or has more than two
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

} // namespace quenvale::render
