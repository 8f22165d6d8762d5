/*
 * Picks the AVX2 table for avx2 and the SSE2 table for any other value.
 */
#include "reverb_kernel.h"

namespace quenvale {

extern const ReverbKernel kSse2Kernel;
extern const ReverbKernel kAvx2Kernel;

const ReverbKernel& reverbKernel(SimdVariant variant) {
    return variant == SimdVariant::avx2 ? kAvx2Kernel : kSse2Kernel;
}

} // namespace quenvale
