/*
 * Checks that the allocation tripwire counts the heap calls a thread makes while armed and stays
 * at zero otherwise. A table pairs allocator entry points with their releases; one test walks it
 * armed, another disarmed. The remaining tests allocate on a second thread and check the memory
 * handed out. The count outlives the guard object, so the tests reset it, let the guard go out of
 * scope, and only then read it.
 */
#include "tools/host/allocation_tripwire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using quenvale::host::allocationTripwireCount;
using quenvale::host::ArmedAllocationTripwire;
using quenvale::host::resetAllocationTripwire;

// Keeps the compiler from removing an allocation paired with its release.
void* volatile sink = nullptr;

// An alignment of 64 exceeds what plain operator new promises on common targets, so this type uses
// the overloads that take an alignment.
struct alignas(64) Overaligned {
    char bytes[64];
};

// One allocator entry point and the release that belongs to it.
struct HeapForm {
    const char* name;
    std::function<void*()> allocate;
    std::function<void(void*)> release;
};

// posix_memalign reports failure by its return value, so a failure becomes null here, as in the
// other forms.
void* alignedBlock() {
    void* block = nullptr;
    return posix_memalign(&block, 64, 128) == 0 ? block : nullptr;
}

const std::vector<HeapForm>& heapForms() {
    // The string of 100 characters is too long for the usual inline storage, so that form
    // allocates twice: the object, then its text. This is one reason the armed test expects at
    // least one call, not exactly one.
    static const std::vector<HeapForm> forms = {
        {"malloc, free", [] { return std::malloc(24); }, [](void* p) { std::free(p); }},
        {"calloc, free", [] { return std::calloc(3, 8); }, [](void* p) { std::free(p); }},
        {"realloc, free", [] { return std::realloc(nullptr, 40); }, [](void* p) { std::free(p); }},
        {"aligned_alloc, free", [] { return std::aligned_alloc(64, 128); },
         [](void* p) { std::free(p); }},
        {"posix_memalign, free", alignedBlock, [](void* p) { std::free(p); }},
        {"new, delete", [] { return static_cast<void*>(new int(1)); },
         [](void* p) { delete static_cast<int*>(p); }},
        {"new[], delete[]", [] { return static_cast<void*>(new int[4]); },
         [](void* p) { delete[] static_cast<int*>(p); }},
        {"new nothrow, nothrow delete",
         [] { return static_cast<void*>(new (std::nothrow) int(1)); },
         [](void* p) { ::operator delete(p, std::nothrow); }},
        {"aligned new, aligned delete", [] { return static_cast<void*>(new Overaligned); },
         [](void* p) { delete static_cast<Overaligned*>(p); }},
        {"aligned new[], aligned delete[]", [] { return static_cast<void*>(new Overaligned[2]); },
         [](void* p) { delete[] static_cast<Overaligned*>(p); }},
        {"std::string", [] { return static_cast<void*>(new std::string(100, 'x')); },
         [](void* p) { delete static_cast<std::string*>(p); }},
    };
    return forms;
}

TEST(AllocationTripwire, CountsEveryAllocationAndReleaseWhileArmed) {
    for (const HeapForm& form : heapForms()) {
        resetAllocationTripwire();
        {
            ArmedAllocationTripwire armed;
            sink = form.allocate();
        }
        EXPECT_GE(allocationTripwireCount(), 1u) << form.name;
        // Without this reset the allocation's count would satisfy the second expectation even if
        // the release went uncounted.
        resetAllocationTripwire();
        {
            ArmedAllocationTripwire armed;
            form.release(sink);
        }
        EXPECT_GE(allocationTripwireCount(), 1u) << form.name;
    }
}

TEST(AllocationTripwire, CountsNothingWhileDisarmed) {
    resetAllocationTripwire();
    for (const HeapForm& form : heapForms()) {
        sink = form.allocate();
        form.release(sink);
    }
    EXPECT_EQ(allocationTripwireCount(), 0u);
}

// The tripwire is armed per thread: a host arms its audio thread while its
// other threads keep allocating.
TEST(AllocationTripwire, IgnoresThreadsThatDidNotArmIt) {
    std::atomic<int> step{0};
    // Started before the guard exists, because creating a thread allocates on the creating thread.
    std::thread other([&step] {
        while (step.load() != 1) {
            std::this_thread::yield();
        }
        sink = std::malloc(100);
        std::free(sink);
        step.store(2);
    });
    resetAllocationTripwire();
    {
        ArmedAllocationTripwire armed;
        // Step 1 holds the other thread back until this one is armed; waiting for step 2 keeps the
        // guard alive until its malloc and free are done.
        step.store(1);
        while (step.load() != 2) {
            std::this_thread::yield();
        }
    }
    other.join();
    EXPECT_EQ(allocationTripwireCount(), 0u);
}

TEST(AllocationTripwire, HandsOutUsableMemory) {
    auto* zeroed = static_cast<unsigned char*>(std::calloc(64, 4));
    // The analyzer follows a failed assertion out of the test and reports
    // the block as leaked there; a failed test may leak.
    ASSERT_NE(zeroed, nullptr); // NOLINT(clang-analyzer-unix.Malloc)
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(zeroed[i], 0) << i;
    }
    std::memset(zeroed, 7, 256);
    // Byte 255 is the last of the old 256 and must keep its 7. A successful realloc takes over the
    // old block, so only the new one is freed.
    auto* grown = static_cast<unsigned char*>(std::realloc(zeroed, 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[255], 7);
    std::free(grown);

    auto* aligned = new Overaligned[3];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    delete[] aligned;
}

} // namespace
