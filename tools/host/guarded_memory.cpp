/*
 * Maps whole pages with an inaccessible page at each end and turns a fault in one of those into a
 * ready-made finding. Each GuardedPages enters its guard pages and texts in a fixed global table,
 * which guardFaultAt() searches by address, and leaves the table before its memory is unmapped.
 * FillBuffer builds on this: it fills the space between its capacity and the page end with a
 * pattern, so that smaller overruns, which do not fault, can be counted once the plug-in has
 * returned.
 */
#include "guarded_memory.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>

namespace quenvale::host {

namespace {

constexpr unsigned char kPatternByte = 0xa5;

// The guard pages of every live GuardedPages, for a signal handler. A slot is
// claimed, then filled, then marked used; the handler reads used slots only.
struct GuardSlot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> used{false};
    const unsigned char* before = nullptr; // the page ahead of the buffer
    const unsigned char* after = nullptr;  // the page behind it
    size_t pageBytes = 0;
    bool afterCall = true;
    // Fixed arrays, so that looking up a finding needs no allocation and no std::string.
    char beforeStart[160] = {};
    char pastEnd[160] = {};
};

std::array<GuardSlot, 512> guardSlots;

void copyInto(char (&to)[160], const std::string& from) {
    // Cuts the text to 159 characters, which leaves room for the terminator; sizeof sees the whole
    // array because it is passed by reference.
    const size_t length = std::min(from.size(), sizeof to - 1);
    std::memcpy(to, from.data(), length);
    to[length] = '\0';
}

bool within(const void* address, const unsigned char* page, size_t bytes) {
    const auto* byte = static_cast<const unsigned char*>(address);
    return page != nullptr && byte >= page && byte < page + bytes;
}

size_t pageSize() {
#if defined(_WIN32)
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

size_t wholePages(size_t bytes) {
    const size_t page = pageSize();
    // Rounds up, with one page as the minimum: for 4096-byte pages, 0 and 4096 both give 4096, and
    // 4097 gives 8192.
    return std::max<size_t>((bytes + page - 1) / page, 1) * page;
}

void* mapReadWrite(size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null; callers test for null on both platforms.
    return mapped == MAP_FAILED ? nullptr : mapped;
#endif
}

void protectPage(unsigned char* page, size_t bytes) {
#if defined(_WIN32)
    DWORD previous = 0;
    VirtualProtect(page, bytes, PAGE_NOACCESS, &previous);
#else
    mprotect(page, bytes, PROT_NONE);
#endif
}

void unmap(unsigned char* mapping, size_t bytes) {
#if defined(_WIN32)
    static_cast<void>(bytes);
    // MEM_RELEASE requires a size of 0 and the base address of the reservation, so callers pass
    // the mapping itself, not the usable part.
    VirtualFree(mapping, 0, MEM_RELEASE);
#else
    munmap(mapping, bytes);
#endif
}

} // namespace

GuardedPages::GuardedPages(size_t minimumBytes, const Findings& findings) {
    const size_t page = pageSize();
    usableBytes = wholePages(minimumBytes);
    mappingBytes = usableBytes + 2 * page;
    mapping = static_cast<unsigned char*>(mapReadWrite(mappingBytes));
    if (mapping == nullptr) {
        throw std::bad_alloc();
    }
    usable = mapping + page;
    protectPage(mapping, page);
    protectPage(mapping + page + usableBytes, page);
    for (size_t i = 0; i < guardSlots.size(); ++i) {
        GuardSlot& candidate = guardSlots[i];
        // exchange() returns the old value, so of several threads trying the same slot just one
        // sees false and takes it. If all slots are taken, slot stays -1: the pages are still
        // guarded, but guardFaultAt() does not find them.
        if (candidate.claimed.exchange(true)) {
            continue;
        }
        candidate.before = mapping;
        candidate.after = mapping + page + usableBytes;
        candidate.pageBytes = page;
        candidate.afterCall = findings.afterCall;
        copyInto(candidate.beforeStart, findings.beforeStart);
        copyInto(candidate.pastEnd, findings.pastEnd);
        // The release store pairs with the acquire load in guardFaultAt(): whoever sees used set
        // also sees the filled fields.
        candidate.used.store(true, std::memory_order_release);
        slot = static_cast<int>(i);
        break;
    }
}

GuardedPages::GuardedPages(GuardedPages&& other) noexcept
    : mapping(other.mapping), mappingBytes(other.mappingBytes), usable(other.usable),
      usableBytes(other.usableBytes), slot(other.slot) {
    // The moved-from object must neither unmap the pages nor free the slot, both of which now
    // belong to this one.
    other.mapping = nullptr;
    other.slot = -1;
}

GuardedPages::~GuardedPages() {
    if (slot >= 0) {
        GuardSlot& own = guardSlots[static_cast<size_t>(slot)];
        // Cleared before claimed; in the reverse order a new owner could mark the slot used and
        // have that wiped out here.
        own.used.store(false, std::memory_order_release);
        own.claimed.store(false);
    }
    if (mapping != nullptr) {
        unmap(mapping, mappingBytes);
    }
}

// Sets afterCall only on a hit. The returned text lies in the slot itself, so it holds only until
// the slot is given to other pages.
const char* guardFaultAt(const void* address, bool& afterCall) {
    for (const GuardSlot& slot : guardSlots) {
        if (!slot.used.load(std::memory_order_acquire)) {
            continue;
        }
        const bool before = within(address, slot.before, slot.pageBytes);
        if (before || within(address, slot.after, slot.pageBytes)) {
            afterCall = slot.afterCall;
            return before ? slot.beforeStart : slot.pastEnd;
        }
    }
    return nullptr;
}

namespace {

GuardedPages::Findings fillFindings(size_t capacity, const std::string& request,
                                    const std::string& buffer) {
    // The bytes a write can run over before it faults: a capacity of 256 with 4096-byte pages
    // leaves 3840.
    const size_t restOfPages = wholePages(capacity) - capacity;
    return {request + " wrote before the start of " + buffer,
            request + " wrote more than " + std::to_string(restOfPages) + " bytes past " + buffer,
            false};
}

} // namespace

FillBuffer::FillBuffer(size_t capacity, const std::string& request, const std::string& buffer,
                       unsigned char initial)
    : bytes(capacity), subject(request + " wrote "), buffer(buffer),
      pages(capacity, fillFindings(capacity, request, buffer)) {
    auto* memory = static_cast<unsigned char*>(pages.data());
    std::memset(memory, initial, capacity);
    std::memset(memory + capacity, kPatternByte, pages.size() - capacity);
}

size_t FillBuffer::overrun() const {
    const auto* memory = static_cast<const unsigned char*>(pages.data());
    // Searches backwards for the last changed byte, so untouched gaps before it count too: with a
    // capacity of 256, a change at offset 259 alone gives 4.
    for (size_t end = pages.size(); end > bytes; --end) {
        if (memory[end - 1] != kPatternByte) {
            return end - bytes;
        }
    }
    return 0;
}

std::string FillBuffer::overrunFinding() const {
    const size_t past = overrun();
    return past == 0 ? std::string() : subject + std::to_string(past) + " byte(s) past " + buffer;
}

void FillBuffer::requireNoOverrun() const {
    const std::string finding = overrunFinding();
    if (!finding.empty()) {
        throw PluginFault(finding);
    }
}

} // namespace quenvale::host
