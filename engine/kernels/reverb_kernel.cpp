/*
 * Maps a SimdVariant to one of the kernel tables that the variants' own translation units define;
 * without the x86 kernels, every value gets the portable table.
 */
#include "engine/kernels/reverb_kernel.h"

namespace quenvale {

extern const ReverbKernel kPortableKernel;
#if defined(QUENVALE_HAS_X86_KERNELS)
extern const ReverbKernel kSse2Kernel;
extern const ReverbKernel kAvx2Kernel;
#endif

const ReverbKernel& reverbKernel(SimdVariant variant) {
    switch (variant) {
#if defined(QUENVALE_HAS_X86_KERNELS)
    case SimdVariant::sse2:
        return kSse2Kernel;
    case SimdVariant::avx2:
        return kAvx2Kernel;
#endif
    default:
        return kPortableKernel;
    }
}

} // namespace quenvale
