#pragma once

#include "block_values.h"
#include "stereo_sample.h"
#include "three_point_interpolate.h"

namespace quenvale {

// A second, slower rate reducer that smooths the early reflections. It is
// driven by Derez ticks, not frames: it integrates the early reflections,
// holds a new value on each of its own ticks and interpolates the last three
// held values on every Derez tick. Both channels run side by side.
class FilterClock {
public:
    [[gnu::always_inline]] StereoSample step(double earlyL, double earlyR,
                                             const ClockSettings& settings) {
        phase += settings.step;
        const StereoPair early(StereoSample{earlyL, earlyR});
        // The right integrator hears the left channel's current value and its
        // own value only one Derez tick later: a deliberate cross-feed. So
        // the left takes lastEarlyL + earlyL, the right earlyL + lastEarlyR.
        const StereoPair first(_mm_unpacklo_pd(lastEarly.v, early.v));
        const StereoPair second(_mm_shuffle_pd(early.v, lastEarly.v, 2));
        sum = (first + second) * StereoPair(settings.step) + sum;
        lastEarly = early;
        if (phase > 1.0) {
            phase = settings.integerMode ? 0.0 : phase - 1.0;
            holdOld = holdMid;
            holdMid = holdNew;
            holdNew = (lastSum + sum) * StereoPair(0.5);
            lastSum = sum;
            sum = StereoPair();
        }
        const StereoPair l = StereoPair(phase * settings.interpScale);
        const StereoPair interp =
            threePointInterpolate(holdOld, holdMid, holdNew, l, StereoPair(0.0625));
        const StereoPair filtered = lastInterp + interp;
        lastInterp = interp;
        return filtered.sample();
    }

    // The Filter clock over the ticks of a batch. Built once per instruction
    // set: Isa is a lane type of the kernel that runs it.
    template <typename Isa>
    static void stepTicks(FilterClock& clock, const double* earlyL, const double* earlyR, int ticks,
                          const ClockSettings& clockSettings, double* filteredL,
                          double* filteredR) {
        // Local copies, which stay in registers across the loop's stores.
        FilterClock local = clock;
        const ClockSettings settings = clockSettings;
        for (int t = 0; t < ticks; ++t) {
            const StereoSample filtered = local.step(earlyL[t], earlyR[t], settings);
            filteredL[t] = filtered.left;
            filteredR[t] = filtered.right;
        }
        clock = local;
    }

private:
    StereoPair holdNew;
    StereoPair holdMid;
    StereoPair holdOld;
    StereoPair lastEarly;
    StereoPair sum;
    StereoPair lastSum;
    StereoPair lastInterp;
    // Starts at 1 so the first Derez tick is also a Filter tick.
    double phase = 1.0;
};

} // namespace quenvale
