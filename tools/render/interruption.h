#pragma once

// Every signal whose default is to end the process ends quenvale-render at
// once, in whatever phase it is (opening, rendering, analysing, plotting),
// by the same signal, so that a calling shell sees it. The outputs are
// unnamed files until they are complete (see output_file.h), so dying leaves
// nothing of them; where a file system cannot hold unnamed files, the
// handler removes the temporary names registered here before it goes.
// SIGXFSZ is ignored: a file-size limit then shows as a failed write (EFBIG)
// and is reported as such.

#include <string>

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

} // namespace quenvale::render
