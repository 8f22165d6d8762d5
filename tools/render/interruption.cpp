#include "interruption.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace quenvale::render {

namespace {

std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free state");

extern "C" void recordSignal(int signalNumber) {
    receivedSignal.store(signalNumber, std::memory_order_relaxed);
}

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

void installInterruptionHandlers() {
    struct sigaction action = {};
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kHandledSignals) {
        sigaction(signalNumber, &action, nullptr);
    }
}

int pendingInterruption() {
    return receivedSignal.load(std::memory_order_relaxed);
}

void stopIfInterrupted() {
    if (const int signalNumber = pendingInterruption()) {
        throw Interrupted{signalNumber};
    }
}

void endBySignal(int signalNumber) {
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber);
}

} // namespace quenvale::render
