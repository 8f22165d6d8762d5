#pragma once

// Writing an output so that nothing the user had is lost: the new file is
// built under a temporary name in the target's own folder and renamed into
// place only once it is complete, so a failure or an interruption leaves the
// folder as it was.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quenvale::render {

// Refuses a target that is one of `filesRead` (never overwritten, even with
// --force), that exists while `force` is off, or that is a folder. Throws
// RenderError.
void checkOutputTarget(const std::string& target, bool force,
                       const std::vector<std::string>& filesRead);

// True when the two names are the same file, or would be once created.
bool sameFile(const std::string& first, const std::string& second);

class PendingFile {
public:
    // Creates the temporary file; throws RenderError(outputFailed).
    PendingFile(std::string target, bool replaceExisting);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int descriptor() const { return fd; }

    // Flushes the file to disk and renames it to the target. Without
    // `replaceExisting` a target that appeared in the meantime is still not
    // replaced. Throws RenderError(outputFailed) or (outputRefused).
    void commit();

private:
    void moveIntoPlace();

    std::string target;
    std::string temporary;
    bool replaceExisting;
    int fd = -1;
    bool committed = false;
};

// A small file (a preset) written through a PendingFile.
void writeWholeFile(const std::string& target, bool replaceExisting,
                    std::span<const uint8_t> bytes);

} // namespace quenvale::render
