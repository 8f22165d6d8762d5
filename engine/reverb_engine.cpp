#include "reverb_engine.h"

#include "floating_point_environment.h"
#include "reverb_kernel.h"

#include <cmath>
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

double ReverbEngine::usableSampleRate(float hostRate) {
    if (hostRate > 0.0f && std::isfinite(hostRate)) {
        lastUsableSampleRate = hostRate;
    }
    return lastUsableSampleRate;
}

template <typename Sample>
void ReverbEngine::run(const Sample* const* inputs, Sample* const* outputs, int32_t frames,
                       const ReverbParameters& parameters, float sampleRate) {
    const ScopedIeeeArithmetic ieee;
    const Sample* inL = inputs[0];
    const Sample* inR = inputs[1];
    Sample* outL = outputs[0];
    Sample* outR = outputs[1];
    const BlockValues block = computeBlockValues(parameters, usableSampleRate(sampleRate));

    FrameBatch frameBatch;
    TickBatch tickBatch;
    for (int32_t done = 0; done < frames; done += frameBatch.count) {
        // Every input of the batch is read before any output is written.
        takeFrames(inL + done, inR + done, frames - done, block, frameBatch, tickBatch);
        runNetwork(block, tickBatch);
        giveFrames(frameBatch, tickBatch, block, outL + done, outR + done);
    }
}

template <typename Sample>
void ReverbEngine::takeFrames(const Sample* inL, const Sample* inR, int32_t available,
                              const BlockValues& block, FrameBatch& frames, TickBatch& ticks) {
    const int limit = available < kMaxBatchFrames ? static_cast<int>(available) : kMaxBatchFrames;
    int tickCount = 0;
    int frame = 0;
    while (frame < limit && tickCount < kMaxBatchTicks) {
        const double inputL = guardDenormal(static_cast<double>(inL[frame]), seeds.left);
        const double inputR = guardDenormal(static_cast<double>(inR[frame]), seeds.right);
        // The output step advances the seeds once per frame in both paths;
        // the guard of the next frame sees the advanced value.
        seeds.left = advanceDitherSeed(seeds.left);
        seeds.right = advanceDitherSeed(seeds.right);
        frames.seeds[frame][0] = seeds.left;
        frames.seeds[frame][1] = seeds.right;
        frames.guarded[frame][0] = inputL;
        frames.guarded[frame][1] = inputR;
        if (derez.advance(inputL, inputR, block.derez)) {
            derez.wrap(block.derez);
            ticks.decimatedL[tickCount] = derez.left.decimate();
            ticks.decimatedR[tickCount] = derez.right.decimate();
            ++tickCount;
        }
        const double l = derez.interpolationPosition(block.derez);
        frames.position[frame][0] = l;
        frames.position[frame][1] = l;
        frames.ticksSoFar[frame] = tickCount;
        ++frame;
    }
    frames.count = frame;
    ticks.count = tickCount;
}

void ReverbEngine::runNetwork(const BlockValues& block, TickBatch& ticks) {
    const auto setHistory = [&](int at, const ClockHistory& left, const ClockHistory& right) {
        ticks.tickOutputs[at][0] = left.old;
        ticks.tickOutputs[at][1] = right.old;
        ticks.tickOutputs[at + 1][0] = left.mid;
        ticks.tickOutputs[at + 1][1] = right.mid;
        ticks.tickOutputs[at + 2][0] = left.newest;
        ticks.tickOutputs[at + 2][1] = right.newest;
    };
    setHistory(0, derez.left.ticks, derez.right.ticks);
    const int count = ticks.count;
    if (count == 0) {
        return;
    }
    earlyLeft.run(*kernel, ticks.decimatedL, block.positionWindow, ticks.earlyL, count);
    earlyRight.run(*kernel, ticks.decimatedR, block.positionWindow, ticks.earlyR, count);
    for (int t = 0; t < count; ++t) {
        const StereoSample filtered = filter.step(ticks.earlyL[t], ticks.earlyR[t], block.filter);
        ticks.filteredEarlyL[t] = filtered.left;
        ticks.filteredEarlyR[t] = filtered.right;
    }
    tank.run(*kernel, {ticks.filteredEarlyL, ticks.filteredEarlyR, block.regenCoefficient,
                       ticks.tankOutL, ticks.tankOutR, count});
    for (int t = 0; t < count; ++t) {
        // The tank always hears the early reflections at full level; EarlyRF
        // only sets how much of them goes straight to the output.
        derez.left.storeTick(ticks.tankOutL[t] + ticks.filteredEarlyL[t] * block.earlyRF);
        derez.right.storeTick(ticks.tankOutR[t] + ticks.filteredEarlyR[t] * block.earlyRF);
        ticks.tickOutputs[t + 3][0] = derez.left.ticks.newest;
        ticks.tickOutputs[t + 3][1] = derez.right.ticks.newest;
    }
}

template <typename Sample>
void ReverbEngine::giveFrames(const FrameBatch& frames, const TickBatch& ticks,
                              const BlockValues& block, Sample* outL, Sample* outR) {
    double lastInterp[2] = {derez.left.lastOutInterp, derez.right.lastOutInterp};
    const WetDryGains gains{block.dryWet, block.dryGain};
    if constexpr (std::is_same_v<Sample, float>) {
        kernel->outputFloat(frames, ticks.tickOutputs, lastInterp, gains, outL, outR);
    } else {
        kernel->outputDouble(frames, ticks.tickOutputs, lastInterp, gains, outL, outR);
    }
    derez.left.lastOutInterp = lastInterp[0];
    derez.right.lastOutInterp = lastInterp[1];
}

} // namespace quenvale
