#pragma once

#include "block_values.h"
#include "stereo_sample.h"
#include "three_point_interpolate.h"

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
    bool advance(StereoPair input, const ClockSettings& settings) {
        phase += settings.step;
        sum = (lastInput + input) * StereoPair(settings.step) + sum;
        lastInput = input;
        return phase > 1.0;
    }

    void wrap(const ClockSettings& settings) { phase = settings.integerMode ? 0.0 : phase - 1.0; }

    // Closes the integration window on a tick: the decimated sample of each
    // channel. The integrators restart from zero for the next window.
    StereoPair decimate() {
        const StereoPair decimated = (sum + lastSum) * StereoPair(0.5);
        lastSum = sum;
        sum = StereoPair();
        return decimated;
    }

    double interpolationPosition(const ClockSettings& settings) const {
        return phase * settings.interpScale;
    }

    // The last three tick outputs, {left, right} each, oldest first, and the
    // previous frame's output interpolation, from which the output stage
    // goes on.
    double tickOutputs[3][2] = {};
    StereoSample lastOutInterp{0.0, 0.0};
    // Starts at 1 so the first frame after construction is a tick.
    double phase = 1.0;

private:
    StereoPair lastInput;
    StereoPair sum;
    StereoPair lastSum;
};

} // namespace quenvale
