/*
 * Turns a fatal signal in a check's process into a verdict on the result pipe. NotedCall and
 * GuardedPages publish plain data, a call text and a table of page addresses, which onFault reads
 * without touching the heap. Each publisher raises an atomic flag after filling its data and
 * lowers it when its scope ends. reportFaultsTo must run first, since it sets the pipe and saves
 * the earlier handlers that unrecognised faults are handed back to.
 */
#include "fault_report.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <new>

namespace quenvale::validate {

namespace {

// The protected pages of every live GuardedPages, for the handler. A slot is
// claimed, then filled, then marked used; the handler reads used slots only.
struct GuardSlot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> used{false};
    const unsigned char* before = nullptr; // the page ahead of the buffer
    const unsigned char* after = nullptr;  // the page behind it
    size_t pageBytes = 0;
    char name[48] = {};
};

// Fixed in size so that the handler never meets a table being reallocated. When all slots are
// claimed, a new buffer still gets its protected pages, but a fault there is not reported by name.
std::array<GuardSlot, 512> guardSlots;

// The call in progress, copied so the handler reads no heap object.
char notedCall[512];
std::atomic<bool> callNoted{false};

int reportPipe = -1;
constexpr std::array<int, 3> kHandledSignals = {SIGSEGV, SIGBUS, SIGFPE};
// Parallel to kHandledSignals: entry i holds the action that signal i had before.
struct sigaction previousActions[3];

// Appending without the C library's formatting, which a handler may not call.
class Message {
public:
    Message& operator<<(const char* text) {
        // One byte stays free for the terminator, so a report is cut at 1023 characters.
        while (*text != '\0' && length + 1 < sizeof text_) {
            text_[length++] = *text++;
        }
        return *this;
    }
    void send() const {
        size_t written = 0;
        // A pipe may take only part of the text per write, so the rest is sent from where it
        // stopped. An error or zero ends the attempt, as nothing more can be done inside a
        // handler.
        while (written < length) {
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

// The range is half open: for a 4096-byte page at 0x1000, 0x1fff is inside and 0x2000 is not.
bool within(const void* address, const unsigned char* page, size_t bytes) {
    const auto* byte = static_cast<const unsigned char*>(address);
    return page != nullptr && byte >= page && byte < page + bytes;
}

[[noreturn]] void reportAndEnd(const Message& message) {
    message.send();
    // Ends at once, without the exit handlers or static destructors that exit would run in a
    // faulted process. The verdict travels through the pipe, not the status.
    _exit(0);
}

void onFault(int signal, siginfo_t* info, void*) {
    // Handled before the page search because si_addr holds the address of the faulting instruction
    // for SIGFPE, not of a memory access.
    if (signal == SIGFPE) {
        Message message;
        message << "F" << callInProgress() << " raised a floating-point exception ("
                << floatingPointKind(info->si_code)
                << ") with the host's traps enabled: a plug-in must mask the exceptions it "
                   "may raise and restore the host's mask afterwards";
        reportAndEnd(message);
    }
    for (const GuardSlot& slot : guardSlots) {
        // Acquire pairs with the release in the GuardedPages constructor, so a slot seen as used
        // has its addresses and name complete.
        if (!slot.used.load(std::memory_order_acquire)) {
            continue;
        }
        const bool before = within(info->si_addr, slot.before, slot.pageBytes);
        if (before || within(info->si_addr, slot.after, slot.pageBytes)) {
            Message message;
            message << "F" << callInProgress() << " wrote beyond the guard zone "
                    << (before ? "before the start of " : "past the frame count of ") << slot.name;
            reportAndEnd(message);
        }
    }
    // Any other fault: named with the call it happened in, if any, and left
    // to the earlier handler (a sanitizer's, or the default), which sees it
    // when the faulting instruction runs again and ends the process.
    if (callNoted.load(std::memory_order_acquire)) {
        Message message;
        message << "Fthe plug-in crashed in " << notedCall;
        message.send();
    }
    // Always found, since onFault is installed for just these signals. SIGBUS, for example, gives
    // index 1 and restores previousActions[1].
    const auto handled = std::find(kHandledSignals.begin(), kHandledSignals.end(), signal);
    sigaction(signal, &previousActions[handled - kHandledSignals.begin()], nullptr);
}

size_t pageSize() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

// Stores the pipe before installing any handler, so that a fault straight afterwards has somewhere
// to report. Call it once per process: a second call would save onFault itself as the earlier
// action.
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

// Cuts the text at 511 characters and raises the flag last. There is one text and one flag for the
// process, so scopes must not nest: the inner one's end would clear the outer one's note.
NotedCall::NotedCall(const std::string& call) {
    const size_t length = std::min(call.size(), sizeof notedCall - 1);
    std::memcpy(notedCall, call.data(), length);
    notedCall[length] = '\0';
    callNoted.store(true, std::memory_order_release);
}

NotedCall::~NotedCall() {
    callNoted.store(false, std::memory_order_release);
}

GuardedPages::GuardedPages(size_t minimumBytes, const std::string& name) {
    const size_t page = pageSize();
    // Rounds up to whole pages, at least one. With 4096-byte pages, 5000 bytes become 8192 and 0
    // becomes 4096. Writes into the rounded-up remainder do not fault; only those reaching the
    // next page do.
    usableBytes = std::max<size_t>((minimumBytes + page - 1) / page, 1) * page;
    mappingBytes = usableBytes + 2 * page;
    void* mapped =
        mmap(nullptr, mappingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    mapping = static_cast<unsigned char*>(mapped);
    usable = mapping + page;
    mprotect(mapping, page, PROT_NONE);
    mprotect(mapping + page + usableBytes, page, PROT_NONE);
    for (size_t i = 0; i < guardSlots.size(); ++i) {
        GuardSlot& candidate = guardSlots[i];
        // The exchange claims the slot atomically: true means that another buffer already holds
        // it.
        if (candidate.claimed.exchange(true)) {
            continue;
        }
        candidate.before = mapping;
        candidate.after = mapping + page + usableBytes;
        candidate.pageBytes = page;
        const size_t length = std::min(name.size(), sizeof candidate.name - 1);
        std::memcpy(candidate.name, name.data(), length);
        candidate.name[length] = '\0';
        candidate.used.store(true, std::memory_order_release);
        slot = static_cast<int>(i);
        break;
    }
}

// The addresses do not change, so the table entry stays valid. Clearing mapping and slot leaves
// the source's destructor nothing to release.
GuardedPages::GuardedPages(GuardedPages&& other) noexcept
    : mapping(other.mapping), mappingBytes(other.mappingBytes), usable(other.usable),
      usableBytes(other.usableBytes), slot(other.slot) {
    other.mapping = nullptr;
    other.slot = -1;
}

GuardedPages::~GuardedPages() {
    if (slot >= 0) {
        GuardSlot& own = guardSlots[static_cast<size_t>(slot)];
        // Withdrawn from the handler before the claim is given up, so that a new owner never fills
        // a slot still marked used, and before the pages are unmapped.
        own.used.store(false, std::memory_order_release);
        own.claimed.store(false);
    }
    if (mapping != nullptr) {
        munmap(mapping, mappingBytes);
    }
}

} // namespace quenvale::validate
