#pragma once

#include "engine/block_values.h"
#include "engine/stereo_sample.h"
#include "engine/three_point_interpolate.h"

namespace quenvale {

// The Filter clock's interpolation gain.
inline constexpr double kFilterInterpolationGain = 0.0625;

// A second, slower rate reducer that smooths the early reflections. It is
// driven by Derez ticks, not frames: it integrates the early reflections,
// holds a new value on each of its own ticks and interpolates the last three
// held values on every Derez tick.
class FilterClock {
public:
    // The clock as the tick loop runs it: both channels side by side in a
    // Pair of lanes, which stay in registers for a whole batch.
    template <typename Pair> struct Running {
        double phase;
        Pair holdNew;
        Pair holdMid;
        Pair holdOld;
        Pair lastEarly;
        Pair sum;
        Pair lastSum;
        Pair lastInterp;

        // One Derez tick: the early reflections in, the filtered early
        // reflections out.
        [[gnu::always_inline]] Pair step(Pair early, const ClockSettings& settings) {
            phase += settings.step;
            // The right integrator hears the left channel's current value
            // and its own value only one Derez tick later: a deliberate
            // cross-feed. So the left takes lastEarlyL + earlyL, the right
            // earlyL + lastEarlyR.
            const Pair first = Pair::leftOfEach(lastEarly, early);
            const Pair second = Pair::leftThenRight(early, lastEarly);
            sum = (first + second) * Pair(settings.step) + sum;
            lastEarly = early;
            if (phase > 1.0) {
                phase = settings.integerMode ? 0.0 : phase - 1.0;
                holdOld = holdMid;
                holdMid = holdNew;
                holdNew = (lastSum + sum) * Pair(0.5);
                lastSum = sum;
                sum = Pair(0.0);
            }
            const Pair l(phase * settings.interpScale);
            const Pair interp =
                threePointInterpolate(holdOld, holdMid, holdNew, l, Pair(kFilterInterpolationGain));
            const Pair filtered = lastInterp + interp;
            lastInterp = interp;
            return filtered;
        }
    };

    template <typename Pair> Running<Pair> start() const {
        return {phase,
                load<Pair>(holdNew),
                load<Pair>(holdMid),
                load<Pair>(holdOld),
                load<Pair>(lastEarly),
                load<Pair>(sum),
                load<Pair>(lastSum),
                load<Pair>(lastInterp)};
    }

    template <typename Pair> void stop(const Running<Pair>& running) {
        phase = running.phase;
        store(running.holdNew, holdNew);
        store(running.holdMid, holdMid);
        store(running.holdOld, holdOld);
        store(running.lastEarly, lastEarly);
        store(running.sum, sum);
        store(running.lastSum, lastSum);
        store(running.lastInterp, lastInterp);
    }

private:
    template <typename Pair> static Pair load(StereoSample sample) {
        return Pair::fromChannels(sample.left, sample.right);
    }
    template <typename Pair> static void store(Pair pair, StereoSample& sample) {
        pair.storeFrames(&sample.left, &sample.right);
    }

    // Starts at 1 so the first Derez tick is also a Filter tick.
    double phase = 1.0;
    StereoSample holdNew{0.0, 0.0};
    StereoSample holdMid{0.0, 0.0};
    StereoSample holdOld{0.0, 0.0};
    StereoSample lastEarly{0.0, 0.0};
    StereoSample sum{0.0, 0.0};
    StereoSample lastSum{0.0, 0.0};
    StereoSample lastInterp{0.0, 0.0};
};

} // namespace quenvale
