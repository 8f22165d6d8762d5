#include "output_file.h"

#include "exit_status.h"
#include "interruption.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale::render {

namespace fs = std::filesystem;

namespace {

std::string systemReason() {
    return std::strerror(errno);
}

RenderError cannotWrite(const std::string& target, const std::string& reason) {
    return RenderError(ExitStatus::outputFailed, "cannot write " + target + ": " + reason);
}

fs::path folderOf(const std::string& target) {
    const fs::path parent = fs::path(target).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The permissions a file created with open(0666) would get.
mode_t usualFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool sameFile(const std::string& first, const std::string& second) {
    std::error_code error;
    if (fs::equivalent(first, second, error)) {
        return true;
    }
    std::error_code firstError;
    std::error_code secondError;
    const fs::path firstPath = fs::weakly_canonical(first, firstError);
    const fs::path secondPath = fs::weakly_canonical(second, secondError);
    return !firstError && !secondError && firstPath == secondPath;
}

void checkOutputTarget(const std::string& target, bool force,
                       const std::vector<std::string>& filesRead) {
    for (const std::string& read : filesRead) {
        if (sameFile(target, read)) {
            const std::string which = target == read ? "" : " (the same file as " + read + ")";
            throw RenderError(ExitStatus::outputRefused,
                              target + which + " is read by this command and is never overwritten");
        }
    }
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::is_directory(status)) {
        throw cannotWrite(target, "it is a folder");
    }
    if (fs::exists(status) && !force) {
        throw RenderError(ExitStatus::outputRefused,
                          target + " already exists (use --force to replace it)");
    }
    const fs::path folder = folderOf(target);
    if (!fs::is_directory(folder, error)) {
        throw cannotWrite(target, "folder " + folder.string() + " does not exist");
    }
}

PendingFile::PendingFile(std::string targetPath, bool replace)
    : target(std::move(targetPath)), replaceExisting(replace) {
    // Hidden, beside the target, named after it.
    std::string hiddenName = ".";
    hiddenName += fs::path(target).filename().string();
    hiddenName += ".XXXXXX";
    std::string pattern = (folderOf(target) / hiddenName).string();
    fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw cannotWrite(target, systemReason());
    }
    temporary = pattern;
    fchmod(fd, usualFileMode());
}

PendingFile::~PendingFile() {
    if (fd >= 0) {
        close(fd);
    }
    if (!committed) {
        std::remove(temporary.c_str());
    }
}

void PendingFile::commit() {
    stopIfInterrupted();
    if (fsync(fd) != 0) {
        throw cannotWrite(target, systemReason());
    }
    const int closing = close(fd);
    fd = -1;
    if (closing != 0) {
        throw cannotWrite(target, systemReason());
    }
    moveIntoPlace();
    committed = true;
}

void PendingFile::moveIntoPlace() {
    if (replaceExisting) {
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            throw cannotWrite(target, systemReason());
        }
        return;
    }
    // Without --force a file that someone created since the check is still
    // not replaced: the rename refuses an existing target, and where the file
    // system cannot do that, a hard link refuses it too.
    int moved = renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        moved = link(temporary.c_str(), target.c_str());
        if (moved == 0) {
            std::remove(temporary.c_str());
        }
    }
    if (moved != 0) {
        if (errno == EEXIST) {
            throw RenderError(ExitStatus::outputRefused,
                              target + " already exists (use --force to replace it)");
        }
        throw cannotWrite(target, systemReason());
    }
}

void writeWholeFile(const std::string& target, bool replaceExisting,
                    std::span<const uint8_t> bytes) {
    PendingFile file(target, replaceExisting);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            write(file.descriptor(), bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw cannotWrite(target, systemReason());
        }
        written += static_cast<size_t>(count);
    }
    file.commit();
}

} // namespace quenvale::render
