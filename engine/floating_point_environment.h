#pragma once

#include <cstdint>
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quenvale {

// The output is defined bit for bit by IEEE arithmetic. Hosts often switch on
// flush-to-zero and denormals-are-zero (or, rarely, another rounding mode) on
// their audio thread; this puts the processor's floating-point control
// register into the IEEE default for the duration of a block and restores
// the host's setting afterwards. It is a register access, not a system call.
// A processor not named here is taken to run in the IEEE default already.
class ScopedIeeeArithmetic {
public:
#if defined(__SSE2__) || defined(_M_X64)
    // x86-64: the SSE control register, MXCSR.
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
#elif defined(__aarch64__)
    // 64-bit ARM: the floating-point control register, FPCR.
    ScopedIeeeArithmetic() : saved(readFpcr()) {
        writeFpcr(saved & ~kNonIeeeBits);
    }
    ~ScopedIeeeArithmetic() {
        writeFpcr(saved);
    }

private:
    // Default NaN (bit 25), flush-to-zero (bit 24), rounding mode (bits
    // 22-23), and the alternate floating-point behaviour of newer cores:
    // NEP (bit 2), AH (bit 1) and FIZ (bit 0), which also flush or change
    // results. All zero is IEEE arithmetic with round to nearest.
    static constexpr uint64_t kNonIeeeBits =
        (uint64_t{1} << 25) | (uint64_t{1} << 24) | (uint64_t{3} << 22) | 7u;

    static uint64_t readFpcr() {
        uint64_t value;
        asm volatile("mrs %0, fpcr" : "=r"(value)::"memory");
        return value;
    }
    static void writeFpcr(uint64_t value) {
        asm volatile("msr fpcr, %0" ::"r"(value) : "memory");
    }

    uint64_t saved;
#endif

public:
    ScopedIeeeArithmetic(const ScopedIeeeArithmetic&) = delete;
    ScopedIeeeArithmetic& operator=(const ScopedIeeeArithmetic&) = delete;
};

} // namespace quenvale
