/*
 * Implements libsndfile's virtual file calls over a plain descriptor passed as user data. Length,
 * seek, read, write and tell all act on that descriptor and share its one file offset, while
 * failed reads and writes leave their errno in the same struct for the reader or writer to check
 * afterwards. The mutex that openInTurn holds lives here too.
 */
#include "sound_file_descriptor.h"

#include "output_file.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale::render {

namespace {

// The reason of a failure ("No space left on device") is the user's to
// know, so each call keeps its errno.
using Descriptor = SoundFileDescriptor;

sf_count_t descriptorLength(void* user) {
    struct stat status = {};
    return fstat(static_cast<Descriptor*>(user)->fd, &status) == 0 ? status.st_size : -1;
}

sf_count_t descriptorSeek(sf_count_t offset, int whence, void* user) {
    return lseek(static_cast<Descriptor*>(user)->fd, offset, whence);
}

// Loops until `count` bytes are in, since read() may return fewer. On end of file or an error it
// returns what it has so far, so only the stored errno tells the two apart.
sf_count_t descriptorRead(void* bytes, sf_count_t count, void* user) {
    auto* descriptor = static_cast<Descriptor*>(user);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = read(descriptor->fd, static_cast<char*>(bytes) + done,
                                 static_cast<size_t>(count - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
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

sf_count_t descriptorWrite(const void* bytes, sf_count_t count, void* user) {
    auto* descriptor = static_cast<Descriptor*>(user);
    // After one failure every later write is refused, which keeps the first errno and adds nothing
    // behind the gap.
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

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell. The table holds no state
// of its own, so all open files can share it.
SF_VIRTUAL_IO calls = {descriptorLength, descriptorSeek, descriptorRead, descriptorWrite,
                       descriptorTell};

} // namespace

SF_VIRTUAL_IO* descriptorCalls() {
    return &calls;
}

std::mutex& soundFileOpeningTurn() {
    static std::mutex turn;
    return turn;
}

} // namespace quenvale::render
