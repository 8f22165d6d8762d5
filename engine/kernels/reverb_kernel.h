#pragma once

#include "engine/block_values.h"
#include "engine/derez_clock.h"
#include "engine/dither_seeds.h"
#include "engine/early_reflections.h"
#include "engine/filter_clock.h"
#include "engine/kernels/batch.h"
#include "engine/kernels/batched_input.h"
#include "engine/kernels/batched_network.h"
#include "engine/kernels/batched_output.h"
#include "engine/output_stage.h"
#include "engine/reverb_tank.h"
#include "engine/simd_variant.h"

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
    void (*earlyReflections)(LeftEarlyReflections& left, RightEarlyReflections& right,
                             const PositionWindow& window, TickBatch& ticks);
    void (*filter)(FilterClock& clock, const ClockSettings& settings, TickBatch& ticks);
    void (*tank)(ReverbTank& tank, const TankSignals& signals);
    void (*outputFloat)(const FrameBatch& frames, const double (*tickOutputs)[2],
                        double (&lastInterp)[2], WetDryGains gains, float* left, float* right);
    void (*outputDouble)(const FrameBatch& frames, const double (*tickOutputs)[2],
                         double (&lastInterp)[2], WetDryGains gains, double* left, double* right);
};

// The kernel of a variant; the processor must support it.
const ReverbKernel& reverbKernel(SimdVariant variant);

// Each variant's translation unit defines its kernel with this, from its own
// lane types (Isa: see PortableIsa in lanes_plain.h). Those types have
// internal linkage, so every function instantiated here is private to that
// unit and compiled for its instruction set alone.
template <typename Isa> constexpr ReverbKernel kernelWithLanes() {
    return {
        &BatchedInput<Isa, float>::run,
        &BatchedInput<Isa, double>::run,
        &BatchedNetwork<Isa>::earlyReflections,
        &BatchedNetwork<Isa>::filter,
        &BatchedNetwork<Isa>::tank,
        &BatchedOutput<Isa, float>::run,
        &BatchedOutput<Isa, double>::run,
    };
}

} // namespace quenvale
