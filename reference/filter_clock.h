#pragma once

#include "engine/block_values.h"
#include "engine/filter_clock.h"
#include "engine/stereo_sample.h"
#include "reference/three_point_interpolate.h"

namespace quenvale::reference {

// A second, slower rate reducer that smooths the early reflections. It is
// driven by Derez ticks, not frames: it integrates the early reflections,
// holds a new value on each of its own ticks and interpolates the last three
// held values on every Derez tick.
class FilterClock {
public:
    StereoSample step(double earlyL, double earlyR, const ClockSettings& settings) {
        phase += settings.step;
        left.sum = (left.lastEarly + earlyL) * settings.step + left.sum;
        // The right integrator hears the left channel's current value and its
        // own value only one Derez tick later: a deliberate cross-feed.
        right.sum = (earlyL + right.lastEarly) * settings.step + right.sum;
        right.lastEarly = earlyR;
        left.lastEarly = earlyL;
        if (phase > 1.0) {
            phase = settings.integerMode ? 0.0 : phase - 1.0;
            left.hold();
            right.hold();
        }
        const double l = phase * settings.interpScale;
        return {left.interpolate(l), right.interpolate(l)};
    }

private:
    struct Channel {
        ClockHistory holds;
        double lastEarly = 0.0;
        double sum = 0.0;
        double lastSum = 0.0;
        double lastInterp = 0.0;

        void hold() {
            holds.push((lastSum + sum) * 0.5);
            lastSum = sum;
            sum = 0.0;
        }

        double interpolate(double l) {
            const double interp = holds.interpolate(l, kFilterInterpolationGain);
            const double filtered = lastInterp + interp;
            lastInterp = interp;
            return filtered;
        }
    };

    Channel left;
    Channel right;
    // Starts at 1 so the first Derez tick is also a Filter tick.
    double phase = 1.0;
};

} // namespace quenvale::reference
