#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quenvale {

// The output is defined bit for bit by IEEE arithmetic. Hosts often switch on
// flush-to-zero and denormals-are-zero (or, rarely, another rounding mode) on
// their threads, and some unmask floating-point exceptions to trap their own
// faults; this puts the SSE control register into the IEEE default (round to
// nearest, subnormals kept, every exception masked, so an underflowing pow or
// a NaN from the host raises no trap) for the scope of one call from the host
// and restores the host's register afterwards, exception flags included. It
// is a register access, not a system call.
class ScopedIeeeArithmetic {
public:
#if defined(__SSE2__) || defined(_M_X64)
    ScopedIeeeArithmetic() : saved(_mm_getcsr()) {
        _mm_setcsr((saved & ~kNonIeeeBits) | kAllExceptionsMasked);
    }
    ~ScopedIeeeArithmetic() {
        _mm_setcsr(saved);
    }

private:
    // Flush-to-zero (bit 15), rounding control (bits 13-14), denormals-are-zero (bit 6).
    static constexpr unsigned kNonIeeeBits = (1u << 15) | (3u << 13) | (1u << 6);
    // The masks of the precision, underflow, overflow, divide-by-zero,
    // denormal-operand and invalid-operation exceptions (bits 7-12).
    static constexpr unsigned kAllExceptionsMasked = 0x3fu << 7;
    unsigned saved;
#endif

public:
    ScopedIeeeArithmetic(const ScopedIeeeArithmetic&) = delete;
    ScopedIeeeArithmetic& operator=(const ScopedIeeeArithmetic&) = delete;
};

} // namespace quenvale
