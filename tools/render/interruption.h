#pragma once

// Every signal whose default is to end the process ends quenvale-render at
// once, in whatever phase it is (opening, rendering, analysing, plotting),
// by the same signal, so that a calling shell sees it. The outputs are
// unnamed files until they are complete (see output_file.h), so dying leaves
// nothing of them; where a file system cannot hold unnamed files, the
// handler removes the temporary names registered here before it goes.
// SIGXFSZ is ignored: a file-size limit then shows as a failed write (EFBIG)
// and is reported as such.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quenvale::render {

void installInterruptionHandlers();

// A file name removed should a signal end the process while it is held.
class RemovedOnSignal {
public:
    RemovedOnSignal() = default;
    explicit RemovedOnSignal(const std::string& path);
    ~RemovedOnSignal();
    RemovedOnSignal(RemovedOnSignal&& other) noexcept;
    RemovedOnSignal& operator=(RemovedOnSignal&& other) noexcept;

    // The name stays, whatever happens.
    void release();

private:
    int slot = -1;
};

// While one exists, a signal waits: the outputs of a command are put in
// place all together or not at all, and a temporary name is known to the
// handler before anything can end the process. The last one to go honours
// the signal, saying whether the outputs were in place by then.
class SignalsDeferred {
public:
    enum class Afterwards { nothingWritten, outputsInPlace };
    explicit SignalsDeferred(Afterwards afterwards);
    ~SignalsDeferred();
    SignalsDeferred(const SignalsDeferred&) = delete;
    SignalsDeferred& operator=(const SignalsDeferred&) = delete;

private:
    Afterwards afterwards;
};

// The outputs of a batch while it runs, so that a signal that ends it says
// which jobs' outputs were written before it and which were not (those
// written stay, as they are complete). One at a time.
class BatchRecord {
public:
    // One entry per job: the names of what it writes, as the user sees them.
    explicit BatchRecord(std::vector<std::string> jobOutputs);
    ~BatchRecord();
    BatchRecord(const BatchRecord&) = delete;
    BatchRecord& operator=(const BatchRecord&) = delete;

    // Called while the job's outputs are being put in place, before a
    // deferred signal can be honoured.
    void markWritten(std::size_t job);

    // For the signal handler: only reads, and writes to stderr.
    void sayWhatWasWritten() const;

private:
    std::vector<std::string> outputs;
    std::unique_ptr<std::atomic<bool>[]> written;
};

} // namespace quenvale::render
