#pragma once

// The containers quenvale-render writes, in one table: the names --type
// and the file extensions give them, libsndfile's format for each, what
// each can hold, and the first bytes by which each is known on standard
// input. Every list of containers a user sees is printed from it.

#include "options.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quenvale::render {

// How the output is written.
struct OutputFormat {
    int format = 0;                 // libsndfile's format
    bool plainWavWhenSmall = false; // RF64 that becomes WAV if it stays below 4 GiB
    int64_t largestDataBytes = 0;   // what the container can hold; 0: no limit
    // libsndfile's compression level, 0 to 1, for the codecs that take one
    // (FLAC, Vorbis, Opus, MP3); none: the codec's default.
    std::optional<double> compressionLevel;
};

// Which containers a list names.
enum class Containers {
    all,
    fixedCodec, // a lossy codec whose sample format cannot be chosen
    compressed, // a codec that takes a compression level
};

// The --type names: "wav, aiff, ... or mp3" (`lastJoin` " or "), or with
// `separator` "|" and `lastJoin` "|" the choices as the help shows them.
std::string containerTypeNames(Containers which = Containers::all,
                               const std::string& separator = ", ",
                               const std::string& lastJoin = " or ");

// The extensions, each container's aliases with a slash: ".wav/.wave
// .aiff/.aif/.aifc .flac .ogg/.oga (Vorbis) ...".
std::string containerExtensions();

// The container named by `type` (--type) or else by the extension of
// `outputName`, as its --type name. Throws RenderError(unsupportedFormat)
// for one it does not know.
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

// What a stream's first bytes show it to be.
struct StreamContainer {
    const char* name;     // its --type name
    int64_t largestBytes; // the most of it a reader can use
};

// How many first bytes containerOfStream needs (fewer: the whole stream).
inline constexpr std::size_t kStreamSignatureBytes = 16;

// The container a stream starting with `firstBytes` is, or none when it is
// not one of the table's.
std::optional<StreamContainer> containerOfStream(std::span<const uint8_t> firstBytes);

// Bits of an integer sample format (libsndfile's); 0 for any other.
int integerBits(int format);

// Bytes a stereo frame takes in the file; 0 where a codec decides.
int64_t bytesPerStereoFrame(int format);

// libsndfile's name of a format or a sample format ("WAV (Microsoft)",
// "32 bit float").
std::string formatName(int format);

// "the WAV (Microsoft) format": the container of `format`.
std::string containerText(int format);

} // namespace quenvale::render
