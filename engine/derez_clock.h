#pragma once

#include "engine/block_values.h"
#include "engine/stereo_sample.h"
#include "engine/three_point_interpolate.h"

namespace quenvale {

// How many of the network's tick outputs the output interpolation works on.
inline constexpr int kTickHistory = 3;

// The output interpolation's gain, which also inverts the wet signal.
inline constexpr double kOutputInterpolationGain = -0.0625;

// The rate reducer around the whole network. Every frame the guarded input is
// integrated (trapezoidally, so nothing between ticks is lost); on a tick the
// integral becomes one decimated sample. The tick outputs of the network are
// brought back to the host rate by interpolating the last three of them at
// the clock's phase.
class DerezClock {
public:
    // The clock as the frame loop runs it: both channels side by side in a
    // Pair of lanes (PlainLanes<2> or an instruction set's pair), which stay
    // in registers for a whole batch.
    template <typename Pair> struct Running {
        double phase;
        Pair lastInput;
        Pair sum;
        Pair lastSum;

        // Takes in one frame; true when the clock ticks on it. The frame
        // belongs to the window that closes on it.
        [[gnu::always_inline]] bool advance(Pair input, const ClockSettings& settings) {
            phase += settings.step;
            sum = (lastInput + input) * Pair(settings.step) + sum;
            lastInput = input;
            return phase > 1.0;
        }

        // In integer mode a tick restarts the phase; in fractional mode it
        // keeps the excess over 1.
        [[gnu::always_inline]] void wrap(const ClockSettings& settings) {
            phase = settings.integerMode ? 0.0 : phase - 1.0;
        }

        // Closes the integration window on a tick: the decimated sample of
        // each channel. The integrators restart from zero for the next window.
        [[gnu::always_inline]] Pair decimate() {
            const Pair decimated = (sum + lastSum) * Pair(0.5);
            lastSum = sum;
            sum = Pair(0.0);
            return decimated;
        }

        // Where between the last tick outputs the frame lies, 0..1.
        [[gnu::always_inline]] double interpolationPosition(const ClockSettings& settings) const {
            return phase * settings.interpScale;
        }
    };

    template <typename Pair> Running<Pair> start() const {
        return {phase, load<Pair>(lastInput), load<Pair>(sum), load<Pair>(lastSum)};
    }

    template <typename Pair> void stop(const Running<Pair>& running) {
        phase = running.phase;
        running.lastInput.storeFrames(&lastInput.left, &lastInput.right);
        running.sum.storeFrames(&sum.left, &sum.right);
        running.lastSum.storeFrames(&lastSum.left, &lastSum.right);
    }

    // The wet signal of a frame from the last three tick outputs at its
    // position, plus the previous frame's interpolation.
    template <typename T>
    [[gnu::always_inline]] static T interpolate(T old, T mid, T newest, T position) {
        return threePointInterpolate(old, mid, newest, position, T(kOutputInterpolationGain));
    }

    // The last tick outputs, {left, right} each, oldest first, and the
    // previous frame's output interpolation, from which the output stage
    // goes on.
    double tickOutputs[kTickHistory][2] = {};
    StereoSample lastOutInterp{0.0, 0.0};

private:
    template <typename Pair> static Pair load(StereoSample sample) {
        return Pair::fromChannels(sample.left, sample.right);
    }

    // Starts at 1 so the first frame after construction is a tick.
    double phase = 1.0;
    StereoSample lastInput{0.0, 0.0};
    StereoSample sum{0.0, 0.0};
    StereoSample lastSum{0.0, 0.0};
};

} // namespace quenvale
