#pragma once

#include "engine/derez_clock.h"
#include "engine/kernels/batch.h"
#include "engine/output_stage.h"

#include <cstdint>

namespace quenvale {

// The output side of a batch of frames, both channels of a frame side by
// side and Isa::Wide::kFrames frames at a time (the rest one frame at a time
// through Isa::Pair): the Derez output interpolation of the last three tick
// outputs plus the previous frame's interpolation, the wet/dry mix, and in
// the float path the dither. The seeds were advanced when the frames were
// taken in.
//
// Isa is the bundle of lane types of the kernel that runs it. Those types
// have internal linkage in each kernel's unit, so this template is
// instantiated afresh, and compiled for that unit's instruction set, in every
// kernel: no kernel can end up running another's copy (see
// tests/engine/check_kernel_objects.cmake).
template <typename Isa, typename Sample> class BatchedOutput {
public:
    static void run(const FrameBatch& frames, const double (*tickOutputs)[2],
                    double (&lastInterp)[2], WetDryGains gains, Sample* left, Sample* right) {
        using Wide = typename Isa::Wide;
        const int whole = frames.count - frames.count % Wide::kFrames;
        render<Wide>(frames, tickOutputs, lastInterp, gains, left, right, 0, whole);
        render<typename Isa::Pair>(frames, tickOutputs, lastInterp, gains, left, right, whole,
                                   frames.count);
    }

private:
    template <typename Lanes>
    static void render(const FrameBatch& frames, const double (*tickOutputs)[2],
                       double (&lastInterp)[2], WetDryGains gains, Sample* left, Sample* right,
                       int begin, int end) {
        if (begin == end) {
            return;
        }
        // The interpolations of the frames before the group, the last one in
        // the group's last frame.
        double carried[Lanes::kFrames][2] = {};
        carried[Lanes::kFrames - 1][0] = lastInterp[0];
        carried[Lanes::kFrames - 1][1] = lastInterp[1];
        Lanes previous = Lanes::loadFrames(carried);
        const Lanes dryWet(gains.dryWet);
        const Lanes dryGain(gains.dryGain);
        // Two passes, the mix and then the dither, so that each has a short
        // chain of dependent operations per frame and many frames overlap.
        alignas(32) double mixes[kMaxBatchFrames][2];
        for (int f = begin; f < end; f += Lanes::kFrames) {
            const int32_t* index = frames.ticksSoFar + f;
            const Lanes interp =
                DerezClock::interpolate(Lanes::gatherFrames(tickOutputs, index),
                                        Lanes::gatherFrames(tickOutputs + 1, index),
                                        Lanes::gatherFrames(tickOutputs + 2, index),
                                        Lanes::loadPositions(frames.position + f));
            const Lanes wet = interp + Lanes::precedingFrames(previous, interp);
            previous = interp;
            const Lanes mix =
                wetDryMix(wet, Lanes::loadFrames(frames.guarded + f), dryWet, dryGain);
            if constexpr (sizeof(Sample) == sizeof(float)) {
                mix.store(mixes[f]);
            } else {
                mix.storeFrames(left + f, right + f);
            }
        }
        if constexpr (sizeof(Sample) == sizeof(float)) {
            for (int f = begin; f < end; f += Lanes::kFrames) {
                const Lanes mix = Lanes::loadFrames(mixes + f);
                ditheredMix(mix, Lanes::ditherScale(mix), Lanes::centredSeeds(frames.seeds + f))
                    .storeFrames(left + f, right + f);
            }
        }
        previous.store(carried[0]);
        lastInterp[0] = carried[Lanes::kFrames - 1][0];
        lastInterp[1] = carried[Lanes::kFrames - 1][1];
    }
};

} // namespace quenvale
