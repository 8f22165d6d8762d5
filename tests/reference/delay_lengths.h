#pragma once

#include <array>
#include <cstdint>

namespace quenvale::reference {

// Every delay of the network, in Derez ticks, ascending. The tank uses each
// entry once per chain; the early reflections use a sliding window of nine.
inline constexpr std::array<int32_t, 36> kDelayLengths = {
    13,   79,   82,   108,  227,  305,  322,  451,  600,  627,  631,  671,
    696,  762,  821,  826,  913,  915,  969,  1173, 1241, 1315, 1332, 1345,
    1498, 1503, 1999, 2029, 2261, 2549, 2639, 2706, 2712, 3376, 4367, 4370};

// The early reflections read kPositionWindowSize consecutive entries starting
// at 0..kMaxPositionIndex, chosen by the "Positin" knob.
inline constexpr int kPositionWindowSize = 9;
inline constexpr int kMaxPositionIndex =
    static_cast<int>(kDelayLengths.size()) - kPositionWindowSize;

} // namespace quenvale::reference
