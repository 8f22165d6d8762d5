#pragma once

#include "batch.h"
#include "block_values.h"
#include "output_stage.h"
#include "stereo_sample.h"

namespace quenvale {

// The rate reducer around the whole network. Every frame the guarded input is
// integrated (trapezoidally, so nothing between ticks is lost); on a tick the
// integral becomes one decimated sample. The tick outputs of the network are
// brought back to the host rate by the output stage, which interpolates the
// last three of them at the clock's phase. Both channels run side by side.
class DerezClock {
public:
    // Takes in one frame; true when the clock ticks on it. The frame belongs
    // to the window that closes on it.
    [[gnu::always_inline]] bool advance(StereoPair input, const ClockSettings& settings) {
        phase += settings.step;
        sum = (lastInput + input) * StereoPair(settings.step) + sum;
        lastInput = input;
        return phase > 1.0;
    }

    [[gnu::always_inline]] void wrap(const ClockSettings& settings) {
        phase = settings.integerMode ? 0.0 : phase - 1.0;
    }

    // Closes the integration window on a tick: the decimated sample of each
    // channel. The integrators restart from zero for the next window.
    [[gnu::always_inline]] StereoPair decimate() {
        const StereoPair decimated = (sum + lastSum) * StereoPair(0.5);
        lastSum = sum;
        sum = StereoPair();
        return decimated;
    }

    [[gnu::always_inline]] double interpolationPosition(const ClockSettings& settings) const {
        return phase * settings.interpScale;
    }

    // The input side of a batch: takes in frames until tickLimit ticks or
    // kMaxBatchFrames frames or `available` frames, guarding each input and
    // advancing the seeds once per frame (the output step of both paths; the
    // guard of the next frame sees the advanced value). `guard` false
    // promises that no input of the batch is one the guard replaces. Built
    // once per instruction set: Isa is a lane type of the kernel that runs it.
    template <typename Isa, typename Sample>
    static void takeFrames(DerezClock& clock, const Sample* inL, const Sample* inR, int available,
                           int tickLimit, bool guard, const ClockSettings& settings,
                           DitherSeeds& seeds, FrameBatch& frames, TickBatch& ticks) {
        if (guard) {
            takeFramesGuarded<Isa, true>(clock, inL, inR, available, tickLimit, settings, seeds,
                                         frames, ticks);
        } else {
            takeFramesGuarded<Isa, false>(clock, inL, inR, available, tickLimit, settings, seeds,
                                          frames, ticks);
        }
    }

    // The last three tick outputs, {left, right} each, oldest first, and the
    // previous frame's output interpolation, from which the output stage
    // goes on.
    double tickOutputs[3][2] = {};
    StereoSample lastOutInterp{0.0, 0.0};
    // Starts at 1 so the first frame after construction is a tick.
    double phase = 1.0;

private:
    template <typename Isa, bool Guard, typename Sample>
    static void takeFramesGuarded(DerezClock& clock, const Sample* inL, const Sample* inR,
                                  int available, int tickLimit, const ClockSettings& clockSettings,
                                  DitherSeeds& seeds, FrameBatch& frames, TickBatch& ticks) {
        const int limit = available < kMaxBatchFrames ? available : kMaxBatchFrames;
        const ClockSettings settings = clockSettings;
        // Local copies, which stay in registers across the loop's stores.
        DerezClock local = clock;
        __m128i seedPair =
            _mm_set_epi32(0, 0, static_cast<int>(seeds.right), static_cast<int>(seeds.left));
        int tickCount = 0;
        int frame = 0;
        while (frame < limit) {
            StereoPair input = loadStereo(inL + frame, inR + frame);
            if constexpr (Guard) {
                input = guardDenormals(input, seedPair);
            }
            seedPair = advanceDitherSeeds(seedPair);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(frames.seeds[frame]), seedPair);
            _mm_store_pd(frames.guarded[frame], input.v);
            if (local.advance(input, settings)) {
                local.wrap(settings);
                const StereoPair decimated = local.decimate();
                _mm_storel_pd(ticks.decimatedL + tickCount, decimated.v);
                _mm_storeh_pd(ticks.decimatedR + tickCount, decimated.v);
                ++tickCount;
            }
            frames.position[frame] = local.interpolationPosition(settings);
            frames.ticksSoFar[frame] = tickCount;
            ++frame;
            if (tickCount == tickLimit) {
                break;
            }
        }
        clock = local;
        seeds = {static_cast<uint32_t>(_mm_cvtsi128_si32(seedPair)),
                 static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(seedPair, 4)))};
        frames.count = frame;
        ticks.count = tickCount;
    }

    // Both input samples of a frame, widened to double, side by side.
    [[gnu::always_inline]] static StereoPair loadStereo(const float* left, const float* right) {
        return StereoPair(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right))));
    }

    [[gnu::always_inline]] static StereoPair loadStereo(const double* left, const double* right) {
        return StereoPair(_mm_loadh_pd(_mm_load_sd(left), right));
    }

    StereoPair lastInput;
    StereoPair sum;
    StereoPair lastSum;
};

} // namespace quenvale
