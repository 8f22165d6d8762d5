#pragma once

#include <cstdint>
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace quenvale {

// The output is defined bit for bit by IEEE arithmetic. Hosts often switch on
// flush-to-zero and denormals-are-zero (or, rarely, another rounding mode) on
// their threads, and some unmask floating-point exceptions to trap their own
// faults; this puts the processor's floating-point control register into the
// IEEE default (round to nearest, subnormals kept, every exception masked, so
// an underflowing pow or a NaN from the host raises no trap) for the scope of
// one call from the host and restores the host's register afterwards,
// exception flags included. It is a register access, not a system call. A
// processor not named here is taken to run in the IEEE default already.
class ScopedIeeeArithmetic {
public:
#if defined(__SSE2__) || defined(_M_X64)
    // x86-64: the SSE control register, MXCSR.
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
    // 22-23), the trap enables of the input-denormal (bit 15), inexact,
    // underflow, overflow, divide-by-zero and invalid-operation exceptions
    // (bits 8-12), and the alternate floating-point behaviour of newer cores:
    // NEP (bit 2), AH (bit 1) and FIZ (bit 0), which also flush or change
    // results. All zero is IEEE arithmetic with round to nearest and no traps.
    static constexpr uint64_t kNonIeeeBits = (uint64_t{1} << 25) | (uint64_t{1} << 24) |
                                             (uint64_t{3} << 22) | (uint64_t{1} << 15) |
                                             (uint64_t{0x1f} << 8) | 7u;

    static uint64_t readFpcr() {
        uint64_t value;
        asm volatile("mrs %0, fpcr" : "=r"(value)::"memory");
        return value;
    }
    static void writeFpcr(uint64_t value) {
        asm volatile("msr fpcr, %0" ::"r"(value) : "memory");
    }

    uint64_t saved;
#else
    // Any other processor (32-bit ARM, RISC-V, WebAssembly, ...): taken to
    // run in the IEEE default, so there is nothing to set or restore. Written
    // out rather than defaulted: a trivial constructor would make every
    // `const ScopedIeeeArithmetic ieee;` an unused variable to the compiler.
    ScopedIeeeArithmetic() {}
#endif

public:
    ScopedIeeeArithmetic(const ScopedIeeeArithmetic&) = delete;
    ScopedIeeeArithmetic& operator=(const ScopedIeeeArithmetic&) = delete;
};

} // namespace quenvale
