/*
 * Splits a host block into batches and takes each through three steps: takeFrames fills the frame
 * and tick batches, runNetwork turns the ticks into tick outputs, and giveFrames writes samples
 * from them. The order is fixed, since each step reads what the one before left in the batches.
 * What must outlive a batch on the output side, the newest tick outputs and the last interpolated
 * pair, is kept in derez.
 */
#include "reverb_engine.h"

#include "engine/floating_point_environment.h"
#include "engine/input_guard.h"
#include "engine/kernels/reverb_kernel.h"

#include <algorithm>
#include <type_traits>

namespace quenvale {

ReverbEngine::ReverbEngine(DitherSeeds initialSeeds)
    : ReverbEngine(initialSeeds, bestSimdVariant()) {}

ReverbEngine::ReverbEngine(DitherSeeds initialSeeds, SimdVariant variant)
    : seeds(initialSeeds), kernel(&reverbKernel(variant)) {}

void ReverbEngine::process(const float* const* inputs, float* const* outputs, int32_t frames,
                           const ReverbParameters& parameters, float sampleRate) {
    run(inputs, outputs, frames, parameters, sampleRate);
}

void ReverbEngine::process(const double* const* inputs, double* const* outputs, int32_t frames,
                           const ReverbParameters& parameters, float sampleRate) {
    run(inputs, outputs, frames, parameters, sampleRate);
}

template <typename Sample>
void ReverbEngine::run(const Sample* const* inputs, Sample* const* outputs, int32_t frames,
                       const ReverbParameters& parameters, float sampleRate) {
    // Held until run returns, so that the block values and every batch are computed under it.
    const ScopedIeeeArithmetic ieee;
    const Sample* inL = inputs[0];
    const Sample* inR = inputs[1];
    Sample* outL = outputs[0];
    Sample* outR = outputs[1];
    const BlockValues block = computeBlockValues(parameters, usableSampleRate(sampleRate));

    FrameBatch frameBatch;
    TickBatch tickBatch;
    // Decided once for the whole block: a single sample that needs the guard, in either channel,
    // puts every batch of both channels through it.
    const bool guard = frames > 0 && (needsGuard(inL, frames) || needsGuard(inR, frames));
    // Advances by the frames actually taken, which the tick limit can hold below the number
    // offered; a batch must take at least one or the loop would not end.
    for (int32_t done = 0; done < frames; done += frameBatch.count) {
        // Every input of the batch is read before any output is written.
        takeFrames(inL + done, inR + done, frames - done, guard, block, frameBatch, tickBatch);
        runNetwork(block, tickBatch);
        giveFrames(frameBatch, tickBatch, block, outL + done, outR + done);
    }
}

template <typename Sample>
void ReverbEngine::takeFrames(const Sample* inL, const Sample* inR, int32_t available, bool guard,
                              const BlockValues& block, FrameBatch& frames, TickBatch& ticks) {
    // The early-reflection lines batch as many ticks as the shortest delay
    // in their window allows.
    const int tickLimit =
        block.positionWindow[0] >= kMaxBatchTicks ? kMaxBatchTicks : kShortBatchTicks;
    const int frameCount = static_cast<int>(std::min<int32_t>(available, kMaxBatchFrames));
    if constexpr (std::is_same_v<Sample, float>) {
        kernel->takeFramesFloat(derez, inL, inR, frameCount, tickLimit, guard, block.derez, seeds,
                                frames, ticks);
    } else {
        kernel->takeFramesDouble(derez, inL, inR, frameCount, tickLimit, guard, block.derez, seeds,
                                 frames, ticks);
    }
}

void ReverbEngine::runNetwork(const BlockValues& block, TickBatch& ticks) {
    constexpr int kHistoryValues = 2 * kTickHistory;
    // Puts the newest pairs of the previous batch ahead of this one's. This comes before the early
    // return because a batch without ticks still has frames to write, and giveFrames reads
    // tickOutputs for them.
    std::copy(&derez.tickOutputs[0][0], &derez.tickOutputs[0][0] + kHistoryValues,
              &ticks.tickOutputs[0][0]);
    const int count = ticks.count;
    if (count == 0) {
        return;
    }
    kernel->earlyReflections(earlyLeft, earlyRight, block.positionWindow, ticks);
    kernel->filter(filter, block.filter, ticks);
    kernel->tank(tank, {ticks.filteredEarlyL, ticks.filteredEarlyR, block.regenCoefficient,
                        ticks.tankOutL, ticks.tankOutR, count});
    // The tank always hears the early reflections at full level; EarlyRF only
    // sets how much of them goes straight to the output. Stored as pairs, as
    // the output stage reads them.
    for (int t = 0; t < count; ++t) {
        ticks.tickOutputs[kTickHistory + t][0] =
            ticks.tankOutL[t] + ticks.filteredEarlyL[t] * block.earlyRF;
        ticks.tickOutputs[kTickHistory + t][1] =
            ticks.tankOutR[t] + ticks.filteredEarlyR[t] * block.earlyRF;
    }
    // Saves the last kTickHistory rows, which may include old ones: with a history of 4 and one
    // tick, rows 1 to 4 are kept, three earlier pairs and the new one.
    std::copy(&ticks.tickOutputs[count][0], &ticks.tickOutputs[count][0] + kHistoryValues,
              &derez.tickOutputs[0][0]);
}

template <typename Sample>
void ReverbEngine::giveFrames(const FrameBatch& frames, const TickBatch& ticks,
                              const BlockValues& block, Sample* outL, Sample* outR) {
    // The kernel updates this pair in place, so it has to be written back for the next batch to
    // carry on from it.
    double lastInterp[2] = {derez.lastOutInterp.left, derez.lastOutInterp.right};
    const WetDryGains gains{block.dryWet, block.dryGain};
    if constexpr (std::is_same_v<Sample, float>) {
        kernel->outputFloat(frames, ticks.tickOutputs, lastInterp, gains, outL, outR);
    } else {
        kernel->outputDouble(frames, ticks.tickOutputs, lastInterp, gains, outL, outR);
    }
    derez.lastOutInterp = {lastInterp[0], lastInterp[1]};
}

} // namespace quenvale
