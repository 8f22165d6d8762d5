/*
 * Turns a fatal signal into a failed verdict on a pipe. A NotedCall copies the call's name into
 * static storage, and reportFaultsTo() stores the pipe before it installs onFault(), so the
 * handler has somewhere to write from the start. The handler builds a Message in a fixed buffer on
 * its stack. Floating-point traps and hits on guarded pages end the process there; another fault
 * is reported only while a call is noted, then passed to the earlier action.
 */
#include "fault_report.h"

#include "tools/host/guarded_memory.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace quenvale::validate {

namespace {

// The call in progress, copied so the handler reads no heap object.
char notedCall[512];
std::atomic<bool> callNoted{false};

int reportPipe = -1;
constexpr std::array<int, 3> kHandledSignals = {SIGSEGV, SIGBUS, SIGFPE};
struct sigaction previousActions[3];

// Appending without the C library's formatting, which a handler may not call.
class Message {
public:
    Message& operator<<(const char* text) {
        // Keeps at most 1023 characters; longer text is cut without notice.
        while (*text != '\0' && length + 1 < sizeof text_) {
            text_[length++] = *text++;
        }
        return *this;
    }
    void send() const {
        size_t written = 0;
        while (written < length) {
            // A pipe may take only part of the text, so the loop resumes after the bytes already
            // written.
            const ssize_t n = write(reportPipe, text_ + written, length - written);
            if (n <= 0) {
                return;
            }
            written += static_cast<size_t>(n);
        }
    }

private:
    char text_[1024] = {};
    size_t length = 0;
};

const char* callInProgress() {
    return callNoted.load(std::memory_order_acquire) ? notedCall : "a call into the plug-in";
}

const char* floatingPointKind(int code) {
    switch (code) {
    case FPE_FLTINV:
        return "invalid operation";
    case FPE_FLTDIV:
        return "division by zero";
    case FPE_FLTOVF:
        return "overflow";
    case FPE_FLTUND:
        return "underflow";
    case FPE_FLTRES:
        return "inexact result";
    case FPE_INTDIV:
        return "integer division by zero";
    default:
        return "an arithmetic fault";
    }
}

[[noreturn]] void reportAndEnd(const Message& message) {
    message.send();
    // _exit() skips exit handlers and static destructors, which must not run from a signal handler
    // that interrupted arbitrary code.
    _exit(0);
}

void onFault(int signal, siginfo_t* info, void*) {
    if (signal == SIGFPE) {
        Message message;
        message << "F" << callInProgress() << " raised a floating-point exception ("
                << floatingPointKind(info->si_code)
                << ") with the host's traps enabled: a plug-in must mask the exceptions it "
                   "may raise and restore the host's mask afterwards";
        reportAndEnd(message);
    }
    bool afterCall = true;
    if (const char* finding = host::guardFaultAt(info->si_addr, afterCall)) {
        Message message;
        message << "F";
        if (afterCall) {
            message << callInProgress() << " ";
        }
        message << finding;
        reportAndEnd(message);
    }
    // Any other fault: named with the call it happened in, if any, and left
    // to the earlier handler (a sanitizer's, or the default), which sees it
    // when the faulting instruction runs again and ends the process.
    if (callNoted.load(std::memory_order_acquire)) {
        Message message;
        message << "Fthe plug-in crashed in " << notedCall;
        message.send();
    }
    // Both arrays share an index: SIGBUS is entry 1, so previousActions[1] is put back.
    const auto handled = std::find(kHandledSignals.begin(), kHandledSignals.end(), signal);
    sigaction(signal, &previousActions[handled - kHandledSignals.begin()], nullptr);
}

} // namespace

void reportFaultsTo(int resultPipe) {
    reportPipe = resultPipe;
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kHandledSignals.size(); ++i) {
        sigaction(kHandledSignals[i], &action, &previousActions[i]);
    }
}

NotedCall::NotedCall(const std::string& call) {
    // A name of 600 bytes is cut to 511, leaving room for the terminator. The flag is set after
    // the text is complete, so a handler that sees it reads a whole name.
    const size_t length = std::min(call.size(), sizeof notedCall - 1);
    std::memcpy(notedCall, call.data(), length);
    notedCall[length] = '\0';
    callNoted.store(true, std::memory_order_release);
}

NotedCall::~NotedCall() {
    callNoted.store(false, std::memory_order_release);
}

} // namespace quenvale::validate
