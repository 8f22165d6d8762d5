// The batched stages for the baseline x86-64 instruction set, which every
// x86-64 processor runs.
#include "engine/simd_variant.h"

#if defined(QUENVALE_HAS_X86_KERNELS)
#include "engine/kernels/lanes_sse2.h"
#include "engine/kernels/reverb_kernel.h"

namespace quenvale {

extern const ReverbKernel kSse2Kernel = kernelWithLanes<Sse2Isa>();

} // namespace quenvale
#endif
