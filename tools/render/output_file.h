#pragma once

// Writing an output so that nothing the user had is lost: the new file is
// built as an unnamed file (O_TMPFILE) in the target's own folder and given
// its name only once it is complete, so no way of ending the process, not
// even SIGKILL, leaves a partial file. Where the file system has no unnamed
// files, a short hidden name is used instead and removed on every failure
// and every signal that can be caught. All outputs of one command are put
// in place together: a failure of any removes them all.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "interruption.h"

namespace quenvale::render {

// The name that stands for standard input or standard output.
inline constexpr const char* kStandardStream = "-";

// Gives /dev/null to any of descriptors 0 to 2 that the caller left closed,
// so that no file opened later takes one of their numbers (and a message or
// a report lands in it); standard output stays refused as an OUT then.
void reserveStandardDescriptors();

// Refuses a target that is one of `filesRead` (never overwritten, even with
// --force), that exists while `force` is off, that is a folder or anything
// else but a regular file, or whose folder is missing or not writable, and
// standard output ("-") when it is a terminal. Returns the path to write:
// the target, or where its symbolic links lead, so that the output goes
// through them as cp and sox write. Throws RenderError.
std::string checkOutputTarget(const std::string& target, bool force,
                              const std::vector<std::string>& filesRead);

// True when the two names are the same file (the same device and inode
// once every symbolic link is followed), or would be once created.
bool sameFile(const std::string& first, const std::string& second);

// Refuses a target that is one of `filesRead`: a file the command reads is
// never overwritten, even with --force. Throws RenderError(outputRefused).
void checkNotRead(const std::string& target, const std::vector<std::string>& filesRead);

class PendingFile {
public:
    // Creates the unnamed file for `path` (from checkOutputTarget; "-" for
    // standard output, which gets the file's bytes once it is complete);
    // `name` is the target as the user gave it, for messages. Throws
    // RenderError(outputFailed).
    PendingFile(std::string name, std::string path, bool replaceExisting);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int descriptor() const { return fd; }
    const std::string& name() const { return targetName; }

private:
    friend void commitTogether(std::span<PendingFile* const> files,
                               const std::function<void()>& whenInPlace);

    void createNamed(const std::string& folder);
    void flushToDisk();
    void copyToStandardOutput();
    void moveIntoPlace();
    void linkAs(const std::string& linkPath);
    void withdraw();

    std::string targetName;
    std::string path;
    bool replaceExisting;
    int fd = -1;
    std::string temporary; // the fallback's hidden name; empty for an unnamed file
    RemovedOnSignal temporaryRemoval;
    bool createdTarget = false;
};

// Puts every file in place, or none: a failure removes those already put
// in place (an earlier file that one of them replaced is gone by then).
// `whenInPlace` is told once all are, before a signal that came meanwhile
// ends the process. Throws RenderError(outputFailed) or (outputRefused).
void commitTogether(std::span<PendingFile* const> files,
                    const std::function<void()>& whenInPlace = {});

// A small file (a preset) written through a PendingFile.
void writeWholeFile(PendingFile& file, std::span<const uint8_t> bytes);

// Every byte of `bytes` to the descriptor, through interruptions and short
// writes; false with errno set when that fails.
bool writeAll(int fd, const uint8_t* bytes, size_t count);

// The folder for scratch files: TMPDIR, or /tmp.
std::string scratchFolder();

// A read-write file without a name in the scratch folder (O_TMPFILE, or a
// name removed at once where the file system has no unnamed files), gone
// when it is closed, however the process ends; -1 with errno set when none
// can be made.
int unnamedScratchFile();

} // namespace quenvale::render
