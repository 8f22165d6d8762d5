#pragma once

#include "engine/delay_lengths.h"
#include "engine/derez_clock.h"

#include <cstdint>

namespace quenvale {

// A block is processed in batches: the frames up to and including the
// kMaxBatchTicks-th Derez tick (or kMaxBatchFrames frames, or the block's
// end). The per-frame work before the network runs first for the whole batch,
// then the network for all its ticks, then the output for all its frames.
inline constexpr int kMaxBatchFrames = 256;

// What the batch's frames carry from the input side to the output side, as
// {left, right} pairs so that both channels of a frame go through the output
// stage side by side.
struct alignas(64) FrameBatch {
    int count = 0;
    alignas(32) double guarded[kMaxBatchFrames][2];
    // The Derez interpolation position of the frame.
    alignas(32) double position[kMaxBatchFrames];
    // The dither seeds after the frame's advance.
    alignas(32) uint32_t seeds[kMaxBatchFrames][2];
    // How many of the batch's ticks happened up to and including the frame:
    // its three tick outputs are tickOutputs[n], [n + 1] and [n + 2].
    alignas(32) int32_t ticksSoFar[kMaxBatchFrames];
};

// The network's signals at each tick of the batch.
struct alignas(64) TickBatch {
    int count = 0;
    double decimatedL[kMaxBatchTicks];
    double decimatedR[kMaxBatchTicks];
    double earlyL[kMaxBatchTicks];
    double earlyR[kMaxBatchTicks];
    double filteredEarlyL[kMaxBatchTicks];
    double filteredEarlyR[kMaxBatchTicks];
    double tankOutL[kMaxBatchTicks];
    double tankOutR[kMaxBatchTicks];
    // {left, right} tick outputs: the kTickHistory (oldest first) from
    // before the batch, then one per tick of the batch.
    double tickOutputs[kTickHistory + kMaxBatchTicks][2];
};

} // namespace quenvale
