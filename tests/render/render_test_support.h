#pragma once

// Helpers for the end-to-end tests of quenvale-render: real audio files
// written with libsndfile, the built program run as a child process, and the
// built plug-in module driven directly, as a host would, for comparison.

#include <sndfile.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace quenvale::render_test {

// AddressSanitizer reserves terabytes of address space up front and brings
// its own operator new, so neither an address space limit nor a preloaded
// allocator reaches a program built with it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// A fresh folder, removed with everything in it at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string path(const std::string& name) const { return folder + "/" + name; }
    // A file next to the folder, outside what a test compares, and named
    // after it: tests running at once (in other builds too) never share one.
    std::string beside(const std::string& suffix) const { return folder + "." + suffix; }
    const std::string& location() const { return folder; }
    // The names in the folder, hidden ones included, sorted.
    std::vector<std::string> listing() const;

private:
    std::string folder;
};

struct Outcome {
    int exitStatus = -1;  // -1 when ended by a signal
    int signalNumber = 0; // the signal that ended it, or 0
    std::string errors;   // everything on stderr
    std::string output;   // everything on stdout
};

// A standard descriptor the child starts without.
inline constexpr int kClosed = -2;

// How the child is started.
struct Launch {
    int standardInput = -1;  // a descriptor; -1: /dev/null
    int standardOutput = -1; // a descriptor; -1: captured (by startRender: /dev/null); kClosed
    rlim_t fileSizeLimit = RLIM_INFINITY;     // writes past it fail as on a full disk
    rlim_t addressSpaceLimit = RLIM_INFINITY; // allocations past it fail
    std::string scratchFolder;                // TMPDIR, when given
    bool withoutUnnamedFiles = false;         // as on a file system without O_TMPFILE
    bool withoutLargeAllocations = false;     // operator new of a large block throws bad_alloc
};

// Runs quenvale-render with `arguments`, stdout and stderr captured (stderr
// is not a terminal, so no progress bar), stdin from /dev/null unless the
// launch says otherwise.
Outcome runRender(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY);
Outcome runRender(const std::vector<std::string>& arguments, const Launch& launch);

// Starts it without waiting; finish with waitFor.
pid_t startRender(const std::vector<std::string>& arguments, const std::string& errorsFile,
                  const Launch& launch = {});
Outcome waitFor(pid_t child, const std::string& errorsFile);

// True when the folder's file system has unnamed files (O_TMPFILE): only
// there can an output survive no SIGKILL as a partial file.
bool holdsUnnamedFiles(const std::string& folder);

// Waits until the child has a file open in `folder` (its unnamed output
// shows there); false after some seconds without one.
bool waitUntilWritingInto(pid_t child, const std::string& folder);

struct Audio {
    SF_INFO info = {};
    std::vector<double> samples; // interleaved, as libsndfile decodes them
    int64_t frames() const { return info.frames; }
};

Audio readAudio(const std::string& path);

// A test signal: 0.25 s of noise bursts and a tone, then silence, in the
// given format; `amplitude` scales the loudest sample.
void writeSignal(const std::string& path, int format, int channels, int sampleRate, double seconds,
                 double amplitude = 0.5);

// Planar stereo output of the plug-in.
struct Stereo {
    std::vector<double> left;
    std::vector<double> right;
    bool singlePrecision = true; // the values are floats from the 32-bit path
};

struct DirectSettings {
    std::array<std::optional<float>, 6> parameters;
    bool doublePrecision = false;
    int blockSize = 512;
    int64_t tailFrames = 0; // silence fed after the input
};

// The built Quenvale module loaded and driven through its record with the
// same dither seeding the renderer uses, on the input file's samples.
Stereo renderDirectly(const std::string& inputPath, const DirectSettings& settings);

// Writes `stereo` with libsndfile in `format` (integers correctly rounded
// and saturated, without dither; no peak chunk) and decodes it again: the
// samples the renderer's file must hold.
Audio storedAs(const Stereo& stereo, int format, int sampleRate, const std::string& scratchPath);

// The frame count up to and including the last frame with a sample at or
// above -90 dBFS.
int64_t audibleLength(const Stereo& stereo);

std::vector<uint8_t> fileBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace quenvale::render_test
