#pragma once

// Ctrl-C, SIGTERM and SIGHUP do not kill the render outright: the handler
// only records the signal, the render stops at the next block, its
// temporary file is removed on the way out, and main then ends the process
// by the same signal so that a calling shell sees the interruption.

namespace quenvale::render {

void installInterruptionHandlers();

// The signal received, or 0.
int pendingInterruption();

// Throws Interrupted when a signal has arrived.
void stopIfInterrupted();

// Thrown by stopIfInterrupted; carries the signal number.
struct Interrupted {
    int signalNumber;
};

// Restores the default action of the signal and raises it again.
[[noreturn]] void endBySignal(int signalNumber);

} // namespace quenvale::render
