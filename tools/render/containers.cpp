/*
 * Chooses the libsndfile format a render is written in and recognises the container of an incoming
 * stream, both from one constant table, kContainers. An output name or --type goes through
 * containerName, which reduces it to a table name; outputFormatFor takes that name and adds the
 * sample format, the compression level and the handling of the 4 GiB limit. A choice that cannot
 * be written leaves as a RenderError carrying unsupportedFormat. The lists of names and extensions
 * are walks over the same table, so a new row reaches the messages, the lookup and the stream
 * detection together. Nothing here keeps state between calls.
 */
#include "containers.h"

#include "exit_status.h"
#include "trial_encode.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quenvale::render {

namespace {

// What a 32-bit chunk size leaves for the samples once the header is paid.
constexpr int64_t kFourGiBContainer = (int64_t{1} << 32) - 65536;

// The most of a 32-bit container that a reader can use: its largest chunk
// and the header around it.
constexpr int64_t kLargestFourGiBStream = (int64_t{1} << 32) + (int64_t{1} << 20);

// The most of any other stream kept for the render: some hours of
// high-resolution audio, far short of filling a disk.
constexpr int64_t kLargestStream = int64_t{64} << 30;

using Bytes = std::span<const uint8_t>;

// Checks the length before comparing, so the signature tests below accept a stream of any length,
// even an empty one: "WAVE" at offset 8 needs 12 bytes, and with 11 the answer is no.
bool hasAt(Bytes bytes, std::size_t offset, std::string_view text) {
    return bytes.size() >= offset + text.size() &&
           std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

// One row of the table. A container with fewer than three names leaves the remaining slots as
// empty views, which code that walks `names` has to allow for.
struct Container {
    // The --type name first, then the other extensions it goes by.
    std::array<std::string_view, 3> names;
    std::string_view codec; // shown after the extensions where the name does not say it
    // With codecFixed this already includes the codec's subtype bits; otherwise it is the
    // container type alone, and outputFormatFor ORs a sample format into it.
    int format;
    bool codecFixed;         // a lossy codec whose sample format cannot be chosen
    bool holdsFourGiBAtMost; // 32-bit chunk sizes
    bool (*startsStream)(Bytes firstBytes);
};

// Row order matters: the lists are printed in it, and containerOfStream takes the first match.
// Vorbis and Opus both travel in Ogg pages that start with "OggS", so such a stream is reported as
// "ogg", the earlier row.
constexpr std::array kContainers = {
    Container{{"wav", "wave"},
              "",
              SF_FORMAT_WAV,
              false,
              true,
              [](Bytes b) {
                  // RIFF is a general wrapper that AVI uses too, so the form type at byte 8 has to
                  // agree. RIFX is its big-endian variant.
                  return (hasAt(b, 0, "RIFF") || hasAt(b, 0, "RIFX")) && hasAt(b, 8, "WAVE");
              }},
    Container{{"aiff", "aif", "aifc"},
              "",
              SF_FORMAT_AIFF,
              false,
              true,
              [](Bytes b) {
                  return hasAt(b, 0, "FORM") && (hasAt(b, 8, "AIFF") || hasAt(b, 8, "AIFC"));
              }},
    Container{
        {"flac"}, "", SF_FORMAT_FLAC, false, false, [](Bytes b) { return hasAt(b, 0, "fLaC"); }},
    Container{{"ogg", "oga"},
              "Vorbis",
              SF_FORMAT_OGG | SF_FORMAT_VORBIS,
              true,
              false,
              [](Bytes b) { return hasAt(b, 0, "OggS"); }},
    Container{{"opus"},
              "",
              SF_FORMAT_OGG | SF_FORMAT_OPUS,
              true,
              false,
              [](Bytes b) { return hasAt(b, 0, "OggS"); }},
    Container{
        {"caf"}, "", SF_FORMAT_CAF, false, false, [](Bytes b) { return hasAt(b, 0, "caff"); }},
    Container{
        {"w64"}, "", SF_FORMAT_W64, false, false, [](Bytes b) { return hasAt(b, 0, "riff"); }},
    Container{{"rf64"},
              "",
              SF_FORMAT_RF64,
              false,
              false,
              [](Bytes b) {
                  return (hasAt(b, 0, "RF64") || hasAt(b, 0, "BW64")) && hasAt(b, 8, "WAVE");
              }},
    Container{{"au", "snd"},
              "",
              SF_FORMAT_AU,
              false,
              false,
              [](Bytes b) { return hasAt(b, 0, ".snd") || hasAt(b, 0, "dns."); }},
    // An ID3 tag, or straight away an MPEG frame's eleven sync bits.
    Container{{"mp3"},
              "",
              SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
              true,
              false,
              [](Bytes b) {
                  // The mask keeps the top three bits of the second byte: FF FB passes, since FB &
                  // E0 is E0, while FF D8, the start of a JPEG, gives C0 and fails. The size test
                  // must come before b[1] is read.
                  return hasAt(b, 0, "ID3") ||
                         (b.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0);
              }},
};

// An exact, case-sensitive match; containerName lowers the case beforehand. The pointer refers
// into the constant table and so stays valid.
const Container* containerCalled(std::string_view name) {
    for (const Container& container : kContainers) {
        if (std::find(container.names.begin(), container.names.end(), name) !=
            container.names.end()) {
            return &container;
        }
    }
    return nullptr;
}

const Container& knownContainer(const std::string& name, const std::string& outputName) {
    // An empty name must not reach the lookup: it would equal the unused third slot of the first
    // row, and an output without an extension would silently become a WAV.
    if (const Container* container = name.empty() ? nullptr : containerCalled(name)) {
        return *container;
    }
    throw RenderError(ExitStatus::unsupportedFormat,
                      "cannot tell the file type of " + outputName +
                          " (give it one of the extensions, or --type: " + containerTypeNames() +
                          ")");
}

// Asks libsndfile whether container, sample format, rate and channel count go together, without
// opening a file. The callers pass 2 channels, as the output is stereo.
bool holds(int format, int sampleRate, int channels) {
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    return sf_format_check(&info) != 0;
}

// The sample format asked for in a container; 8-bit samples are unsigned
// in the WAV family and signed elsewhere.
int requestedSubtype(SampleFormat requested, int containerFormat, int sampleRate) {
    switch (requested) {
    case SampleFormat::pcm8:
        // Signed is tried first, so a container that takes both kinds gets signed samples;
        // unsigned is the fallback.
        return holds(containerFormat | SF_FORMAT_PCM_S8, sampleRate, 2) ? SF_FORMAT_PCM_S8
                                                                        : SF_FORMAT_PCM_U8;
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
        // outputFormatFor sends keepInput to keptSubtype instead, so the 0 below, which would add
        // no sample format, is not used by it.
        break;
    }
    return 0;
}

bool isLinear(int subtype) {
    return integerBits(subtype) > 0 || subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// The input's sample format where it is linear; a lossy or companded one
// (Vorbis, Opus, MP3, u-law, A-law, ADPCM, GSM, ...) has no precision of its
// own worth keeping, and its decoder delivers floats.
int keptSubtype(int inputFormat, int containerFormat, int sampleRate) {
    const int subtype = inputFormat & SF_FORMAT_SUBMASK;
    if (isLinear(subtype)) {
        // Returned without asking whether the container takes it. Float input bound for FLAC, for
        // example, yields float here, and outputFormatFor then refuses it with the advice to use
        // --format.
        return subtype;
    }
    return holds(containerFormat | SF_FORMAT_FLOAT, sampleRate, 2) ? SF_FORMAT_FLOAT
                                                                   : SF_FORMAT_PCM_24;
}

RenderError cannotHold(const std::string& outputName, int format, int sampleRate) {
    return RenderError(ExitStatus::unsupportedFormat,
                       outputName + ": " + containerText(format) + " cannot hold " +
                           formatName(format & SF_FORMAT_SUBMASK) + " samples at " +
                           std::to_string(sampleRate) +
                           " Hz (pick another sample format with --format)");
}

bool takesCompression(int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    // Ogg covers two rows of the table, Vorbis and Opus.
    return type == SF_FORMAT_FLAC || type == SF_FORMAT_OGG || type == SF_FORMAT_MPEG;
}

bool isOneOf(const Container& container, Containers which) {
    switch (which) {
    case Containers::fixedCodec:
        return container.codecFixed;
    case Containers::compressed:
        return takesCompression(container.format);
    case Containers::all:
        break;
    }
    return true;
}

} // namespace

std::string containerTypeNames(Containers which, const std::string& separator,
                               const std::string& lastJoin) {
    std::vector<std::string_view> names;
    for (const Container& container : kContainers) {
        if (isOneOf(container, which)) {
            names.push_back(container.names[0]);
        }
    }
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0) {
            // The last name is joined differently: the compressed containers with ", " and " and "
            // give "flac, ogg, opus and mp3". With just two names only `lastJoin` appears.
            text += index + 1 == names.size() ? lastJoin : separator;
        }
        text += names[index];
    }
    return text;
}

std::string containerExtensions() {
    std::string text;
    for (const Container& container : kContainers) {
        std::string extensions;
        for (const std::string_view name : container.names) {
            if (!name.empty()) {
                extensions += (extensions.empty() ? "." : "/.") + std::string(name);
            }
        }
        if (!container.codec.empty()) {
            extensions += " (" + std::string(container.codec) + ")";
        }
        text += (text.empty() ? "" : " ") + extensions;
    }
    return text;
}

// Accepts a full format or a bare sample format, since the container bits are masked off. isLinear
// and bytesPerStereoFrame rely on 0 meaning "not an integer format".
int integerBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

int64_t bytesPerStereoFrame(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
        return int64_t{2} * 4;
    case SF_FORMAT_DOUBLE:
        return int64_t{2} * 8;
    default:
        // FLAC's integer samples are compressed, so their size cannot be foretold. Elsewhere
        // 24-bit gives 2 * 24 / 8 = 6 bytes, and a lossy codec gives 0 because integerBits does.
        return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC
                   ? 0
                   : int64_t{2} * integerBits(format) / 8;
    }
}

// Pass either the container bits or the sample format bits, not both: libsndfile looks at the
// container first, so a combined format would get the container's name.
std::string formatName(int format) {
    SF_FORMAT_INFO description = {};
    description.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &description, sizeof description) != 0 ||
        !description.name) {
        return "this";
    }
    return description.name;
}

std::string containerText(int format) {
    return "the " + formatName(format & SF_FORMAT_TYPEMASK) + " format";
}

std::string containerName(const std::string& outputName, const std::string& type) {
    std::string extension = type;
    if (extension.empty()) {
        // The extension comes with its dot, or empty when the name has none; the dot goes because
        // the table's names lack it. "take.AIF" becomes "AIF", then "aif", and is returned as
        // "aiff".
        extension = std::filesystem::path(outputName).extension().string();
        if (!extension.empty()) {
            extension.erase(0, 1);
        }
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::string(knownContainer(extension, outputName).names[0]);
}

OutputFormat outputFormatFor(const std::string& outputName, const std::string& containerType,
                             int inputFormat, SampleFormat requested, int sampleRate,
                             int64_t plannedFrames, std::optional<double> compressionLevel) {
    // `containerType` must already be a lower-case table name, as containerName returns it;
    // `outputName` serves only the error messages here and is not searched for an extension.
    const Container& container = knownContainer(containerType, outputName);
    if (container.codecFixed && requested != SampleFormat::keepInput) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          "--format does not apply to " + outputName + ": its codec (" +
                              formatName(container.format & SF_FORMAT_SUBMASK) +
                              ") has no choice of sample format");
    }
    // Tests whether a level was given, not its value, so a level of 0 is refused for WAV as well.
    if (compressionLevel && !takesCompression(container.format)) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          "--compression does not apply to " + outputName + ": " +
                              containerText(container.format) + " is not compressed (" +
                              containerTypeNames(Containers::compressed, ", ", " and ") + " are)");
    }
    OutputFormat output;
    output.format = container.format;
    output.compressionLevel = compressionLevel;
    // A fixed codec's subtype is already in the table's format; ORing a second one in would mix
    // the bits of two codecs.
    if (!container.codecFixed) {
        output.format |= requested == SampleFormat::keepInput
                             ? keptSubtype(inputFormat, container.format, sampleRate)
                             : requestedSubtype(requested, container.format, sampleRate);
    }
    if (!holds(output.format, sampleRate, 2)) {
        throw cannotHold(outputName, output.format, sampleRate);
    }
    const int64_t plannedBytes = plannedFrames * bytesPerStereoFrame(output.format);
    // An unknown length counts as one that may not fit. With 32-bit float at 8 bytes a frame,
    // 536,862,720 frames exactly meet the limit and stay WAV; one more switches to RF64. Where a
    // codec decides the size, plannedBytes is 0 and only an unknown length counts.
    const bool mayNotFit = plannedFrames <= 0 || plannedBytes > kFourGiBContainer;
    if (container.holdsFourGiBAtMost && mayNotFit) {
        if ((container.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            // RF64 is WAV with 64-bit sizes; libsndfile writes it as plain
            // WAV when it stays small after all.
            output.format = SF_FORMAT_RF64 | (output.format & SF_FORMAT_SUBMASK);
            // Set only on this switch from WAV; an output asked for as rf64 keeps the flag false.
            output.plainWavWhenSmall = true;
        } else if (plannedFrames > 0) {
            throw RenderError(ExitStatus::unsupportedFormat,
                              outputName + ": " + containerText(output.format) +
                                  " holds at most 4 GiB and the render may reach " +
                                  std::to_string(plannedBytes / (1 << 20)) +
                                  " MiB (use .caf, .w64 or .rf64, or a shorter --tail)");
        } else {
            // AIFF of unknown length: there is no planned size to refuse it by, so the limit is
            // passed on to the caller with the format.
            output.largestDataBytes = kFourGiBContainer;
        }
    }
    // Comes last so that the format tried is the one returned, including a switch to RF64.
    tryEncoder(outputName, output.format, sampleRate);
    return output;
}

std::optional<StreamContainer> containerOfStream(std::span<const uint8_t> firstBytes) {
    for (const Container& container : kContainers) {
        if (container.startsStream(firstBytes)) {
            // The name may be handed out as a plain C string because the table's names view string
            // literals, which end in a null and live as long as the program.
            return StreamContainer{container.names[0].data(), container.holdsFourGiBAtMost
                                                                  ? kLargestFourGiBStream
                                                                  : kLargestStream};
        }
    }
    return std::nullopt;
}

} // namespace quenvale::render
