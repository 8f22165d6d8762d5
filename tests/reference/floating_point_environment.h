#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quenvale::reference {

// The output is defined bit for bit by IEEE arithmetic. Hosts often switch on
// flush-to-zero and denormals-are-zero (or, rarely, another rounding mode) on
// their audio thread; this puts the SSE control register into the IEEE default
// for the duration of a block and restores the host's setting afterwards. It
// is a register access, not a system call.
class ScopedIeeeArithmetic {
public:
#if defined(__SSE2__) || defined(_M_X64)
    ScopedIeeeArithmetic() : saved(_mm_getcsr()) {
        _mm_setcsr(saved & ~kNonIeeeBits);
    }
    ~ScopedIeeeArithmetic() {
        _mm_setcsr(saved);
    }

private:
    // Flush-to-zero (bit 15), rounding control (bits 13-14), denormals-are-zero (bit 6).
    static constexpr unsigned kNonIeeeBits = (1u << 15) | (3u << 13) | (1u << 6);
    unsigned saved;
#endif

public:
    ScopedIeeeArithmetic(const ScopedIeeeArithmetic&) = delete;
    ScopedIeeeArithmetic& operator=(const ScopedIeeeArithmetic&) = delete;
};

} // namespace quenvale::reference
