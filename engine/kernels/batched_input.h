#pragma once

#include "engine/block_values.h"
#include "engine/derez_clock.h"
#include "engine/dither_seeds.h"
#include "engine/kernels/batch.h"

namespace quenvale {

// The input side of a batch: takes in frames until tickLimit ticks or
// kMaxBatchFrames frames or `available` frames, guarding each input and
// advancing the seeds once per frame (the output step of both paths; the
// guard of the next frame sees the advanced value), and runs the Derez clock
// on both channels side by side. `guard` false promises that no input of the
// batch is one the guard replaces.
//
// Isa is the bundle of lane types of the kernel that runs it. Those types
// have internal linkage in each kernel's unit, so this template is
// instantiated afresh, and compiled for that unit's instruction set, in every
// kernel: no kernel can end up running another's copy (see
// tests/engine/check_kernel_objects.cmake).
template <typename Isa, typename Sample> class BatchedInput {
public:
    static void run(DerezClock& clock, const Sample* inL, const Sample* inR, int available,
                    int tickLimit, bool guard, const ClockSettings& settings, DitherSeeds& seeds,
                    FrameBatch& frames, TickBatch& ticks) {
        if (guard) {
            take<true>(clock, inL, inR, available, tickLimit, settings, seeds, frames, ticks);
        } else {
            take<false>(clock, inL, inR, available, tickLimit, settings, seeds, frames, ticks);
        }
    }

private:
    using Pair = typename Isa::Pair;

    template <bool Guard>
    static void take(DerezClock& clock, const Sample* inL, const Sample* inR, int available,
                     int tickLimit, const ClockSettings& clockSettings, DitherSeeds& ditherSeeds,
                     FrameBatch& frames, TickBatch& ticks) {
        const int limit = available < kMaxBatchFrames ? available : kMaxBatchFrames;
        // Local copies, which stay in registers across the loop's stores.
        const ClockSettings settings = clockSettings;
        auto derez = clock.start<Pair>();
        auto seeds = Pair::Seeds::load(ditherSeeds);
        int tickCount = 0;
        int frame = 0;
        while (frame < limit) {
            Pair input = Pair::loadStereo(inL + frame, inR + frame);
            if constexpr (Guard) {
                input = Pair::guardDenormals(input, seeds);
            }
            seeds = seeds.advanced();
            seeds.store(frames.seeds[frame]);
            input.store(frames.guarded[frame]);
            if (derez.advance(input, settings)) {
                derez.wrap(settings);
                derez.decimate().storeFrames(ticks.decimatedL + tickCount,
                                             ticks.decimatedR + tickCount);
                ++tickCount;
            }
            frames.position[frame] = derez.interpolationPosition(settings);
            frames.ticksSoFar[frame] = tickCount;
            ++frame;
            if (tickCount == tickLimit) {
                break;
            }
        }
        clock.stop(derez);
        ditherSeeds = seeds.unload();
        frames.count = frame;
        ticks.count = tickCount;
    }
};

} // namespace quenvale
