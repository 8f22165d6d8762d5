#include "engine/kernels/reverb_kernel.h"

#include <algorithm>

namespace quenvale {

// Each kernel's unit (reverb_kernel_<name>.cpp, built as engine/CMakeLists.txt
// lists them) defines its kernel.
extern const ReverbKernel kPortableKernel;
#if defined(QUENVALE_HAS_X86_KERNELS)
extern const ReverbKernel kSse2Kernel;
extern const ReverbKernel kAvx2Kernel;
#endif

namespace {

bool everyProcessor() {
    return true;
}

#if defined(QUENVALE_HAS_X86_KERNELS)
// Also checks that the operating system saves the wide registers. Every
// processor with AVX2 so far also has FMA, but the two are separate
// features, and the variant uses both.
bool hasAvx2AndFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

// The table of kernels, slowest first. SSE2 runs on every x86-64 processor.
constexpr KernelVariant kKernelVariants[] = {
    {SimdVariant::portable, "portable", &kPortableKernel, everyProcessor},
#if defined(QUENVALE_HAS_X86_KERNELS)
    {SimdVariant::sse2, "sse2", &kSse2Kernel, everyProcessor},
    {SimdVariant::avx2, "avx2", &kAvx2Kernel, hasAvx2AndFma},
#endif
};

const KernelVariant* rowOf(SimdVariant variant) {
    const auto* row =
        std::find_if(std::begin(kKernelVariants), std::end(kKernelVariants),
                     [variant](const KernelVariant& v) { return v.variant == variant; });
    return row != std::end(kKernelVariants) ? row : nullptr;
}

} // namespace

std::span<const KernelVariant> kernelVariants() {
    return kKernelVariants;
}

const char* simdVariantName(SimdVariant variant) {
    const KernelVariant* row = rowOf(variant);
    return row != nullptr ? row->name : "unknown";
}

bool simdVariantSupported(SimdVariant variant) {
    const KernelVariant* row = rowOf(variant);
    return row != nullptr && row->supported();
}

SimdVariant bestSimdVariant() {
    const auto fastest = std::find_if(std::rbegin(kKernelVariants), std::rend(kKernelVariants),
                                      [](const KernelVariant& v) { return v.supported(); });
    return fastest->variant;
}

// A variant this build lacks runs the portable kernel.
const ReverbKernel& reverbKernel(SimdVariant variant) {
    const KernelVariant* row = rowOf(variant);
    return *(row != nullptr ? row : &kKernelVariants[0])->kernel;
}

} // namespace quenvale
