/*
 * Counts the heap calls made by threads that have armed themselves. The flag belongs to each
 * thread while the count is shared by all, so a caller resets the count, arms, runs the code under
 * test, disarms and then reads the count. Under a sanitizer the calls are reported through its
 * hooks; otherwise this code defines malloc, its relatives and the new and delete operators
 * itself, notes each call and passes it to the C library. Requests made while the library's
 * functions are being looked up come from a small static arena.
 */
#include "allocation_tripwire.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang tells of its sanitizers through __has_feature, GCC through the macros tested below.
#define QUENVALE_TRIPWIRE_SANITIZER_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENVALE_TRIPWIRE_SANITIZER_HOOKS 1
#endif

namespace quenvale::host {

namespace {

// Relaxed order is enough for a plain tally. It orders no other memory, so a reader that wants
// another thread's full count must first synchronise with that thread, by joining it for example.
std::atomic<uint64_t> countedCalls{0};
// Initial-exec: reading the flag must never allocate, or the tripwire would
// trip itself from inside malloc.
thread_local bool armed __attribute__((tls_model("initial-exec"))) = false;

// Runs inside every heap call, so it must not allocate, lock or throw.
inline void noteHeapCall() {
    if (armed) {
        countedCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

// Affects the calling thread only. It is a flag and not a depth: arming twice is undone by one
// disarm.
void armAllocationTripwire() {
    armed = true;
}

void disarmAllocationTripwire() {
    armed = false;
}

uint64_t allocationTripwireCount() {
    return countedCalls.load(std::memory_order_relaxed);
}

// Clears the shared count, also for other threads, and leaves their armed flags as they are.
void resetAllocationTripwire() {
    countedCalls.store(0, std::memory_order_relaxed);
}

} // namespace quenvale::host

#if defined(QUENVALE_TRIPWIRE_SANITIZER_HOOKS)

// The sanitizers own malloc and operator new themselves; they report every
// allocation and release to these hooks.
#include <sanitizer/allocator_interface.h>

namespace {

void onSanitizerAllocation(const volatile void*, size_t) {
    quenvale::host::noteHeapCall();
}

void onSanitizerRelease(const volatile void*) {
    quenvale::host::noteHeapCall();
}

// The variable exists for its initialiser, which installs the hooks during static initialisation.
[[maybe_unused]] const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onSanitizerAllocation, onSanitizerRelease);

} // namespace

#else

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

// The C library's allocator, found behind this executable's definitions with
// RTLD_NEXT (so a memory checker that replaces the library's malloc still
// sees every block). Looking the functions up may itself allocate; those few
// early requests are served from a static arena that is never released.
namespace {

struct LibraryAllocator {
    void* (*malloc)(size_t);
    void* (*calloc)(size_t, size_t);
    void* (*realloc)(void*, size_t);
    void (*free)(void*);
    int (*posixMemalign)(void**, size_t, size_t);
};

// Static storage without a constructor, so the pointers are null before any initialiser runs;
// malloc may be called that early.
LibraryAllocator library;
bool resolving = false;

alignas(std::max_align_t) unsigned char bootstrapArena[64 * 1024];
size_t bootstrapUsed = 0;

// Null lies outside the arena, so callers handle it as an ordinary pointer.
bool inBootstrapArena(const void* block) {
    const auto* byte = static_cast<const unsigned char*>(block);
    return byte >= bootstrapArena && byte < bootstrapArena + sizeof bootstrapArena;
}

// Hands out the next free stretch, rounded up so that the following block stays aligned: with an
// alignment of 16, 20 bytes take 32. Null when the arena is full. There is no lock, so it relies
// on the lookup happening on a single thread.
void* bootstrapAllocate(size_t size) {
    const size_t rounded =
        (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (rounded > sizeof bootstrapArena - bootstrapUsed) {
        return nullptr;
    }
    void* block = bootstrapArena + bootstrapUsed;
    bootstrapUsed += rounded;
    return block;
}

template <typename Function> Function nextDefinition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The first heap call happens while the process starts, on its only thread.
bool resolveLibraryAllocator() {
    // `free` is looked up last, so once it is set the lookups of the others have been made too.
    // Setting it earlier would send a nested call to pointers that are still null.
    if (library.free) {
        return true;
    }
    // Reached when dlsym itself allocates. Returning false sends that request to the arena instead
    // of looking up again without end.
    if (resolving) {
        return false;
    }
    resolving = true;
    library.malloc = nextDefinition<decltype(library.malloc)>("malloc");
    library.calloc = nextDefinition<decltype(library.calloc)>("calloc");
    library.realloc = nextDefinition<decltype(library.realloc)>("realloc");
    library.posixMemalign = nextDefinition<decltype(library.posixMemalign)>("posix_memalign");
    library.free = nextDefinition<decltype(library.free)>("free");
    resolving = false;
    return library.free != nullptr;
}

void* allocate(size_t size) {
    quenvale::host::noteHeapCall();
    return resolveLibraryAllocator() ? library.malloc(size) : bootstrapAllocate(size);
}

void* allocateZeroed(size_t count, size_t size) {
    quenvale::host::noteHeapCall();
    if (resolveLibraryAllocator()) {
        return library.calloc(count, size);
    }
    // The library's calloc makes this check itself; the arena path has to do it before
    // multiplying. Testing size first avoids a division by zero.
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    // The arena is static storage, zero until handed out, and never reused.
    return bootstrapAllocate(count * size);
}

// While the lookup is running this returns null, as the arena promises no more than the ordinary
// alignment.
void* allocateAligned(size_t alignment, size_t size) {
    quenvale::host::noteHeapCall();
    if (!resolveLibraryAllocator()) {
        return nullptr;
    }
    void* block = nullptr;
    return library.posixMemalign(&block, alignment, size) == 0 ? block : nullptr;
}

// A null block is not in the arena and goes on to the library, which treats it as a plain
// allocation. An arena block must not go there, since the library never issued it.
void* reallocate(void* block, size_t size) {
    quenvale::host::noteHeapCall();
    if (!inBootstrapArena(block)) {
        return resolveLibraryAllocator() ? library.realloc(block, size) : nullptr;
    }
    // An arena block's size is unknown: copy what can belong to it.
    void* moved = allocate(size);
    if (moved) {
        const auto* end = bootstrapArena + bootstrapUsed;
        const size_t available = static_cast<size_t>(end - static_cast<unsigned char*>(block));
        std::memcpy(moved, block, std::min(size, available));
    }
    return moved;
}

// A free of null is counted as well. Arena blocks are left where they are, because the library
// does not know them.
void release(void* block) {
    quenvale::host::noteHeapCall();
    if (block && !inBootstrapArena(block) && resolveLibraryAllocator()) {
        library.free(block);
    }
}

// posix_memalign wants a power of two that is a multiple of the pointer size.
size_t usableAlignment(std::align_val_t alignment) {
    // On a 64-bit platform an alignment of 4 becomes 8. Larger powers of two are already multiples
    // of the pointer size.
    return std::max(static_cast<size_t>(alignment), sizeof(void*));
}

template <typename Allocation> void* allocateOrThrow(Allocation allocation) {
    for (;;) {
        if (void* block = allocation()) {
            return block;
        }
        // Read again on every turn, so a handler that frees memory gets another try, and one that
        // removes itself ends the loop with bad_alloc. Every try counts as a heap call.
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* newBlock(size_t size) {
    // A size of 0 becomes 1 because malloc(0) may return null, which the loop would take for
    // exhausted memory.
    return allocateOrThrow([size] { return allocate(size ? size : 1); });
}

void* newAlignedBlock(size_t size, std::align_val_t alignment) {
    return allocateOrThrow(
        [=] { return allocateAligned(usableAlignment(alignment), size ? size : 1); });
}

// Goes through the throwing version so that the new-handler still gets its chance; whatever is
// thrown then becomes null.
void* newBlockOrNull(size_t size) noexcept {
    try {
        return newBlock(size);
    } catch (...) {
        return nullptr;
    }
}

void* newAlignedBlockOrNull(size_t size, std::align_val_t alignment) noexcept {
    try {
        return newAlignedBlock(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {

// Being defined in the executable, these take precedence over the C library's for dynamically
// linked code as well, so calls from shared libraries are counted too.
void* malloc(size_t size) {
    return allocate(size);
}

void* calloc(size_t count, size_t size) {
    return allocateZeroed(count, size);
}

void* realloc(void* block, size_t size) {
    return reallocate(block, size);
}

void free(void* block) {
    release(block);
}

// Passes the alignment on unchanged and returns the library's own error code, so an invalid
// alignment is still reported to the caller.
int posix_memalign(void** block, size_t alignment, size_t size) {
    quenvale::host::noteHeapCall();
    if (!resolveLibraryAllocator()) {
        return ENOMEM;
    }
    return library.posixMemalign(block, alignment, size);
}

// Served by posix_memalign, so alignments below the pointer size are raised to it first.
void* aligned_alloc(size_t alignment, size_t size) {
    return allocateAligned(std::max(alignment, sizeof(void*)), size);
}

void* memalign(size_t alignment, size_t size) {
    return allocateAligned(std::max(alignment, sizeof(void*)), size);
}

} // extern "C"

// The operators reach the library directly and not through the malloc above, so one successful new
// is counted once.
void* operator new(size_t size) {
    return newBlock(size);
}
void* operator new[](size_t size) {
    return newBlock(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return newBlockOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return newBlockOrNull(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return newAlignedBlock(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return newAlignedBlock(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return newAlignedBlockOrNull(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return newAlignedBlockOrNull(size, alignment);
}

// All forms of delete end in release(): blocks from posix_memalign are freed like any other, so
// the size and alignment passed to some of them are not needed.
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, size_t) noexcept {
    release(block);
}
void operator delete[](void* block, size_t) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    release(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    release(block);
}

#endif
