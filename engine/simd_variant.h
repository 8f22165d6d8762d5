#pragma once

#include <span>

// The x86-64 kernels exist only in a build for that processor.
#if defined(__x86_64__) || defined(_M_X64)
#define QUENVALE_HAS_X86_KERNELS 1
#endif

namespace quenvale {

struct ReverbKernel;

// The kernels the engine's batched stages are built as. Every variant
// computes every value with the same IEEE operations in the same order, so
// all of them give the same output bits; they differ in speed only. What each
// one is, and which this build has, is the table of kernels
// (engine/kernels/reverb_kernel.cpp).
enum class SimdVariant {
    portable, // plain C++, every processor
    sse2,     // every x86-64 processor
    avx2,     // x86-64 with AVX2 and FMA (every processor with the one has had the other)
};

// One row of the table of kernels.
struct KernelVariant {
    SimdVariant variant;
    const char* name;
    const ReverbKernel* kernel;
    // Whether this processor (and its operating system) can run it.
    bool (*supported)();
};

// The kernels this build has, slowest first.
std::span<const KernelVariant> kernelVariants();

const char* simdVariantName(SimdVariant variant);

// Whether this build and this processor (and its operating system) can run
// the variant.
bool simdVariantSupported(SimdVariant variant);

// The fastest variant this processor runs.
SimdVariant bestSimdVariant();

} // namespace quenvale
