// The batched stages for processors with AVX2 and FMA; this file alone is
// compiled for those instruction sets (see engine/CMakeLists.txt), and the
// engine calls it only where the processor has them.
#include "engine/simd_variant.h"

#if defined(QUENVALE_HAS_X86_KERNELS)
#include "engine/kernels/lanes_avx2.h"
#include "engine/kernels/reverb_kernel.h"

namespace quenvale {

extern const ReverbKernel kAvx2Kernel = kernelWithLanes<Avx2Isa>();

} // namespace quenvale
#endif
