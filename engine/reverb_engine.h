#pragma once

#include "engine/block_values.h"
#include "engine/derez_clock.h"
#include "engine/dither_seeds.h"
#include "engine/early_reflections.h"
#include "engine/filter_clock.h"
#include "engine/kernels/batch.h"
#include "engine/reverb_parameters.h"
#include "engine/reverb_tank.h"
#include "engine/simd_variant.h"

#include <cstdint>

namespace quenvale {

struct ReverbKernel;

// The whole reverb: all state inline (about 1.2 MB, nearly all delay lines),
// set once at construction and never reset, so a block boundary, a parameter
// change or a host suspend never cuts the tail. Both precisions run the same
// state; a host may alternate between them from block to block.
class ReverbEngine {
public:
    // Runs the fastest kernel of the batched stages this processor has.
    explicit ReverbEngine(DitherSeeds seeds);
    // Runs the given kernel, which the processor must support. Every kernel
    // gives the same output bits.
    ReverbEngine(DitherSeeds seeds, SimdVariant variant);
    ReverbEngine(const ReverbEngine&) = delete;
    ReverbEngine& operator=(const ReverbEngine&) = delete;

    // Audio thread. Reads both inputs of a frame before writing either output,
    // so in-place and crossed buffers are safe. A frame count of 0 or less
    // processes nothing. The output of the float path is dithered.
    void process(const float* const* inputs, float* const* outputs, int32_t frames,
                 const ReverbParameters& parameters, float sampleRate);
    void process(const double* const* inputs, double* const* outputs, int32_t frames,
                 const ReverbParameters& parameters, float sampleRate);

    DitherSeeds ditherSeeds() const { return seeds; }

private:
    template <typename Sample>
    void run(const Sample* const* inputs, Sample* const* outputs, int32_t frames,
             const ReverbParameters& parameters, float sampleRate);

    // The input side of the next batch: guard (unless no input of the block
    // needs it), seeds, Derez clock and its decimation, up to kMaxBatchTicks
    // ticks or kMaxBatchFrames frames.
    template <typename Sample>
    void takeFrames(const Sample* inL, const Sample* inR, int32_t available, bool guard,
                    const BlockValues& block, FrameBatch& frames, TickBatch& ticks);

    // The network at the batch's ticks, and the tick outputs it leaves.
    void runNetwork(const BlockValues& block, TickBatch& ticks);

    template <typename Sample>
    void giveFrames(const FrameBatch& frames, const TickBatch& ticks, const BlockValues& block,
                    Sample* outL, Sample* outR);

    LeftEarlyReflections earlyLeft;
    RightEarlyReflections earlyRight;
    ReverbTank tank;
    DerezClock derez;
    FilterClock filter;
    DitherSeeds seeds;
    UsableSampleRate usableSampleRate;
    const ReverbKernel* kernel;
};

} // namespace quenvale
