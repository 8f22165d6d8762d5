#pragma once

// A tripwire on the heap for realtime checks. Linking the library
// `quenvale_allocation_tripwire` into an executable replaces malloc, calloc,
// realloc, free, the aligned allocators and every form of operator new and
// delete for the whole process, plug-ins loaded later included; under
// AddressSanitizer or ThreadSanitizer it uses the sanitizer's allocator
// hooks instead. A call is counted only while the calling thread has the
// tripwire armed, so a host arms it around its process calls and everything
// else the process does stays free to allocate.

#include <cstdint>

namespace quenvale::host {

// Arms or disarms the tripwire for the calling thread only.
void armAllocationTripwire();
void disarmAllocationTripwire();

// Heap calls counted on armed threads since the last reset, all threads
// together.
uint64_t allocationTripwireCount();
void resetAllocationTripwire();

// Arms the tripwire for the calling thread for the scope's lifetime.
class ArmedAllocationTripwire {
public:
    ArmedAllocationTripwire() { armAllocationTripwire(); }
    ~ArmedAllocationTripwire() { disarmAllocationTripwire(); }
    ArmedAllocationTripwire(const ArmedAllocationTripwire&) = delete;
    ArmedAllocationTripwire& operator=(const ArmedAllocationTripwire&) = delete;
};

} // namespace quenvale::host
