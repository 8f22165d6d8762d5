/*
 * Renders a block of stereo audio in float or double through one shared template, so both
 * precisions run the same network and state. Each frame is guarded, passed through processFrame
 * for its wet signal, then mixed with the guarded input. The Derez clock integrates on every
 * frame, but the early reflections, filter and tank step only on its ticks, and their stored
 * outputs are interpolated back to the frame rate. The seeds tie the stages together: the guard
 * and the dither work on the same one per channel, so the order of these calls affects the output.
 */
#include "reference/reverb_engine.h"

#include "engine/floating_point_environment.h"
#include "engine/input_guard.h"

#include <type_traits>

namespace quenvale::reference {

ReverbEngine::ReverbEngine(DitherSeeds initialSeeds) : seeds(initialSeeds) {}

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
    // Stays in force until run returns, so the block values are computed under it as well as the
    // frames.
    const ScopedIeeeArithmetic ieee;
    const Sample* inL = inputs[0];
    const Sample* inR = inputs[1];
    Sample* outL = outputs[0];
    Sample* outR = outputs[1];
    // Computed ahead of the loop, so a parameter change takes hold at a block boundary; this runs
    // even when frames is 0 or less.
    const BlockValues block = computeBlockValues(parameters, usableSampleRate(sampleRate));

    for (int32_t frame = 0; frame < frames; ++frame) {
        const double inputL = guardDenormal(static_cast<double>(inL[frame]), seeds.left);
        const double inputR = guardDenormal(static_cast<double>(inR[frame]), seeds.right);
        const StereoSample wet = processFrame(inputL, inputR, block);
        const double mixL = mixWetDry(wet.left, inputL, block.dryWet, block.dryGain);
        const double mixR = mixWetDry(wet.right, inputR, block.dryWet, block.dryGain);
        if constexpr (std::is_same_v<Sample, float>) {
            const float left = ditherToFloat(mixL, seeds.left);
            const float right = ditherToFloat(mixR, seeds.right);
            outL[frame] = left;
            outR[frame] = right;
        } else {
            // Undithered, but the seeds advance exactly as in the float path so
            // the guard's values do not depend on which path ran before.
            seeds.left = advanceDitherSeed(seeds.left);
            seeds.right = advanceDitherSeed(seeds.right);
            outL[frame] = mixL;
            outR[frame] = mixR;
        }
    }
}

StereoSample ReverbEngine::processFrame(double inputL, double inputR, const BlockValues& block) {
    if (derez.advance(inputL, inputR, block.derez)) {
        // Wraps before the position is taken below, which must see the wrapped phase. Outside
        // integer mode with a step of 0.75, the phase goes 1.75 to 0.75, 1.5 to 0.5, 1.25 to 0.25,
        // then reaches exactly 1.0, which is not a tick.
        derez.wrap(block.derez);
        // Must come before storeTick, which clears the integral read here.
        const double decimatedL = derez.left.decimate();
        const double decimatedR = derez.right.decimate();
        const double earlyL = earlyLeft.step(decimatedL, block.positionWindow);
        const double earlyR = earlyRight.step(decimatedR, block.positionWindow);
        const StereoSample filteredEarly = filter.step(earlyL, earlyR, block.filter);
        const StereoSample tankOut =
            tank.step(filteredEarly.left, filteredEarly.right, block.regenCoefficient);
        // The tank always hears the early reflections at full level; EarlyRF
        // only sets how much of them goes straight to the output.
        derez.left.storeTick(tankOut.left + filteredEarly.left * block.earlyRF);
        derez.right.storeTick(tankOut.right + filteredEarly.right * block.earlyRF);
    }
    const double l = derez.interpolationPosition(block.derez);
    // Call once per frame and channel, tick or not: each call also keeps its result to add to the
    // next one.
    return {derez.left.interpolate(l), derez.right.interpolate(l)};
}

} // namespace quenvale::reference
