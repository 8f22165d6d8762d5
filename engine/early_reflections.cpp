/*
 * Runs one channel's early reflections in batches: the position window sets each line's bound, and
 * the kernel computes the ticks between opening and closing the lines.
 */
#include "early_reflections.h"

#include "reverb_kernel.h"

namespace quenvale {

// The batch must not outlast the window's shortest delay, or a tick would need a value written
// within the same batch.
template <int A1, int A2, int A3, int B1, int B2, int B3, int C1, int C2, int C3>
void EarlyReflections<A1, A2, A3, B1, B2, B3, C1, C2, C3>::run(const ReverbKernel& kernel,
                                                               const double* decimated,
                                                               const PositionWindow& window,
                                                               double* early, int ticks) {
    using Lines = decltype(lines);
    std::array<int32_t, 9> entries{};
    for (int line = 0; line < 9; ++line) {
        entries[line] = window[kEntries[line]];
    }
    const typename Lines::Bounds bounds = Lines::padBounds(entries);
    typename Lines::Batch batch;
    lines.open(batch, bounds, ticks);
    kernel.earlyReflections(lines.spans(batch), decimated, early, ticks);
    lines.close(batch, bounds, ticks);
}

template <int A1, int A2, int A3, int B1, int B2, int B3, int C1, int C2, int C3>
double EarlyReflections<A1, A2, A3, B1, B2, B3, C1, C2, C3>::step(double decimated,
                                                                  const PositionWindow& window) {
    double early = 0.0;
    run(reverbKernel(SimdVariant::sse2), &decimated, window, &early, 1);
    return early;
}

// The member bodies are visible only here, so another set of entries needs its own instantiation
// to link.
template class EarlyReflections<3, 7, 8, 2, 4, 6, 0, 1, 5>;
template class EarlyReflections<8, 6, 5, 7, 4, 1, 3, 2, 0>;

} // namespace quenvale
