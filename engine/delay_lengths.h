#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace quenvale {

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

// The early-reflection delays of one block.
using PositionWindow = std::array<int32_t, kPositionWindowSize>;

// A line of bound B reads what it was given B ticks ago, so none of the next
// B ticks of a line reads a value that those same ticks write. A batch of up
// to that many ticks therefore finds everything it reads in the lines before
// it starts, and the ticks of one stage can be computed side by side. The
// network is batched kMaxBatchTicks ticks at a time; the tank's lines shorter
// than that keep a plain history instead of a ring (see tank_delays.h), and a
// block whose early reflections use the shortest delay (position 0) is
// batched kShortBatchTicks ticks at a time.
inline constexpr int kMaxBatchTicks = 24;
inline constexpr int kShortBatchTicks = kDelayLengths[0] - 1;

static_assert(std::is_sorted(kDelayLengths.begin(), kDelayLengths.end()),
              "delay lengths: the table must ascend, so that a window's first entry is its "
              "shortest delay");
static_assert(kShortBatchTicks >= 1 && kShortBatchTicks < kMaxBatchTicks,
              "delay lengths: the shortest delay sets the short batch, which must hold at least "
              "one tick and be shorter than a full batch");
static_assert(kDelayLengths[1] >= kMaxBatchTicks,
              "delay lengths: every window but the first must take whole batches, so every delay "
              "but the shortest must be at least kMaxBatchTicks");

} // namespace quenvale
