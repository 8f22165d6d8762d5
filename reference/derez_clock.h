#pragma once

#include "engine/block_values.h"
#include "engine/derez_clock.h"
#include "reference/three_point_interpolate.h"

namespace quenvale::reference {

// The rate reducer around the whole network. Every frame the guarded input is
// integrated (trapezoidally, so nothing between ticks is lost); on a tick the
// integral becomes one decimated sample. The tick outputs of the network are
// brought back to the host rate by interpolating the last three of them at
// the clock's phase, which also inverts them (g = -1/16).
class DerezClock {
public:
    struct Channel {
        double lastInput = 0.0;
        double sum = 0.0;
        double lastSum = 0.0;
        double lastOutInterp = 0.0;
        ClockHistory ticks;

        void integrate(double input, double step) {
            sum = (lastInput + input) * step + sum;
            lastInput = input;
        }

        double decimate() {
            const double decimated = (sum + lastSum) * 0.5;
            lastSum = sum;
            return decimated;
        }

        // The integrator restarts after the network has run on this tick.
        void storeTick(double tickOutput) {
            ticks.push(tickOutput);
            sum = 0.0;
        }

        double interpolate(double l) {
            const double interp = ticks.interpolate(l, kOutputInterpolationGain);
            const double wet = interp + lastOutInterp;
            lastOutInterp = interp;
            return wet;
        }
    };

    // Takes in one frame; true when the clock ticks on it. The frame belongs
    // to the window that closes on it.
    bool advance(double inputL, double inputR, const ClockSettings& settings) {
        phase += settings.step;
        left.integrate(inputL, settings.step);
        right.integrate(inputR, settings.step);
        return phase > 1.0;
    }

    void wrap(const ClockSettings& settings) { phase = settings.integerMode ? 0.0 : phase - 1.0; }

    double interpolationPosition(const ClockSettings& settings) const {
        return phase * settings.interpScale;
    }

    Channel left;
    Channel right;
    // Starts at 1 so the first frame after construction is a tick.
    double phase = 1.0;
};

} // namespace quenvale::reference
