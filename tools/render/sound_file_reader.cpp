/*
 * Opens a sound file or standard input and delivers it as separate left and right blocks. A named
 * path must be a regular file; standard input is first identified by its opening bytes and copied
 * to a scratch file, so that either way libsndfile gets a descriptor that can seek. The
 * constructor then opens it through the virtual calls and checks channels and sample rate before
 * any audio is read. Later reads deinterleave through a scratch buffer and turn a failure into a
 * RenderError.
 */
#include "sound_file_reader.h"

#include "containers.h"
#include "exit_status.h"
#include "output_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quenvale::render {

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

// The input opened without waiting for a writer, as a FIFO would make it.
int openRegularFile(const std::string& path) {
    // O_NONBLOCK keeps open() from hanging on a FIFO without a writer, so that the type check
    // below is reached at all. O_NOCTTY keeps a terminal given as the path from becoming the
    // controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const std::string reason = errno == ENOENT ? "no such file" : std::strerror(errno);
        throw RenderError(ExitStatus::inputUnreadable, "cannot open " + path + ": " + reason);
    }
    // Zeroed first, so that if fstat fails the mode is not that of a regular file and the path is
    // refused.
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
    // The flag was needed only for the open; the other status flags are kept as they are.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads up to `count` bytes, through interruptions and short reads; fewer
// only at the end of the stream. Throws RenderError(inputUnreadable).
size_t readStandardInput(uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = read(STDIN_FILENO, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw RenderError(ExitStatus::inputUnreadable,
                              std::string("cannot read standard input: ") + std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

// The container standard input starts as, from its first bytes, before
// any more of it is read.
StreamContainer standardInputContainer(std::span<const uint8_t> firstBytes) {
    // Tested apart from the signature so that an empty pipe gets its own message.
    if (firstBytes.empty()) {
        throw RenderError(ExitStatus::unsupportedFormat, "standard input is empty");
    }
    if (const auto container = containerOfStream(firstBytes)) {
        return *container;
    }
    throw RenderError(ExitStatus::unsupportedFormat,
                      "standard input is not audio: its first bytes are those of none of " +
                          containerTypeNames() + " (other formats are read from a file name)");
}

// The descriptor closed again when the copy fails.
struct ScratchCopy {
    // Owns the descriptor while the copy is being made: any throw closes it, and release() hands
    // it on by leaving -1 behind, which the destructor ignores.
    int fd;
    ~ScratchCopy() {
        if (fd >= 0) {
            close(fd);
        }
    }
    int release() { return std::exchange(fd, -1); }

    void append(const uint8_t* bytes, size_t count) const {
        if (!writeAll(fd, bytes, count)) {
            throw RenderError(ExitStatus::inputUnreadable, "cannot keep standard input in " +
                                                               scratchFolder() + ": " +
                                                               std::strerror(errno));
        }
    }
};

// Standard input copied into an unnamed file, since most formats need to
// seek in what they read; refused at its first bytes when it is not audio,
// and once it passes what a reader of its container can use.
int standardInputCopy() {
    std::array<uint8_t, 1 << 16> buffer;
    // Only the signature is read at first, so a stream that is not audio is refused without
    // waiting for the rest of it or creating a scratch file.
    const size_t first = readStandardInput(buffer.data(), kStreamSignatureBytes);
    const StreamContainer container =
        standardInputContainer(std::span<const uint8_t>(buffer.data(), first));
    ScratchCopy copy{unnamedScratchFile()};
    if (copy.fd < 0) {
        throw RenderError(ExitStatus::inputUnreadable, "cannot keep standard input in " +
                                                           scratchFolder() + ": " +
                                                           std::strerror(errno));
    }
    // Must come before the loop, which reuses the buffer from its start.
    copy.append(buffer.data(), first);
    int64_t kept = static_cast<int64_t>(first);
    // readStandardInput returns less than asked only at the end of the stream, so a short read
    // ends the copy. A stream shorter than the signature skips the loop; one that ends exactly on
    // a full buffer takes one more pass, which reads 0 bytes.
    for (bool more = first == kStreamSignatureBytes; more;) {
        const size_t got = readStandardInput(buffer.data(), buffer.size());
        more = got == buffer.size();
        kept += static_cast<int64_t>(got);
        // Checked before the append, so the scratch file never grows past the container's limit,
        // even with an endless stream.
        if (kept > container.largestBytes) {
            throw RenderError(ExitStatus::unsupportedFormat,
                              "standard input goes on past the " +
                                  std::to_string(container.largestBytes >> 30) + " GiB that a " +
                                  container.name + " stream can use");
        }
        copy.append(buffer.data(), got);
    }
    // Writing left the offset at the end, and libsndfile reads through this same offset.
    lseek(copy.fd, 0, SEEK_SET);
    return copy.release();
}

} // namespace

SoundFileReader::SoundFileReader(const std::string& path)
    : name(path == kStandardStream ? "standard input" : path) {
    // From here `input` owns the descriptor. If the constructor throws further down, the
    // destructor of this finished member closes it, though ~SoundFileReader does not run.
    input.calls.fd = path == kStandardStream ? standardInputCopy() : openRegularFile(path);
    const OpenedSoundFile opened = openInTurn(
        [this] { return sf_open_virtual(descriptorCalls(), SFM_READ, &info, &input.calls); });
    file = opened.file;
    if (!file) {
        throw RenderError(ExitStatus::unsupportedFormat,
                          name + " is not an audio file that can be read: " + opened.failure);
    }
    if (info.channels < 1 || info.channels > 2) {
        // Closed by hand, here and in the rate check below, because a throwing constructor skips
        // the class's own destructor.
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
    // Runs before the members are destroyed, so the descriptor is still open while libsndfile
    // closes its side.
    sf_close(file);
}

SoundFileReader::OwnedDescriptor::~OwnedDescriptor() {
    if (calls.fd >= 0) {
        close(calls.fd);
    }
}

int64_t SoundFileReader::length() const {
    // Gives 0 both for an empty file and for an unknown length; lengthKnown() tells them apart.
    // With 0 frames it is true, with SF_COUNT_MAX false.
    return info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0;
}

bool SoundFileReader::lengthKnown() const {
    return info.frames >= 0 && info.frames < SF_COUNT_MAX;
}

Metadata SoundFileReader::metadata() const {
    Metadata fields;
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type) {
        // Absent and empty fields are both left out. The text is copied into the result, so it
        // does not depend on the open file.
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
    // libsndfile delivers interleaved samples: 512 frames take 512 values in mono and 1024 in
    // stereo.
    scratch.resize(static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
    const auto got = static_cast<int32_t>(readInterleaved(file, scratch.data(), frames));
    // Fewer frames than asked may be the plain end of the file, so it is an error only if a
    // descriptor call or libsndfile recorded one. The errno is preferred in the message, as it
    // names the cause.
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
        // The last sample of the frame serves as the right channel. In stereo, frame 3 takes
        // samples 6 and 7; in mono the stride is 1, so both channels take sample 3.
        right[frame] = scratch[first + stride - 1];
    }
    return got;
}

} // namespace quenvale::render
