/*
 * Checks where output may go, writes it into temporary files, and puts the finished files into
 * place together. A target passes checkOutputTarget first, and the path it returns, with links
 * resolved, is what a PendingFile is built on. Bytes then go to the descriptor of an unnamed or
 * hidden file, so the target's name shows no half-written output. commitTogether flushes the
 * files, sends standard output's share, moves the rest into place, and withdraws the new targets
 * if a later move fails. Failures are thrown as RenderError, mostly with the text of errno, so
 * errno has to be read before another call changes it.
 */
#include "output_file.h"

#include "exit_status.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale::render {

namespace fs = std::filesystem;

namespace {

RenderError cannotWrite(const std::string& target, const std::string& reason) {
    return RenderError(ExitStatus::outputFailed, "cannot write " + target + ": " + reason);
}

RenderError alreadyExists(const std::string& target) {
    return RenderError(ExitStatus::outputRefused,
                       target + " already exists (use --force to replace it)");
}

fs::path folderOf(const std::string& target) {
    const fs::path parent = fs::path(target).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The file a chain of symbolic links ends at (which need not exist yet).
fs::path throughLinks(const fs::path& target) {
    // Each pass resolves one link, and a relative link counts from the folder that holds it:
    // /a/out.wav pointing to b/x.wav becomes /a/b/x.wav. The limit of 40 hops ends a cycle of
    // links, and a link that cannot be read is returned as it stands.
    fs::path path = target;
    std::error_code error;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(path, error)); ++hop) {
        const fs::path next = fs::read_symlink(path, error);
        if (error) {
            break;
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

const char* kindOfSpecialFile(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::character:
    case fs::file_type::block:
        return "a device";
    default:
        return "not a regular file";
    }
}

// A name beside the target that nothing has yet; short, so that a target
// name at the file system's limit still leaves room for it.
std::string freshSiblingName(const fs::path& folder) {
    // The multiplier is odd, so different counter values give different products modulo 2^32, and
    // two threads that read the same clock value still get different names. The longest name is 4
    // + 8 + 1 + 8 = 21 characters, which fits the buffer with its terminator.
    static std::atomic<unsigned> counter{0};
    const auto stamp =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (;;) {
        char name[32];
        std::snprintf(name, sizeof name, ".qv-%x-%x", static_cast<unsigned>(getpid()),
                      stamp ^ (counter.fetch_add(1) * 2654435761u));
        const fs::path candidate = folder / name;
        std::error_code error;
        // symlink_status looks at the entry itself, so a dangling link also counts as a taken
        // name.
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            return candidate.string();
        }
    }
}

std::string folderReason(const fs::path& folder, int error) {
    if (error == EACCES || error == EPERM || error == EROFS) {
        return "folder " + folder.string() + " is not writable (" + std::strerror(error) + ")";
    }
    return std::strerror(error);
}

// The permissions a file created with open(0666) would get. Read once,
// before main: umask() can only be read by setting it, which would race
// with the files the jobs of a batch create.
const mode_t usualFileMode = [] {
    // The mask is put back at once. With a mask of 022 the result is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}();

// Set by reserveStandardDescriptors and read by PendingFile's constructor. Once /dev/null has
// taken descriptor 1, writes to it succeed and the bytes vanish, so the closed state has to be
// remembered here.
bool standardOutputClosed = false;

} // namespace

// Has to run before other files are opened. Otherwise an output file could be given number 1 or 2,
// and text printed to standard output or error would land in it. Going upwards from 0 makes each
// open return the number being checked, since the lower ones are already taken.
void reserveStandardDescriptors() {
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(standard, F_GETFD) == -1 && errno == EBADF) {
            standardOutputClosed = standardOutputClosed || standard == STDOUT_FILENO;
            // The lowest free number is the one just found closed.
            open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
}

// Two names are the same file if they reach the same existing file, which also catches hard links
// and symbolic links. equivalent cannot answer for a file that does not exist yet, so the
// normalised paths are compared as well: out/../a.wav and a.wav match if the folder out exists.
// The standard stream matches nothing, not even itself.
bool sameFile(const std::string& first, const std::string& second) {
    if (first == kStandardStream || second == kStandardStream) {
        return false;
    }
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

// Takes no force flag: an input stays protected even where replacing files is allowed.
void checkNotRead(const std::string& target, const std::vector<std::string>& filesRead) {
    for (const std::string& read : filesRead) {
        if (sameFile(target, read)) {
            const std::string which = target == read ? "" : " (the same file as " + read + ")";
            throw RenderError(ExitStatus::outputRefused,
                              target + which + " is read by this command and is never overwritten");
        }
    }
}

std::string checkOutputTarget(const std::string& target, bool force,
                              const std::vector<std::string>& filesRead) {
    if (target == kStandardStream) {
        // Binary audio on a screen is of no use, and can upset the terminal.
        if (isatty(STDOUT_FILENO) == 1) {
            throw RenderError(ExitStatus::outputRefused,
                              "standard output is a terminal; send it into a file or a pipe "
                              "(quenvale-render IN - --type wav | ...)");
        }
        return target;
    }
    checkNotRead(target, filesRead);
    std::error_code error;
    // Two views of the target are needed. entry describes the name itself, so a dangling link
    // counts as existing and needs force; status describes what the links lead to, which decides
    // whether it is a folder or a special file.
    const fs::file_status entry = fs::symlink_status(target, error);
    std::string path = throughLinks(target).string();
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
        throw cannotWrite(target, "it is a folder (--out-dir DIR renders into one)");
    }
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        throw RenderError(
            ExitStatus::outputRefused,
            target + " is " + kindOfSpecialFile(status.type()) +
                ", not a regular file, and is never replaced" +
                (fs::is_character_file(status) ? " (-n in OUT's place writes no audio file)" : ""));
    }
    if (fs::exists(entry) && !force) {
        throw alreadyExists(target);
    }
    const fs::path folder = folderOf(path);
    if (!fs::is_directory(folder, error)) {
        throw cannotWrite(target, "folder " + folder.string() + " does not exist");
    }
    // Creating or renaming an entry needs both write and search permission on the folder; the
    // target's own permissions play no part.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        throw cannotWrite(target, folderReason(folder, errno));
    }
    // With links resolved, the later rename replaces the file a link points to and leaves the link
    // in place.
    return path;
}

PendingFile::PendingFile(std::string name, std::string targetPath, bool replace)
    : targetName(std::move(name)), path(std::move(targetPath)), replaceExisting(replace) {
    if (path == kStandardStream && standardOutputClosed) {
        throw cannotWrite("standard output", "it is closed");
    }
    // The temporary file lives in the target's own folder because neither a link nor a rename can
    // cross file systems. Standard output's data is copied rather than moved, so the scratch
    // folder will do.
    const fs::path folder = path == kStandardStream ? fs::path(scratchFolder()) : folderOf(path);
    fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        return;
    }
    // These codes mean that the kernel or the file system does not offer O_TMPFILE, so a named
    // file is tried. Others, such as EACCES or ENOSPC, are reported at once.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw cannotWrite(targetName, folderReason(folder, errno));
    }
    // No unnamed files here: a hidden name, removed on every way out that
    // can be caught.
    createNamed(folder.string());
    // Data for standard output never needs a name. The open descriptor keeps the file alive after
    // its name is removed.
    if (path == kStandardStream) {
        std::remove(temporary.c_str());
        temporary.clear();
        temporaryRemoval.release();
    }
}

void PendingFile::createNamed(const std::string& folder) {
    std::string pattern = (fs::path(folder) / ".qv-XXXXXX").string();
    // A signal waits until the new name is known to the handler.
    const SignalsDeferred untilRegistered(SignalsDeferred::Afterwards::nothingWritten);
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw cannotWrite(targetName, folderReason(folder, errno));
    }
    temporary = pattern;
    temporaryRemoval = RemovedOnSignal(temporary);
    // mkostemp creates the file with mode 0600, which the rename would carry over to the finished
    // output.
    fchmod(fd, usualFileMode);
}

// A file that was not committed disappears here: an unnamed one with its last descriptor, a hidden
// one by its name. After a successful move temporary is empty, so the output stays.
PendingFile::~PendingFile() {
    if (fd >= 0) {
        close(fd);
    }
    if (!temporary.empty()) {
        std::remove(temporary.c_str());
    }
}

void PendingFile::flushToDisk() {
    if (path == kStandardStream) {
        return;
    }
    if (fsync(fd) != 0) {
        throw cannotWrite(targetName, std::strerror(errno));
    }
}

void PendingFile::copyToStandardOutput() {
    std::array<uint8_t, 1 << 16> buffer;
    off_t offset = 0;
    for (;;) {
        // pread takes its own offset, so the copy starts at byte 0 although writing has left the
        // file position elsewhere.
        const ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw cannotWrite(targetName, std::strerror(errno));
        }
        if (got == 0) {
            return;
        }
        if (!writeAll(STDOUT_FILENO, buffer.data(), static_cast<size_t>(got))) {
            throw cannotWrite("standard output", std::strerror(errno));
        }
        offset += got;
    }
}

void PendingFile::linkAs(const std::string& linkPath) {
    // The unnamed file gets a name through its /proc entry, or, without
    // /proc, directly (which needs CAP_DAC_READ_SEARCH).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The /proc entry is itself a symbolic link, so AT_SYMLINK_FOLLOW is needed to link the open
    // file behind it. linkat never replaces an existing name; it fails with EEXIST.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linkPath.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return;
    }
    if (errno == ENOENT && linkat(fd, "", AT_FDCWD, linkPath.c_str(), AT_EMPTY_PATH) == 0) {
        return;
    }
    if (errno == EEXIST) {
        throw alreadyExists(targetName);
    }
    throw cannotWrite(targetName, std::strerror(errno));
}

// Three routes: an unnamed file that must not replace anything is linked straight to the target;
// an unnamed file that may replace gets a hidden name and is renamed; a file that already has a
// hidden name is only renamed.
void PendingFile::moveIntoPlace() {
    if (temporary.empty() && !replaceExisting) {
        linkAs(path);
        createdTarget = true;
        return;
    }
    if (temporary.empty()) {
        // A name cannot be given over an existing one; the file gets a
        // hidden one first, which the rename then moves onto the target.
        temporary = freshSiblingName(folderOf(path));
        temporaryRemoval = RemovedOnSignal(temporary);
        try {
            linkAs(temporary);
        } catch (...) {
            // The link failed, so this object does not own that name, and the destructor must not
            // remove it.
            temporary.clear();
            throw;
        }
    }
    std::error_code error;
    // Has to be read before the rename, after which the target exists in either case.
    const bool existed = fs::exists(fs::symlink_status(path, error));
    if (replaceExisting) {
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            throw cannotWrite(targetName, std::strerror(errno));
        }
    } else {
        // Without --force a file that someone created since the check is
        // still not replaced: the rename refuses an existing target, and
        // where the file system cannot do that, a hard link refuses it too.
        int moved =
            renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        // EINVAL and ENOSYS mean that the flag or the call is not supported. EEXIST is not among
        // them, so an existing target goes straight to the refusal below. link leaves the file
        // with two names, hence the removal of the hidden one.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            moved = link(temporary.c_str(), path.c_str());
            if (moved == 0) {
                std::remove(temporary.c_str());
            }
        }
        if (moved != 0) {
            throw errno == EEXIST ? alreadyExists(targetName)
                                  : cannotWrite(targetName, std::strerror(errno));
        }
    }
    // The hidden name is gone now, so neither the destructor nor the signal handler should try to
    // remove it.
    temporary.clear();
    temporaryRemoval.release();
    createdTarget = !existed;
}

// Removes only a target that did not exist before. A replaced file keeps its new contents, since
// the old ones are gone and removing it would leave nothing.
void PendingFile::withdraw() {
    if (createdTarget) {
        std::remove(path.c_str());
        createdTarget = false;
    }
}

void commitTogether(std::span<PendingFile* const> files, const std::function<void()>& whenInPlace) {
    // Flushing can still fail, for instance on a full disk, so it is done for all files before any
    // output becomes visible.
    for (PendingFile* file : files) {
        file->flushToDisk();
    }
    // Standard output first: once it has the bytes they cannot be taken
    // back, so everything else waits for it.
    for (PendingFile* file : files) {
        if (file->path == kStandardStream) {
            file->copyToStandardOutput();
        }
    }
    // From here a signal waits until all files are placed and whenInPlace has run, so it cannot
    // leave only some of them in place.
    const SignalsDeferred untilAllInPlace(SignalsDeferred::Afterwards::outputsInPlace);
    size_t placed = 0;
    try {
        for (; placed < files.size(); ++placed) {
            if (files[placed]->path != kStandardStream) {
                files[placed]->moveIntoPlace();
            }
        }
    } catch (...) {
        // placed is the index of the file that failed. If the third of three fails, placed is 2
        // and files 0 and 1 are withdrawn; the failed one is cleaned up by its destructor.
        for (size_t earlier = 0; earlier < placed; ++earlier) {
            files[earlier]->withdraw();
        }
        throw;
    }
    if (whenInPlace) {
        whenInPlace();
    }
}

std::string scratchFolder() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return folder && *folder ? folder : "/tmp";
}

// The caller owns the descriptor and has to close it; a negative value means that both ways
// failed.
int unnamedScratchFile() {
    const std::string where = scratchFolder();
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Named only for the moment until it is unlinked; a signal waits.
        const SignalsDeferred untilUnnamed(SignalsDeferred::Afterwards::nothingWritten);
        std::string pattern = where + "/.qv-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0) {
            unlink(pattern.c_str());
        }
    }
    return fd;
}

// write may take fewer bytes than asked, as a pipe often does, so the loop goes on from where it
// stopped. On false, errno holds the reason; a write of 0 bytes sets none, so EIO stands in for
// it. A count of 0 succeeds without a call.
bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    size_t written = 0;
    while (written < count) {
        const ssize_t done = write(fd, bytes + written, count - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return false;
        }
        written += static_cast<size_t>(done);
    }
    return true;
}

void writeWholeFile(PendingFile& file, std::span<const uint8_t> bytes) {
    if (!writeAll(file.descriptor(), bytes.data(), bytes.size())) {
        throw cannotWrite(file.name(), std::strerror(errno));
    }
}

} // namespace quenvale::render
