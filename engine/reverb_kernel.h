#pragma once

#include "batch.h"
#include "derez_clock.h"
#include "early_reflections.h"
#include "filter_clock.h"
#include "output_stage.h"
#include "reverb_tank.h"
#include "simd_variant.h"

namespace quenvale {

// The batched stages of the engine, built once per instruction set: the
// input side of a batch (guard, seeds and Derez clock, both channels side by
// side), the early reflections and the tank, side by side over the ticks of
// a batch, the Filter clock (both channels side by side), and the output
// stage, side by side over channels and frames. The tick bookkeeping stays
// with the caller.
struct ReverbKernel {
    void (*takeFramesFloat)(DerezClock& clock, const float* inL, const float* inR, int available,
                            int tickLimit, bool guard, const ClockSettings& settings,
                            DitherSeeds& seeds, FrameBatch& frames, TickBatch& ticks);
    void (*takeFramesDouble)(DerezClock& clock, const double* inL, const double* inR, int available,
                             int tickLimit, bool guard, const ClockSettings& settings,
                             DitherSeeds& seeds, FrameBatch& frames, TickBatch& ticks);
    void (*earlyReflections)(const EarlyReflectionSpans lines, const double* decimated,
                             double* early, int ticks);
    void (*filter)(FilterClock& clock, const double* earlyL, const double* earlyR, int ticks,
                   const ClockSettings& settings, double* filteredL, double* filteredR);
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
        &DerezClock::takeFrames<Pair, float>,    &DerezClock::takeFrames<Pair, double>,
        &runEarlyReflections<Wide, Narrow>,      &FilterClock::stepTicks<Pair>,
        &BatchedTank<Wide, Narrow>::run,         &BatchedOutput<Wide, Pair, float>::run,
        &BatchedOutput<Wide, Pair, double>::run,
    };
}

} // namespace quenvale
