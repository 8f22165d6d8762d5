#include "simd_variant.h"

namespace quenvale {

const char* simdVariantName(SimdVariant variant) {
    switch (variant) {
    case SimdVariant::sse2:
        return "sse2";
    case SimdVariant::avx2:
        return "avx2";
    }
    return "unknown";
}

bool simdVariantSupported(SimdVariant variant) {
    switch (variant) {
    case SimdVariant::sse2:
        return true;
    case SimdVariant::avx2:
        // Also checks that the operating system saves the wide registers.
        // Every processor with AVX2 so far also has FMA, but the two are
        // separate features, and the variant uses both.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
    return false;
}

SimdVariant bestSimdVariant() {
    return simdVariantSupported(SimdVariant::avx2) ? SimdVariant::avx2 : SimdVariant::sse2;
}

} // namespace quenvale
