#include "simd_variant.h"

namespace quenvale {

const char* simdVariantName(SimdVariant variant) {
    switch (variant) {
    case SimdVariant::portable:
        return "portable";
    case SimdVariant::sse2:
        return "sse2";
    case SimdVariant::avx2:
        return "avx2";
    }
    return "unknown";
}

bool simdVariantSupported(SimdVariant variant) {
    switch (variant) {
    // The same answer as SSE2 for another reason: the portable kernel runs
    // anywhere, every x86-64 processor has SSE2.
    case SimdVariant::portable: // NOLINT(bugprone-branch-clone)
        return true;
#if defined(QUENVALE_HAS_X86_KERNELS)
    case SimdVariant::sse2:
        return true;
    case SimdVariant::avx2:
        // Also checks that the operating system saves the wide registers.
        // Every processor with AVX2 so far also has FMA, but the two are
        // separate features, and the variant uses both.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    case SimdVariant::sse2:
    case SimdVariant::avx2:
        return false;
#endif
    }
    return false;
}

SimdVariant bestSimdVariant() {
    for (const auto variant : {SimdVariant::avx2, SimdVariant::sse2}) {
        if (simdVariantSupported(variant)) {
            return variant;
        }
    }
    return SimdVariant::portable;
}

} // namespace quenvale
