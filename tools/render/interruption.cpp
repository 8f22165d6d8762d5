#include "interruption.h"

#include "exit_status.h"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <unistd.h>
#include <utility>

namespace quenvale::render {

namespace {

// Room for the temporary names of every job of a batch at once.
constexpr int kSlots = 512;

enum SlotState : int { kFree, kFilling, kHeld };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

std::array<Slot, kSlots> slots;
std::atomic<int> deferrals{0};
std::atomic<int> deferredSignal{0};
std::atomic<bool> stderrIsTerminal{false};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free state");

void say(const char* text) {
    // write() is safe in a signal handler; a failure has nowhere to go.
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(ignored);
}

constexpr const char* kNotWritten = "quenvale-render: interrupted; the output was not written\n";

// The batch running, if any; the handler reads it instead of saying one
// thing of all outputs.
std::atomic<const BatchRecord*> runningBatch{nullptr};
static_assert(std::atomic<const BatchRecord*>::is_always_lock_free);

// Raised by the instruction that failed: returning would run it again, so
// these never wait.
bool isFault(int signalNumber) {
    return signalNumber == SIGILL || signalNumber == SIGTRAP || signalNumber == SIGABRT ||
           signalNumber == SIGBUS || signalNumber == SIGFPE || signalNumber == SIGSEGV ||
           signalNumber == SIGSYS;
}

[[noreturn]] void endNow(int signalNumber, const char* message) {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == kHeld) {
            unlink(slot.path);
        }
    }
    // A reader of standard output that went away needs no word of it.
    if (signalNumber != SIGPIPE) {
        if (stderrIsTerminal.load(std::memory_order_relaxed)) {
            say("\n");
        }
        const BatchRecord* batch = runningBatch.load(std::memory_order_acquire);
        if (batch && !isFault(signalNumber)) {
            batch->sayWhatWasWritten();
        } else {
            say(message);
        }
    }
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

extern "C" void onSignal(int signalNumber) {
    if (isFault(signalNumber)) {
        endNow(signalNumber, "quenvale-render: internal fault; the output was not written\n");
    }
    if (deferrals.load(std::memory_order_acquire) > 0) {
        deferredSignal.store(signalNumber, std::memory_order_release);
        return;
    }
    endNow(signalNumber, kNotWritten);
}

// Those whose default action ends the process (with or without a core
// file). The faults among them still end it, by the same signal, after the
// temporary names are gone.
constexpr int kEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};

} // namespace

void installInterruptionHandlers() {
    stderrIsTerminal.store(isatty(STDERR_FILENO) == 1, std::memory_order_relaxed);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kEndingSignals) {
        sigaction(signalNumber, &action, nullptr);
    }
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaction(signalNumber, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        throw RenderError(ExitStatus::outputFailed, "cannot write " + path + ": name too long");
    }
    for (int index = 0; index < kSlots; ++index) {
        int expected = kFree;
        if (slots[index].state.compare_exchange_strong(expected, kFilling,
                                                       std::memory_order_acquire)) {
            std::memcpy(slots[index].path, path.c_str(), path.size() + 1);
            slots[index].state.store(kHeld, std::memory_order_release);
            slot = index;
            return;
        }
    }
    throw RenderError(ExitStatus::internalError, "too many files written at once");
}

RemovedOnSignal::~RemovedOnSignal() {
    release();
}

RemovedOnSignal::RemovedOnSignal(RemovedOnSignal&& other) noexcept : slot(other.slot) {
    other.slot = -1;
}

RemovedOnSignal& RemovedOnSignal::operator=(RemovedOnSignal&& other) noexcept {
    if (this != &other) {
        release();
        slot = other.slot;
        other.slot = -1;
    }
    return *this;
}

void RemovedOnSignal::release() {
    if (slot >= 0) {
        slots[slot].state.store(kFree, std::memory_order_release);
        slot = -1;
    }
}

SignalsDeferred::SignalsDeferred(Afterwards what) : afterwards(what) {
    deferrals.fetch_add(1, std::memory_order_acq_rel);
}

SignalsDeferred::~SignalsDeferred() {
    if (deferrals.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (const int signalNumber = deferredSignal.exchange(0, std::memory_order_acq_rel)) {
            // What was being put in place when the signal came is there now,
            // unless a failure has just taken it away again.
            const bool inPlace =
                afterwards == Afterwards::outputsInPlace && std::uncaught_exceptions() == 0;
            endNow(signalNumber, inPlace
                                     ? "quenvale-render: interrupted once the output was written\n"
                                     : kNotWritten);
        }
    }
}

BatchRecord::BatchRecord(std::vector<std::string> jobOutputs)
    : outputs(std::move(jobOutputs)), written(new std::atomic<bool>[outputs.size()]) {
    for (std::size_t job = 0; job < outputs.size(); ++job) {
        written[job].store(false, std::memory_order_relaxed);
    }
    runningBatch.store(this, std::memory_order_release);
}

BatchRecord::~BatchRecord() {
    runningBatch.store(nullptr, std::memory_order_release);
}

void BatchRecord::markWritten(std::size_t job) {
    written[job].store(true, std::memory_order_release);
}

void BatchRecord::sayWhatWasWritten() const {
    say("quenvale-render: interrupted; written before it:");
    for (const bool wanted : {true, false}) {
        bool any = false;
        for (std::size_t job = 0; job < outputs.size(); ++job) {
            if (written[job].load(std::memory_order_acquire) == wanted) {
                say(any ? ", " : " ");
                say(outputs[job].c_str());
                any = true;
            }
        }
        if (!any) {
            say(" none");
        }
        say(wanted ? "; not written:" : "\n");
    }
}

} // namespace quenvale::render
