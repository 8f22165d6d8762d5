/*
 * Audio files are read and written through libsndfile, which reaches the system only through small
 * callbacks on a descriptor, so that the system's own reason for a failure can be kept and shown.
 * For output, containerName() settles the file type, outputFormatFor() joins it with a sample
 * format, checks size limits and tries the encoder in memory, and the writer is then built from
 * that result. The writer interleaves each block, quantizing it itself for integer formats, and
 * must be ended with finish() for late errors to be seen. The reader delivers two channels even
 * from a mono file.
 */
#include "sound_file.h"

#include "exit_status.h"
#include "interruption.h"
#include "output_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale::render {

namespace fs = std::filesystem;

namespace {

// Far above any real audio rate; a header claiming more is damaged, and its
// silence-watching tail would need absurd amounts of memory.
constexpr int kHighestSampleRate = 768000;

// What a 32-bit chunk size leaves for the samples once the header is paid.
constexpr int64_t kFourGiBContainer = (int64_t{1} << 32) - 65536;

// These overloads let the readFrames and writeFrames templates pick the libsndfile call by sample
// type. Counts are in frames, not single samples, both in the argument and in the result.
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

// libsndfile keeps why an open failed in one slot for the whole process,
// which every open sets, the ones that succeed too: the jobs of a batch
// open their files in turn, each reading its own reason before the next
// open can change it.
std::mutex openingTurn;

struct Opened {
    SNDFILE* file;
    std::string failure; // libsndfile's reason, when there is no file
};

// Runs the open and copies its failure text while the lock is held. The text has to be a copy,
// since libsndfile's slot may change as soon as another thread gets its turn.
template <typename Open> Opened openInTurn(Open open) {
    const std::lock_guard<std::mutex> turn(openingTurn);
    SNDFILE* file = open();
    return {file, file ? std::string() : std::string(sf_strerror(nullptr))};
}

// libsndfile's file calls on a descriptor; the reason of a failure ("No
// space left on device") is the user's to know.
using Descriptor = SoundFileDescriptor;

// A failed fstat gives -1 rather than 0, which would look like an empty file.
sf_count_t descriptorLength(void* user) {
    struct stat status = {};
    return fstat(static_cast<Descriptor*>(user)->fd, &status) == 0 ? status.st_size : -1;
}

sf_count_t descriptorSeek(sf_count_t offset, int whence, void* user) {
    return lseek(static_cast<Descriptor*>(user)->fd, offset, whence);
}

sf_count_t descriptorRead(void* bytes, sf_count_t count, void* user) {
    auto* descriptor = static_cast<Descriptor*>(user);
    sf_count_t done = 0;
    // read() may deliver less than asked, so it is repeated until the count is reached, the file
    // ends or an error comes. A request for 1000 bytes met by 600 and then 400 returns 1000.
    while (done < count) {
        const ssize_t got = read(descriptor->fd, static_cast<char*>(bytes) + done,
                                 static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Only a real error is recorded; a result of 0 is the end of the file and leaves error
        // alone. That is how readFrames() tells a failed read from a file that simply ended.
        if (got < 0) {
            descriptor->error = errno;
        }
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

// After the first failure nothing more is written, so the recorded reason stays that of the first
// error and no later bytes land behind a gap. A failed write reports 0 even if part of the block
// went out.
sf_count_t descriptorWrite(const void* bytes, sf_count_t count, void* user) {
    auto* descriptor = static_cast<Descriptor*>(user);
    if (descriptor->error != 0) {
        return 0;
    }
    if (!writeAll(descriptor->fd, static_cast<const uint8_t*>(bytes), static_cast<size_t>(count))) {
        descriptor->error = errno;
        return 0;
    }
    return count;
}

sf_count_t descriptorTell(void* user) {
    return lseek(static_cast<Descriptor*>(user)->fd, 0, SEEK_CUR);
}

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell. There is no close among
// them, so sf_close() leaves the descriptor open and its owner has to close it.
SF_VIRTUAL_IO descriptorCalls = {descriptorLength, descriptorSeek, descriptorRead, descriptorWrite,
                                 descriptorTell};

// A file in memory, for trying an encoder before the render.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    // A seek may leave this beyond the end of bytes; the next write then fills the gap with zeros.
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

// The base is the start, the current position or the end, depending on whence. A target before the
// start is pulled up to 0, while one past the end is accepted.
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* memory = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? memory->position
                                                 : memoryLength(user);
    memory->position = std::max<sf_count_t>(0, base + offset);
    return memory->position;
}

sf_count_t memoryRead(void* bytes, sf_count_t count, void* user) {
    auto* memory = static_cast<MemoryFile*>(user);
    // The clamp gives 0 when the position is past the end, where the difference is negative. With
    // 10 bytes held and position 8, a request for 4 gets 2.
    const sf_count_t available =
        std::clamp<sf_count_t>(memoryLength(user) - memory->position, 0, count);
    std::copy_n(memory->bytes.begin() + memory->position, available, static_cast<uint8_t*>(bytes));
    memory->position += available;
    return available;
}

sf_count_t memoryWrite(const void* bytes, sf_count_t count, void* user) {
    auto* memory = static_cast<MemoryFile*>(user);
    const auto end = static_cast<size_t>(memory->position + count);
    // The vector grows but never shrinks, so an encoder can go back and rewrite its header without
    // losing what follows. Writing 4 bytes at position 0 of a 100-byte file leaves it at 100.
    memory->bytes.resize(std::max(memory->bytes.size(), end));
    std::copy_n(static_cast<const uint8_t*>(bytes), count,
                memory->bytes.begin() + memory->position);
    memory->position += count;
    return count;
}

sf_count_t memoryTell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

SF_VIRTUAL_IO memoryCalls = {memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};

// What an extension stands for. Where the codec is fixed, format already includes the codec;
// elsewhere it names the container alone and outputFormatFor() adds the sample format.
struct Container {
    const char* extension;
    int format;
    bool codecFixed;         // a lossy codec whose sample format cannot be chosen
    bool holdsFourGiBAtMost; // 32-bit chunk sizes
};

// Extensions are in lower case and without the dot, as containerCalled() compares them exactly.
// Several may share one format, and the one the user gave is the one kept.
constexpr std::array kContainers = {
    Container{"wav", SF_FORMAT_WAV, false, true},
    Container{"wave", SF_FORMAT_WAV, false, true},
    Container{"aif", SF_FORMAT_AIFF, false, true},
    Container{"aiff", SF_FORMAT_AIFF, false, true},
    Container{"aifc", SF_FORMAT_AIFF, false, true},
    Container{"flac", SF_FORMAT_FLAC, false, false},
    Container{"caf", SF_FORMAT_CAF, false, false},
    Container{"w64", SF_FORMAT_W64, false, false},
    Container{"rf64", SF_FORMAT_RF64, false, false},
    Container{"au", SF_FORMAT_AU, false, false},
    Container{"snd", SF_FORMAT_AU, false, false},
    Container{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, false},
    Container{"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, false},
    Container{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true, false},
    Container{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true, false},
};

// The reference returned points into the constant table, so it stays valid. An empty or unknown
// extension ends in the exception, which makes this the check on --type as well.
const Container& containerCalled(const std::string& extension, const std::string& outputName) {
    for (const Container& container : kContainers) {
        if (extension == container.extension) {
            return container;
        }
    }
    throw RenderError(ExitStatus::unsupportedFormat,
                      "cannot tell the file type of " + outputName +
                          " (give it one of the extensions, or --type: wav, aiff, flac, ogg, "
                          "opus, caf, w64, rf64, au or mp3)");
}

// Asks libsndfile whether it accepts this combination of container, sample format, rate and
// channel count, without opening anything. An encoder may still refuse later, which is what
// tryEncoder() is for.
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
    // outputFormatFor() sends this case to keptSubtype() instead, so the 0 below is not reached
    // from there.
    case SampleFormat::keepInput:
        break;
    }
    return 0;
}

// Bytes a frame takes in the file; 0 where a codec decides.
int64_t bytesPerStereoFrame(int format) {
    // 24-bit stereo takes 2 * 24 / 8 = 6 bytes. FLAC has an integer sample format but compresses
    // it, so it counts as 0; the lossy codecs come to 0 as well, because integerBits() knows no
    // width for them.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
        return int64_t{2} * 4;
    case SF_FORMAT_DOUBLE:
        return int64_t{2} * 8;
    default:
        return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC
                   ? 0
                   : int64_t{2} * integerBits(format) / 8;
    }
}

bool isLinear(int subtype) {
    return integerBits(subtype) > 0 || subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// The input's sample format where it is linear; a lossy or companded one
// (Vorbis, Opus, MP3, u-law, A-law, ADPCM, GSM, ...) has no precision of its
// own worth keeping, and its decoder delivers floats.
int keptSubtype(int inputFormat, int containerFormat, int sampleRate) {
    const int subtype = inputFormat & SF_FORMAT_SUBMASK;
    // A linear format is kept even if the new container cannot hold it. A float input bound for
    // FLAC therefore comes back as float, and outputFormatFor() then refuses it with a message
    // instead of quietly lowering the precision.
    if (isLinear(subtype)) {
        return subtype;
    }
    // A Vorbis input becomes float in WAV, but 24-bit in FLAC, which has no float samples.
    return holds(containerFormat | SF_FORMAT_FLOAT, sampleRate, 2) ? SF_FORMAT_FLOAT
                                                                   : SF_FORMAT_PCM_24;
}

// Takes a container type or a sample format alone, not the two combined, which is why callers mask
// the format first.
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

RenderError cannotHold(const std::string& outputName, int format, int sampleRate) {
    return RenderError(ExitStatus::unsupportedFormat,
                       outputName + ": " + containerText(format) + " cannot hold " +
                           formatName(format & SF_FORMAT_SUBMASK) + " samples at " +
                           std::to_string(sampleRate) +
                           " Hz (pick another sample format with --format)");
}

// Opens an encoder on a file in memory and gives it a moment of silence:
// a refusal there is one the render would meet at its first block.
void tryEncoder(const std::string& outputName, int format, int sampleRate) {
    MemoryFile memory;
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format;
    // On a failed open, reason holds libsndfile's text; on success it is empty and the trial below
    // may fill it. In the end an empty reason means the encoder accepted the format.
    auto [trial, reason] =
        openInTurn([&] { return sf_open_virtual(&memoryCalls, SFM_WRITE, &info, &memory); });
    if (trial) {
        const std::vector<float> silence(size_t{2} * 1024, 0.0f);
        const bool written = sf_writef_float(trial, silence.data(), 1024) == 1024;
        // The text belongs to the open handle, so it is copied before sf_close() ends it.
        reason = written ? "" : sf_strerror(trial);
        // Some encoders do their work only on closing, so this result counts too. An earlier
        // reason is more telling and is not replaced.
        if (sf_close(trial) != 0 && reason.empty()) {
            reason = "the encoder failed";
        }
    }
    if (!reason.empty()) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          "cannot write " + outputName + ": " + containerText(format) + " with " +
                              formatName(format & SF_FORMAT_SUBMASK) + " samples refuses " +
                              std::to_string(sampleRate) + " Hz stereo (" + reason + ")");
    }
}

bool takesCompression(int format) {
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_FLAC || type == SF_FORMAT_OGG || type == SF_FORMAT_MPEG;
}

// The input opened without waiting for a writer, as a FIFO would make it.
int openRegularFile(const std::string& path) {
    // O_NONBLOCK lets the open of a FIFO return at once, so that it can be refused below. O_NOCTTY
    // keeps a terminal given as a path from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const std::string reason = errno == ENOENT ? "no such file" : std::strerror(errno);
        throw RenderError(ExitStatus::inputUnreadable, "cannot open " + path + ": " + reason);
    }
    struct stat status = {};
    fstat(fd, &status);
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        throw RenderError(ExitStatus::inputUnreadable,
                          S_ISDIR(status.st_mode) ? "cannot read " + path + ": it is a folder"
                                                  : "cannot read " + path +
                                                        ": not a regular file (give - to read "
                                                        "a stream from standard input)");
    }
    // The flag was needed for the open alone; reading goes on in the ordinary blocking way.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Standard input copied into an unnamed file, since most formats need to
// seek in what they read.
int standardInputCopy() {
    const int fd = unnamedScratchFile();
    if (fd < 0) {
        throw RenderError(ExitStatus::inputUnreadable, "cannot keep standard input in " +
                                                           scratchFolder() + ": " +
                                                           std::strerror(errno));
    }
    std::array<uint8_t, 1 << 16> buffer;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // close() may change errno, so the reason is saved first.
            const int error = errno;
            close(fd);
            throw RenderError(ExitStatus::inputUnreadable,
                              std::string("cannot read standard input: ") + std::strerror(error));
        }
        if (got == 0) {
            break;
        }
        if (!writeAll(fd, buffer.data(), static_cast<size_t>(got))) {
            const int error = errno;
            close(fd);
            throw RenderError(ExitStatus::inputUnreadable, "cannot keep standard input in " +
                                                               scratchFolder() + ": " +
                                                               std::strerror(error));
        }
    }
    // Copying left the offset at the end of the file; libsndfile has to find it at the start.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

} // namespace

// Gives 0 for every format that is not integer PCM, float included. The writer relies on that 0 to
// bypass its quantizer.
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

// A type given by the user wins over the name's own extension. "Take.WAV" gives ".WAV", then "WAV"
// without its dot, then "wav". The result is an extension from the table, which outputFormatFor()
// can look up as it stands.
std::string containerName(const std::string& outputName, const std::string& type) {
    std::string extension = type;
    if (extension.empty()) {
        extension = fs::path(outputName).extension().string();
        if (!extension.empty()) {
            extension.erase(0, 1);
        }
    }
    // tolower() is defined only for values of unsigned char and EOF, so a negative char from a
    // non-ASCII name must be converted first.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return containerCalled(extension, outputName).extension;
}

// Options that cannot apply are refused first, then the sample format is chosen, then the size is
// judged, and the encoder is tried last. A plannedFrames of 0 or less means the length is not
// known.
OutputFormat outputFormatFor(const std::string& outputName, const std::string& containerExtension,
                             int inputFormat, SampleFormat requested, int sampleRate,
                             int64_t plannedFrames, std::optional<double> compressionLevel) {
    const Container& container = containerCalled(containerExtension, outputName);
    if (container.codecFixed && requested != SampleFormat::keepInput) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          "--format does not apply to " + outputName + ": its codec (" +
                              formatName(container.format & SF_FORMAT_SUBMASK) +
                              ") has no choice of sample format");
    }
    if (compressionLevel && !takesCompression(container.format)) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          "--compression does not apply to " + outputName + ": " +
                              containerText(container.format) +
                              " is not compressed (FLAC, Ogg, Opus and MP3 are)");
    }
    OutputFormat output;
    output.format = container.format;
    output.compressionLevel = compressionLevel;
    if (!container.codecFixed) {
        output.format |= requested == SampleFormat::keepInput
                             ? keptSubtype(inputFormat, container.format, sampleRate)
                             : requestedSubtype(requested, container.format, sampleRate);
    }
    // This covers a format kept from the input as well as one asked for, so both meet the same
    // refusal.
    if (!holds(output.format, sampleRate, 2)) {
        throw cannotHold(outputName, output.format, sampleRate);
    }
    const int64_t plannedBytes = plannedFrames * bytesPerStereoFrame(output.format);
    // An unknown length counts as one that may not fit. 24-bit stereo takes 6 bytes a frame, so
    // 715816960 frames come to exactly 4294901760 bytes and still fit; one more frame does not.
    const bool mayNotFit = plannedFrames <= 0 || plannedBytes > kFourGiBContainer;
    if (container.holdsFourGiBAtMost && mayNotFit) {
        if ((container.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            // RF64 is WAV with 64-bit sizes; libsndfile writes it as plain
            // WAV when it stays small after all.
            output.format = SF_FORMAT_RF64 | (output.format & SF_FORMAT_SUBMASK);
            output.plainWavWhenSmall = true;
        } else if (plannedFrames > 0) {
            throw RenderError(ExitStatus::unsupportedFormat,
                              outputName + ": " + containerText(output.format) +
                                  " holds at most 4 GiB and the render may reach " +
                                  std::to_string(plannedBytes / (1 << 20)) +
                                  " MiB (use .caf, .w64 or .rf64, or a shorter --tail)");
        } else {
            // An AIFF of unknown length cannot be refused in advance, so the limit goes along to
            // writeFrames(), which stops the render on reaching it.
            output.largestDataBytes = kFourGiBContainer;
        }
    }
    // Tried on the format finally chosen, so a change from WAV to RF64 is tested too.
    tryEncoder(outputName, output.format, sampleRate);
    return output;
}

// True for 8 and 16 bits only. Float and codec formats give 0 bits, which the first test excludes.
bool dithersByDefault(int format) {
    const int bits = integerBits(format);
    return bits > 0 && bits <= 16;
}

SoundFileReader::SoundFileReader(const std::string& path)
    : name(path == kStandardStream ? "standard input" : path) {
    // The descriptor goes into its owning member first: if the constructor throws further down,
    // that member's destructor still closes it.
    input.calls.fd = path == kStandardStream ? standardInputCopy() : openRegularFile(path);
    const Opened opened = openInTurn(
        [this] { return sf_open_virtual(&descriptorCalls, SFM_READ, &info, &input.calls); });
    file = opened.file;
    if (!file) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          name + " is not an audio file that can be read: " + opened.failure);
    }
    if (info.channels < 1 || info.channels > 2) {
        // The reader's own destructor does not run when its constructor throws, so the file is
        // closed by hand before each refusal.
        sf_close(file);
        throw RenderError(ExitStatus::unsupportedFormat,
                          name + " has " + std::to_string(info.channels) +
                              " channels; the reverb takes mono or stereo input");
    }
    if (info.samplerate > kHighestSampleRate) {
        sf_close(file);
        throw RenderError(ExitStatus::unsupportedFormat,
                          name + " claims a sample rate of " + std::to_string(info.samplerate) +
                              " Hz, beyond the " + std::to_string(kHighestSampleRate) +
                              " Hz the renderer handles");
    }
}

SoundFileReader::~SoundFileReader() {
    // Members are destroyed after this body, so the descriptor is still open while libsndfile
    // closes its file.
    sf_close(file);
}

SoundFileReader::OwnedDescriptor::~OwnedDescriptor() {
    if (calls.fd >= 0) {
        close(calls.fd);
    }
}

// Returns 0 both for an empty file and for an unknown length; lengthKnown() tells them apart. A
// count of SF_COUNT_MAX is taken as unknown.
int64_t SoundFileReader::length() const {
    return info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
}

bool SoundFileReader::lengthKnown() const {
    return info.frames >= 0 && info.frames < SF_COUNT_MAX;
}

Metadata SoundFileReader::metadata() const {
    Metadata fields;
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type) {
        // Absent and empty fields are both left out. What remains keeps libsndfile's type number,
        // so SoundFileWriter::tag() can pass it straight back.
        if (const char* text = sf_get_string(file, type); text && *text) {
            fields.emplace_back(type, text);
        }
    }
    return fields;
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
    // Fewer frames than asked for is normal at the end of the file, so it is an error only when
    // the descriptor or libsndfile recorded one. The system's reason is preferred, as it says
    // more.
    if (got < frames && (input.calls.error != 0 || sf_error(file) != SF_ERR_NO_ERROR)) {
        throw RenderError(
            ExitStatus::inputUnreadable,
            "cannot read " + name + ": " +
                (input.calls.error != 0 ? std::strerror(input.calls.error) : sf_strerror(file)));
    }
    const auto stride = static_cast<size_t>(info.channels);
    for (int32_t frame = 0; frame < got; ++frame) {
        const size_t first = static_cast<size_t>(frame) * stride;
        left[frame] = scratch[first];
        // In stereo the stride is 2, so this is the sample after the left one. In mono it is 1,
        // the index is again that of the left sample, and both sides get the same value.
        right[frame] = scratch[first + stride - 1];
    }
    return got;
}

double SoundFileWriter::Quantizer::triangular() {
    // Two uniform draws in [0, 1) from splitmix64; their difference has the
    // triangular density on (-1, 1).
    auto uniform = [this] {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // The shift keeps the upper 53 bits, as many as a double holds exactly, and the factor
        // brings them into [0, 1).
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    };
    // A named first draw fixes the order of the two; within a single expression the compiler could
    // evaluate either one first, and the sign of the noise would depend on it.
    const double first = uniform();
    return first - uniform();
}

// At 16 bits there are 32768 steps on each side of zero, so full scale runs from -32768 to 32767.
SoundFileWriter::Quantizer::Quantizer(int bits, Dither dither)
    : bitCount(bits), dithers(dither == Dither::tpdf), steps(std::ldexp(1.0, bits - 1)) {}

int32_t SoundFileWriter::Quantizer::convert(double value) {
    // A NaN would pass both range comparisons below and have no defined integer value, so it
    // becomes silence and is counted with the clipped samples.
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
    // The positive side has one step less. At 16 bits without dither, 1.0 gives 32768, which is
    // cut to 32767 and counted, while -1.0 gives -32768 and fits. The test follows the dither, so
    // noise that pushes a sample over the edge counts too.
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
    const Opened opened = openInTurn(
        [&] { return sf_open_virtual(&descriptorCalls, SFM_WRITE, &info, &descriptor); });
    file = opened.file;
    if (!file) {
        // Opening for writing may already touch the file, so a system error found here means the
        // output failed, not that the format is unsupported. The exit status follows the same
        // test.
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

// Closes a file that finish() did not, as when the render was broken off by an exception. The
// result is ignored, since a destructor is no place to throw.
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
    // Looked at before the count, because the system's reason says more than libsndfile's, and an
    // error may have been recorded even when the count agrees.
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
    // Counted before the block is written, so the block that would cross the limit is never begun.
    // Formats whose size a codec decides add 0, and a limit of 0 means there is none.
    dataBytes += bytesPerFrame * frames;
    if (largestDataBytes > 0 && dataBytes > largestDataBytes) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          name + " has reached the 4 GiB its format can hold (use .caf, .w64 "
                                 "or .rf64, or a shorter --tail)");
    }
    sf_count_t written = 0;
    // Integer formats are dithered, rounded and clipped here instead of by libsndfile, so the
    // clipped samples can be counted. Left comes before right in each frame, which also fixes the
    // order in which they draw their dither.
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
        // Float and codec formats take the samples at the precision they came in; libsndfile
        // converts them as the file needs.
        written = writeInterleaved(file, scratch.data(), frames);
    }
    checkWritten(written, frames);
}

// Call this once, after the last write. Closing can still write buffered data and the final
// header, so a full disk may show up only here.
void SoundFileWriter::finish() {
    const int error = sf_close(file);
    // Cleared before anything is thrown, so the destructor does not close the file a second time.
    file = nullptr;
    if (descriptor.error != 0) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + std::strerror(descriptor.error));
    }
    if (error != 0) {
        // The handle is gone by now, so the text is looked up by error number.
        throw RenderError(ExitStatus::outputFailed,
                          "cannot write " + name + ": " + sf_error_number(error));
    }
}

} // namespace quenvale::render
