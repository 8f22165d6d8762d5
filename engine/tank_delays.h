#pragma once

#include "engine/delay_lengths.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quenvale {

using TankBounds = std::array<std::array<int32_t, 6>, 6>;

// The left chain's delays, stage by stage (row) and line by line (column).
// Together they use every entry of the delay table once.
inline constexpr TankBounds kLeftTankBounds = {{
    {1498, 82, 631, 762, 1241, 79},
    {821, 1315, 2261, 2029, 108, 2712},
    {305, 671, 13, 913, 1999, 600},
    {826, 3376, 969, 2639, 915, 1173},
    {1345, 4370, 4367, 2549, 227, 696},
    {1332, 1503, 627, 322, 451, 2706},
}};

// The right chain takes the columns of the left grid as its stages, last
// column first, so the two chains place the same lengths differently.
inline constexpr TankBounds kRightTankBounds = [] {
    TankBounds right{};
    for (int stage = 0; stage < 6; ++stage) {
        for (int line = 0; line < 6; ++line) {
            right[stage][line] = kLeftTankBounds[line][5 - stage];
        }
    }
    return right;
}();

// A chain's 36 bounds, stage by stage.
constexpr std::array<int32_t, 36> flatTankBounds(const TankBounds& bounds) {
    std::array<int32_t, 36> flat{};
    for (int stage = 0; stage < 6; ++stage) {
        for (int line = 0; line < 6; ++line) {
            flat[stage * 6 + line] = bounds[stage][line];
        }
    }
    return flat;
}

// A tank line always gets the same bound, so it needs two cells more.
constexpr std::array<int32_t, 36> tankCapacities(const TankBounds& bounds) {
    std::array<int32_t, 36> capacities = flatTankBounds(bounds);
    for (auto& capacity : capacities) {
        capacity += 2;
    }
    return capacities;
}

// A tank line shorter than a batch keeps a plain history instead of a ring:
// each group of ticks reads what earlier groups of the batch wrote, which
// holds while the bound is at least the widest group (four ticks).
inline constexpr int32_t kShortestTankHistory = 4;

// The rules the batched tank relies on, line by line: a ring (a line of at
// least kMaxBatchTicks) is mirrored past its end by one batch, which needs a
// ring of at least two batches, so that no batch writes both its ends.
constexpr bool tankBoundsFitTheBatches(const TankBounds& bounds) {
    for (const auto& stage : bounds) {
        for (const int32_t bound : stage) {
            const bool history = bound < kMaxBatchTicks;
            if (history ? bound < kShortestTankHistory : bound + 1 < 2 * kMaxBatchTicks) {
                return false;
            }
        }
    }
    return true;
}

constexpr bool usesEveryDelayOnce(const TankBounds& bounds) {
    auto flat = flatTankBounds(bounds);
    std::sort(flat.begin(), flat.end());
    return flat == kDelayLengths;
}

static_assert(usesEveryDelayOnce(kLeftTankBounds) && usesEveryDelayOnce(kRightTankBounds),
              "tank delays: each chain must use every entry of kDelayLengths once");
static_assert(tankBoundsFitTheBatches(kLeftTankBounds) && tankBoundsFitTheBatches(kRightTankBounds),
              "tank delays: a delay shorter than kMaxBatchTicks must be at least "
              "kShortestTankHistory, a longer one at least 2 * kMaxBatchTicks - 1");

} // namespace quenvale
