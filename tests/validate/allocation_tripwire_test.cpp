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

struct alignas(64) Overaligned {
    char bytes[64];
};

struct HeapCall {
    const char* name;
    std::function<void()> call;
};

const std::vector<HeapCall>& heapCalls() {
    static const std::vector<HeapCall> calls = {
        {"malloc", [] { sink = std::malloc(24); }},
        {"calloc", [] { sink = std::calloc(3, 8); }},
        {"realloc", [] { sink = std::realloc(nullptr, 40); }},
        {"free", [] { std::free(sink); }},
        {"aligned_alloc", [] { sink = std::aligned_alloc(64, 128); }},
        {"posix_memalign",
         [] {
             void* block = nullptr;
             (void)posix_memalign(&block, 64, 128);
             sink = block;
         }},
        {"new", [] { sink = new int(1); }},
        {"delete", [] { delete static_cast<int*>(sink); }},
        {"new[]", [] { sink = new int[4]; }},
        {"delete[]", [] { delete[] static_cast<int*>(sink); }},
        {"new nothrow", [] { sink = new (std::nothrow) int(1); }},
        {"new aligned", [] { sink = new Overaligned; }},
        {"delete aligned", [] { delete static_cast<Overaligned*>(sink); }},
        {"new[] aligned", [] { sink = new Overaligned[2]; }},
        {"delete[] aligned", [] { delete[] static_cast<Overaligned*>(sink); }},
        {"std::string", [] { sink = new std::string(100, 'x'); }},
    };
    return calls;
}

// Every allocator entry point is counted while armed (the release entries
// release what the entry before them allocated, unarmed).
TEST(AllocationTripwire, CountsEveryHeapCallWhileArmed) {
    for (size_t i = 0; i < heapCalls().size(); ++i) {
        const HeapCall& heapCall = heapCalls()[i];
        const bool releases =
            std::string(heapCall.name).find("delete") == 0 || std::string(heapCall.name) == "free";
        if (releases) {
            heapCalls()[i - 1].call();
        }
        resetAllocationTripwire();
        {
            ArmedAllocationTripwire armed;
            heapCall.call();
        }
        EXPECT_GE(allocationTripwireCount(), 1u) << heapCall.name;
    }
}

TEST(AllocationTripwire, CountsNothingWhileDisarmed) {
    resetAllocationTripwire();
    for (const HeapCall& heapCall : heapCalls()) {
        heapCall.call();
    }
    EXPECT_EQ(allocationTripwireCount(), 0u);
}

// The tripwire is armed per thread: a host arms its audio thread while its
// other threads keep allocating.
TEST(AllocationTripwire, IgnoresThreadsThatDidNotArmIt) {
    std::atomic<int> step{0};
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
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(zeroed[i], 0) << i;
    }
    std::memset(zeroed, 7, 256);
    auto* grown = static_cast<unsigned char*>(std::realloc(zeroed, 4096));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[255], 7);
    std::free(grown);

    auto* aligned = new Overaligned[3];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    delete[] aligned;
}

} // namespace
