// The batched stages for processors with AVX2 and FMA; this file alone is
// compiled for those instruction sets (see CMakeLists.txt), and the engine
// calls it only where the processor has them.
#include "lanes_avx2.h"
#include "lanes_sse2.h"
#include "reverb_kernel.h"

namespace quenvale {

extern const ReverbKernel kAvx2Kernel = kernelWithLanes<Lanes4, Lanes1, Lanes2>();

} // namespace quenvale
