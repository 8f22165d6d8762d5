#pragma once

// libsndfile reaching a file only through our own calls on its descriptor,
// and libsndfile's opens taken in turn.

#include <sndfile.h>

#include <mutex>
#include <string>

namespace quenvale::render {

// A file libsndfile reaches only through our own file calls, never by
// its descriptor: libsndfile closes a descriptor it was given when an open
// fails, whatever it was asked, and a number closed twice may be the file
// another job of a batch has just opened. Each failure is kept with its
// errno, since some encoders (MP3, Ogg) do not pass a failed write on.
struct SoundFileDescriptor {
    int fd = -1;
    int error = 0;
};

// The calls, for sf_open_virtual with a SoundFileDescriptor as its user data.
SF_VIRTUAL_IO* descriptorCalls();

struct OpenedSoundFile {
    SNDFILE* file;
    std::string failure; // libsndfile's reason, when there is no file
};

// libsndfile keeps why an open failed in one slot for the whole process,
// which every open sets, the ones that succeed too: the jobs of a batch
// open their files in turn, each reading its own reason before the next
// open can change it.
std::mutex& soundFileOpeningTurn();

template <typename Open> OpenedSoundFile openInTurn(Open open) {
    const std::lock_guard<std::mutex> turn(soundFileOpeningTurn());
    SNDFILE* file = open();
    return {file, file ? std::string() : std::string(sf_strerror(nullptr))};
}

} // namespace quenvale::render
