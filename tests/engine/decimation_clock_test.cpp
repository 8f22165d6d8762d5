// The clocks' per-frame and per-tick steps, run on the portable lane type
// (both channels side by side, as every kernel runs them).
#include "engine/block_values.h"
#include "engine/derez_clock.h"
#include "engine/filter_clock.h"
#include "engine/kernels/lanes_plain.h"
#include "engine/kernels/reverb_kernel.h"
#include "engine/simd_variant.h"
#include "product/parameters.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using quenvale::ClockSettings;
using quenvale::computeBlockValues;
using quenvale::DerezClock;
using quenvale::FilterClock;
using quenvale::ReverbParameters;
using Pair = quenvale::PlainLanes<2>;

// At 44.1 kHz the rate scale is exactly 1, so the knob alone decides the step.
ClockSettings derezSettings(float derez) {
    ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    parameters.derez = derez;
    return computeBlockValues(parameters, 44100.0).derez;
}

// The positions grow by one entry per frame, the other vectors by one per tick: positions[i]
// belongs to frame i + 1, while decimated[i] belongs to frame tickFrames[i].
struct DecimationTrace {
    std::vector<int> tickFrames; // counted from 1
    std::vector<double> decimated;
    std::vector<double> positions;
    std::vector<double> phasesAfterTick;
};

// Runs a fresh Derez clock on a constant input, as the engine drives it.
DecimationTrace runDerez(float derez, double input, int frames) {
    const ClockSettings settings = derezSettings(derez);
    auto clock = DerezClock().start<Pair>();
    DecimationTrace trace;
    for (int frame = 1; frame <= frames; ++frame) {
        // The order matters: advance reports a tick, wrap then brings the phase back, and only
        // after that are the phase and the decimated value read. The position is taken last on
        // every frame, so on a tick frame it already reflects the wrapped phase.
        if (clock.advance(Pair(input), settings)) {
            clock.wrap(settings);
            trace.tickFrames.push_back(frame);
            trace.phasesAfterTick.push_back(clock.phase);
            const auto decimated = clock.decimate();
            // Both lanes got the same input and must agree. This is an EXPECT because the function
            // returns a value, which gtest's ASSERT macros do not allow.
            EXPECT_EQ(decimated.v[0], decimated.v[1]);
            trace.decimated.push_back(decimated.v[0]);
        }
        trace.positions.push_back(clock.interpolationPosition(settings));
    }
    return trace;
}

TEST(DerezClock, FastestIntegerClockTicksEverySecondFrame) {
    const auto trace = runDerez(0.5f, 0.75, 8);
    EXPECT_EQ(trace.tickFrames, (std::vector<int>{1, 3, 5, 7}));
    // The decimator needs a few ticks to fill: a constant input comes out at gains of 0.5 and 2.5
    // before it settles at 4 from the third tick, on frame 5.
    EXPECT_EQ(trace.decimated, (std::vector<double>{0.5 * 0.75, 2.5 * 0.75, 4 * 0.75, 4 * 0.75}));
    // With a step of 1 the phase goes from 0 to 1 without a tick, as only passing 1 makes one;
    // times the interpScale of 0.5 that gives 0 and 0.5 in turn.
    EXPECT_EQ(trace.positions, (std::vector<double>{0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5}));
}

TEST(DerezClock, IntegerClockOfTwoStepsHasAPeriodOfThreeFrames) {
    const auto trace = runDerez(0.2f, 1.0, 9);
    EXPECT_EQ(trace.tickFrames, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(trace.decimated, (std::vector<double>{0.25, 1.75, 3.0}));
    // The phase takes the values 0, 0.5 and 1 within a period. The scale of 2/3 spreads them
    // evenly over its three frames as 0, 1/3 and 2/3, so the next tick continues the ramp instead
    // of repeating its end.
    const double scale = 1.0 - (2.0 / 3.0) * 0.5;
    EXPECT_EQ(trace.positions[0], 0.0);
    EXPECT_EQ(trace.positions[1], 0.5 * scale);
    EXPECT_EQ(trace.positions[2], 1.0 * scale);
    EXPECT_NEAR(trace.positions[1], 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(trace.positions[2], 2.0 / 3.0, 1e-15);
}

TEST(DerezClock, FractionalClockKeepsItsExcessPhase) {
    const auto trace = runDerez(0.75f, 1.0, 12);
    EXPECT_EQ(trace.tickFrames, (std::vector<int>{1, 5, 9}));
    // From 0.25, three steps of 0.25 reach exactly 1 without a tick; the fourth makes 1.25, and
    // taking off 1 leaves 0.25 again. An integer clock would restart from 0. These values are
    // exact in binary, hence the exact comparison.
    EXPECT_EQ(trace.phasesAfterTick, (std::vector<double>{0.25, 0.25, 0.25}));
}

// The output interpolation runs in the batched output stage, both channels
// side by side; with a dry/wet of 1 its output is the wet signal itself.
TEST(DerezClock, WetSignalOfConstantTickOutputsSettlesAtMinusAQuarter) {
    auto frames = std::make_unique<quenvale::FrameBatch>();
    // Must match the size of the two output vectors below. The alternating positions are those of
    // the fastest integer clock.
    frames->count = 40;
    for (int frame = 0; frame < frames->count; ++frame) {
        frames->guarded[frame][0] = frames->guarded[frame][1] = 0.0;
        frames->position[frame] = frame % 2 == 0 ? 0.0 : 0.5;
        frames->seeds[frame][0] = frames->seeds[frame][1] = 1u;
        frames->ticksSoFar[frame] = 0;
    }
    // All rows are equal, so it does not matter between which ticks a frame interpolates.
    const double tickOutputs[3][2] = {{2.0, -2.0}, {2.0, -2.0}, {2.0, -2.0}};
    for (const quenvale::KernelVariant& row : quenvale::kernelVariants()) {
        const quenvale::SimdVariant variant = row.variant;
        if (!quenvale::simdVariantSupported(variant)) {
            continue;
        }
        // Starts from zero for each variant, so none inherits the state of the one before. The
        // output has to settle from there, which is why only the last of the 40 frames is checked:
        // 2.0 x -0.25 = -0.5.
        double lastInterp[2] = {0.0, 0.0};
        std::vector<double> left(40), right(40);
        quenvale::reverbKernel(variant).outputDouble(*frames, tickOutputs, lastInterp, {1.0, 0.0},
                                                     left.data(), right.data());
        EXPECT_EQ(left.back(), -0.5) << quenvale::simdVariantName(variant);
        EXPECT_EQ(right.back(), 0.5) << quenvale::simdVariantName(variant);
    }
}

// The tick counts and values expected by the filter tests rest on the default Filter setting; a
// new default would change them. out[i] is the output of tick i + 1.
std::vector<quenvale::StereoSample> runFilter(double earlyL, double earlyR, int ticks) {
    ReverbParameters parameters =
        quenvale::product::defaultReverbParameters(); // Filter 0.5: integer mode, one tick per
                                                      // Derez tick
    const ClockSettings settings = computeBlockValues(parameters, 44100.0).filter;
    auto clock = FilterClock().start<Pair>();
    std::vector<quenvale::StereoSample> out;
    out.reserve(static_cast<size_t>(ticks));
    for (int tick = 0; tick < ticks; ++tick) {
        const Pair filtered = clock.step(Pair::fromChannels(earlyL, earlyR), settings);
        out.push_back({filtered.v[0], filtered.v[1]});
    }
    return out;
}

TEST(FilterClock, ConstantEarlyReflectionsPassAtUnityAfterTenTicks) {
    const auto out = runFilter(1.0, 1.0, 14);
    EXPECT_EQ(out[0].left, 0.0);
    EXPECT_EQ(out[1].left, 0.0078125);
    // The ninth tick is still short of 1, which pins the settling time to exactly ten ticks.
    EXPECT_NE(out[8].left, 1.0);
    for (int tick = 9; tick < 14; ++tick) {
        EXPECT_EQ(out[tick].left, 1.0) << "tick " << tick + 1;
        EXPECT_EQ(out[tick].right, 1.0) << "tick " << tick + 1;
    }
}

// The right channel's integrator hears the current left value and its own
// value one tick late.
TEST(FilterClock, RightChannelHearsBothChannels) {
    const auto leftOnly = runFilter(1.0, 0.0, 14);
    const double expectedRight[] = {0.0, 0.0078125, 0.0390625, 0.1015625, 0.1953125};
    for (int tick = 0; tick < 5; ++tick) {
        EXPECT_EQ(leftOnly[tick].right, expectedRight[tick]) << "tick " << tick + 1;
    }
    EXPECT_EQ(leftOnly[9].left, 1.0);
    for (int tick = 9; tick < 14; ++tick) {
        // Half of the right output comes from each channel, so equal inputs add up to the unity of
        // the test above.
        EXPECT_EQ(leftOnly[tick].right, 0.5) << "tick " << tick + 1;
    }

    const auto rightOnly = runFilter(0.0, 1.0, 14);
    // The coupling runs one way: the left output stays at exactly 0 when only the right channel is
    // fed.
    for (int tick = 0; tick < 14; ++tick) {
        EXPECT_EQ(rightOnly[tick].left, 0.0);
    }
    EXPECT_EQ(rightOnly[2].right, 0.0);
    // The right input shows up only at tick 4, whereas the left one reaches this output at tick 2.
    EXPECT_EQ(rightOnly[3].right, 0.015625);
    for (int tick = 9; tick < 14; ++tick) {
        EXPECT_EQ(rightOnly[tick].right, 0.5) << "tick " << tick + 1;
    }
}

} // namespace
