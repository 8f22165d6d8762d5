// The batched stages in plain C++, for every processor: the engine's kernel
// where no instruction-set kernel exists, and a variant the tests hold
// against the reference on every machine.
#include "engine/kernels/lanes_plain.h"
#include "engine/kernels/reverb_kernel.h"

namespace quenvale {

extern const ReverbKernel kPortableKernel = kernelWithLanes<PortableIsa>();

} // namespace quenvale
