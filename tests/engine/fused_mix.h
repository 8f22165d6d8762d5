#pragma once

#include <array>

namespace quenvale::test {

// Lanes 4 + 2 + 1: every lane of every lane type of the unit built for AVX2
// and FMA. Run those only where the avx2 variant is supported.
inline constexpr int kFusedLanes = 7;

// mix6 and mix3 through each of those lane types (which fuse the doubled
// differences), every lane fed the same input: the outputs of each lane.
std::array<std::array<double, 6>, kFusedLanes> fusedMix6(const std::array<double, 6>& x);
std::array<std::array<double, 3>, kFusedLanes> fusedMix3(const std::array<double, 3>& x);

} // namespace quenvale::test
