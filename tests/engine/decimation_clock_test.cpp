#include "engine/block_values.h"
#include "engine/derez_clock.h"
#include "engine/filter_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using quenvale::ClockSettings;
using quenvale::computeBlockValues;
using quenvale::DerezClock;
using quenvale::FilterClock;
using quenvale::ReverbParameters;

ClockSettings derezSettings(float derez) {
    ReverbParameters parameters;
    parameters.derez = derez;
    return computeBlockValues(parameters, 44100.0).derez;
}

struct DecimationTrace {
    std::vector<int> tickFrames; // counted from 1
    std::vector<double> decimated;
    std::vector<double> positions;
    std::vector<double> phasesAfterTick;
};

// Runs a fresh Derez clock on a constant input, as the engine drives it.
DecimationTrace runDerez(float derez, double input, int frames) {
    const ClockSettings settings = derezSettings(derez);
    DerezClock clock;
    DecimationTrace trace;
    for (int frame = 1; frame <= frames; ++frame) {
        if (clock.advance(input, input, settings)) {
            clock.wrap(settings);
            trace.tickFrames.push_back(frame);
            trace.phasesAfterTick.push_back(clock.phase);
            trace.decimated.push_back(clock.left.decimate());
            clock.right.decimate();
            clock.left.storeTick(0.0);
            clock.right.storeTick(0.0);
        }
        trace.positions.push_back(clock.interpolationPosition(settings));
    }
    return trace;
}

TEST(DerezClock, FastestIntegerClockTicksEverySecondFrame) {
    const auto trace = runDerez(0.5f, 0.75, 8);
    EXPECT_EQ(trace.tickFrames, (std::vector<int>{1, 3, 5, 7}));
    EXPECT_EQ(trace.decimated, (std::vector<double>{0.5 * 0.75, 2.5 * 0.75, 4 * 0.75, 4 * 0.75}));
    EXPECT_EQ(trace.positions, (std::vector<double>{0, 0.5, 0, 0.5, 0, 0.5, 0, 0.5}));
}

TEST(DerezClock, IntegerClockOfTwoStepsHasAPeriodOfThreeFrames) {
    const auto trace = runDerez(0.2f, 1.0, 9);
    EXPECT_EQ(trace.tickFrames, (std::vector<int>{1, 4, 7}));
    EXPECT_EQ(trace.decimated, (std::vector<double>{0.25, 1.75, 3.0}));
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
    EXPECT_EQ(trace.phasesAfterTick, (std::vector<double>{0.25, 0.25, 0.25}));
}

TEST(DerezClock, WetSignalOfConstantTickOutputsSettlesAtMinusAQuarter) {
    const ClockSettings settings = derezSettings(0.5f);
    DerezClock clock;
    double wet = 0.0;
    for (int frame = 0; frame < 40; ++frame) {
        if (clock.advance(0.0, 0.0, settings)) {
            clock.wrap(settings);
            clock.left.storeTick(2.0);
        }
        wet = clock.left.interpolate(clock.interpolationPosition(settings));
    }
    EXPECT_EQ(wet, -0.5);
}

std::vector<quenvale::StereoSample> runFilter(double earlyL, double earlyR, int ticks) {
    ReverbParameters parameters; // Filter 0.5: integer mode, one tick per Derez tick
    const ClockSettings settings = computeBlockValues(parameters, 44100.0).filter;
    FilterClock clock;
    std::vector<quenvale::StereoSample> out;
    for (int tick = 0; tick < ticks; ++tick) {
        out.push_back(clock.step(earlyL, earlyR, settings));
    }
    return out;
}

TEST(FilterClock, ConstantEarlyReflectionsPassAtUnityAfterTenTicks) {
    const auto out = runFilter(1.0, 1.0, 14);
    EXPECT_EQ(out[0].left, 0.0);
    EXPECT_EQ(out[1].left, 0.0078125);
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
        EXPECT_EQ(leftOnly[tick].right, 0.5) << "tick " << tick + 1;
    }

    const auto rightOnly = runFilter(0.0, 1.0, 14);
    for (int tick = 0; tick < 14; ++tick) {
        EXPECT_EQ(rightOnly[tick].left, 0.0);
    }
    EXPECT_EQ(rightOnly[2].right, 0.0);
    EXPECT_EQ(rightOnly[3].right, 0.015625);
    for (int tick = 9; tick < 14; ++tick) {
        EXPECT_EQ(rightOnly[tick].right, 0.5) << "tick " << tick + 1;
    }
}

} // namespace
