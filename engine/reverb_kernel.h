#pragma once

#include "batch.h"
#include "derez_clock.h"
#include "early_reflections.h"
#include "output_stage.h"
#include "reverb_tank.h"
#include "simd_variant.h"

namespace quenvale {

// The batched stages of the engine, built once per instruction set: the
// input side of a batch (guard, seeds and Derez clock, both channels side by
// side), the early reflections and the tank, side by side over the ticks of
// a batch, and the output stage, side by side over channels and frames. The
// Filter clock and the tick bookkeeping stay with the caller.
struct ReverbKernel {
    void (*takeFramesFloat)(DerezClock& clock, const float* inL, const float* inR, int available,
                            int tickLimit, const ClockSettings& settings, DitherSeeds& seeds,
                            FrameBatch& frames, TickBatch& ticks);
    void (*takeFramesDouble)(DerezClock& clock, const double* inL, const double* inR,
                             int available, int tickLimit, const ClockSettings& settings,
                             DitherSeeds& seeds, FrameBatch& frames, TickBatch& ticks);
    void (*earlyReflections)(const EarlyReflectionSpans lines, const double* decimated,
                             double* early, int ticks);
    void (*tank)(const TankSpans left, const TankSpans right, TankFeedback& feedback,
                 const TankSignals& signals);
    void (*outputFloat)(const FrameBatch& frames, const double (*tickOutputs)[2],
                        double (&lastInterp)[2], WetDryGains gains, float* left, float* right);
    void (*outputDouble)(const FrameBatch& frames, const double (*tickOutputs)[2],
                         double (&lastInterp)[2], WetDryGains gains, double* left, double* right);
};

// The kernel of a variant; the processor must support it.
const ReverbKernel& reverbKernel(SimdVariant variant);

// Each variant's translation unit defines its kernel with this, from its own
// lane types: Wide for full groups, Narrow (one lane) for the rest of a batch
// of ticks, Pair (one stereo frame) for the rest of a batch of frames.
template <typename Wide, typename Narrow, typename Pair> constexpr ReverbKernel kernelWithLanes() {
    return {
        &DerezClock::takeFrames<Pair, float>,
        &DerezClock::takeFrames<Pair, double>,
        &runEarlyReflections<Wide, Narrow>,
        &BatchedTank<Wide, Narrow>::run,
        &BatchedOutput<Wide, Pair, float>::run,
        &BatchedOutput<Wide, Pair, double>::run,
    };
}

} // namespace quenvale
