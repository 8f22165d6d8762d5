// The batched stages for the baseline instruction set, which every x86-64
// processor runs.
#include "lanes_sse2.h"
#include "reverb_kernel.h"

namespace quenvale {

extern const ReverbKernel kSse2Kernel = kernelWithLanes<Lanes2, Lanes1, Lanes2>();

} // namespace quenvale
