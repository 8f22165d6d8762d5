/*
 * Runs a short encode into a growable byte buffer and turns a failure into a RenderError.
 * libsndfile reaches the buffer through a table of callbacks, which get the same MemoryFile back
 * as their user pointer and so share its bytes and position. The buffer lasts for one tryEncoder
 * call and its contents are then dropped.
 */
#include "trial_encode.h"

#include "containers.h"
#include "exit_status.h"
#include "sound_file_descriptor.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace quenvale::render {

namespace {

// A file in memory, which libsndfile writes and seeks in as in a file.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* memory = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? memory->position
                                                 : memoryLength(user);
    // Only a position before the start is corrected: from 10, a relative offset of -30 gives 0.
    // One past the end is kept.
    memory->position = std::max<sf_count_t>(0, base + offset);
    return memory->position;
}

sf_count_t memoryRead(void* bytes, sf_count_t count, void* user) {
    auto* memory = static_cast<MemoryFile*>(user);
    // With 100 bytes, position 90 and a count of 32, this gives 10.
    const sf_count_t available =
        std::clamp<sf_count_t>(memoryLength(user) - memory->position, 0, count);
    std::copy_n(memory->bytes.begin() + memory->position, available, static_cast<uint8_t*>(bytes));
    memory->position += available;
    return available;
}

sf_count_t memoryWrite(const void* bytes, sf_count_t count, void* user) {
    auto* memory = static_cast<MemoryFile*>(user);
    const auto end = static_cast<size_t>(memory->position + count);
    // Grows but never shrinks, so 44 bytes rewritten at the start of 1000 leave 1000. It must
    // precede the copy, whose iterator a reallocation would invalidate.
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

} // namespace

void tryEncoder(const std::string& outputName, int format, int sampleRate) {
    MemoryFile memory;
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format;
    auto [trial, reason] =
        openInTurn([&] { return sf_open_virtual(&memoryCalls, SFM_WRITE, &info, &memory); });
    if (trial) {
        const std::vector<float> silence(size_t{2} * 1024, 0.0f);
        const bool written = sf_writef_float(trial, silence.data(), 1024) == 1024;
        // Read before sf_close, which frees the handle.
        reason = written ? "" : sf_strerror(trial);
        // Closing can fail too, since encoders may flush there; an earlier reason is kept.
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

} // namespace quenvale::render
