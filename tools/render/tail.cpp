/*
 * Turns tail times in seconds into frame counts and keeps raw bytes in a scratch file that exists
 * only once something is appended. Appends go to the tracked end, reads give their own offset, and
 * clearing empties the file but keeps its descriptor for the next append.
 */
#include "tail.h"

#include "exit_status.h"
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace quenvale::render {

namespace {

int64_t framesIn(double seconds, double sampleRate) {
    return static_cast<int64_t>(std::llround(seconds * sampleRate));
}

RenderError cannotSetAside(int error) {
    return RenderError(ExitStatus::outputFailed, "cannot keep the tail's quiet stretch in " +
                                                     scratchFolder() + ": " + std::strerror(error));
}

} // namespace

ScratchStore::~ScratchStore() {
    if (fd >= 0) {
        close(fd);
    }
}

void ScratchStore::append(const void* bytes, size_t count) {
    if (fd < 0) {
        fd = unnamedScratchFile();
        if (fd < 0) {
            throw cannotSetAside(errno);
        }
    }
    // Seeking to `size` ties each append to the bytes counted so far: after a failed write `size`
    // is unchanged, so a later append would start at the same place.
    if (lseek(fd, size, SEEK_SET) < 0 || !writeAll(fd, static_cast<const uint8_t*>(bytes), count)) {
        throw cannotSetAside(errno);
    }
    size += static_cast<int64_t>(count);
}

void ScratchStore::read(int64_t offset, void* bytes, size_t count) const {
    auto* into = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t got =
            pread(fd, into + done, count - done, offset + static_cast<int64_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A read of 0 bytes means the file ended before `count` and sets no errno, so EIO
            // stands in.
            throw cannotSetAside(got == 0 ? EIO : errno);
        }
        done += static_cast<size_t>(got);
    }
}

void ScratchStore::clear() {
    size = 0;
    if (fd >= 0 && ftruncate(fd, 0) != 0) {
        throw cannotSetAside(errno);
    }
}

TailRule tailRuleFor(std::optional<double> tailSeconds, double sampleRate) {
    TailRule rule;
    if (tailSeconds) {
        // A tail of 0 seconds still sets the optional, to 0 frames, unlike no tail at all; 0.5 s
        // at 44100 Hz gives 22050.
        rule.fixedFrames = framesIn(*tailSeconds, sampleRate);
    }
    rule.longestFrames = framesIn(kLongestAutomaticTailSeconds, sampleRate);
    rule.silenceToEndFrames = framesIn(kSilenceToEndSeconds, sampleRate);
    return rule;
}

} // namespace quenvale::render
