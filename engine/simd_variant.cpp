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
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
    return false;
}

SimdVariant bestSimdVariant() {
    return simdVariantSupported(SimdVariant::avx2) ? SimdVariant::avx2 : SimdVariant::sse2;
}

} // namespace quenvale
