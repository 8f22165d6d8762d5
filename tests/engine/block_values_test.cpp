/*
 * Checks the numbers computeBlockValues derives from a set of knobs and a sample rate: the
 * settings of two clocks, the rate scale, the regen coefficient and the window of delays. The
 * tests start from the product's default parameters, move one knob and look at one part of the
 * result; the last one instead sets all six knobs and compares two results with each other. Nearly
 * all comparisons are exact, so a reordered formula that shifts a last bit fails here.
 */
#include "engine/block_values.h"
#include "product/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using quenvale::BlockValues;
using quenvale::computeBlockValues;
using quenvale::ReverbParameters;

BlockValues derezAt(float derez, double sampleRate) {
    ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    parameters.derez = derez;
    return computeBlockValues(parameters, sampleRate);
}

BlockValues filterAt(float filter) {
    ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    parameters.filter = filter;
    return computeBlockValues(parameters, 44100.0);
}

// Every step in the table is 1/N for a whole N, and interpScale is then N / (N + 1) up to
// rounding: N = 4 gives 0.8, N = 2 gives 2/3 and N = 1 gives 0.5.
struct IntegerClockCase {
    float knob;
    double sampleRate;
    double step;
    // 1 - (N / (N + 1)) / N for a period of N frames, rounded as computed.
    double interpScale;
};

TEST(BlockValues, DerezIntegerModePeriods) {
    constexpr double kEvery2000 = 0.99950024987506247;
    constexpr double kEvery4 = 0.80000000000000004;
    constexpr double kEvery2 = 0.66666666666666674;
    // The rows fit a rate of twice the knob over the rate scale, held within 0.0005 and 1, whose
    // reciprocal is cut down to the whole N. 0.1f lies slightly above 0.1, so its reciprocal is
    // just under 5 and N is 4, not 5. At 22050 Hz a knob of 0.5 would give a rate of 2 and is held
    // at 1.
    const IntegerClockCase cases[] = {
        {0.0f, 44100, 0.0005, kEvery2000}, {0.1f, 44100, 0.25, kEvery4},
        {0.2f, 44100, 0.5, kEvery2},       {0.25f, 44100, 0.5, kEvery2},
        {0.26f, 44100, 1.0, 0.5},          {0.5f, 44100, 1.0, 0.5},
        {0.5f, 88200, 0.5, kEvery2},       {0.25f, 88200, 0.25, kEvery4},
        {0.5f, 22050, 1.0, 0.5},           {0.0f, 96000, 0.0005, kEvery2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "derez " << c.knob << " at " << c.sampleRate);
        const auto clock = derezAt(c.knob, c.sampleRate).derez;
        EXPECT_TRUE(clock.integerMode);
        EXPECT_EQ(clock.step, c.step);
        EXPECT_EQ(clock.interpScale, c.interpScale);
    }
}

TEST(BlockValues, DerezFractionalMode) {
    // Above 0.5 the knob folds back, so turning it up slows the clock: 1.0 folds to 0, is raised
    // to 0.0005 and halved to 0.00025.
    const auto slowest = derezAt(1.0f, 44100).derez;
    EXPECT_FALSE(slowest.integerMode);
    EXPECT_EQ(slowest.step, 0.00025);

    const auto quarter = derezAt(0.75f, 44100).derez;
    // 0.75 folds to 0.5, halved to 0.25. Half of that step, 0.125, raised to its own reciprocal,
    // 8, is what interpScale takes off 1.
    EXPECT_EQ(quarter.step, 0.25);
    // 1 - 0.125^8
    EXPECT_EQ(quarter.interpScale, 0.99999994039535522);

    const auto justAboveHalf = derezAt(0.5000001f, 44100).derez;
    EXPECT_FALSE(justAboveHalf.integerMode);
    // The step drops from 1 to about 0.5 at the switch of modes, yet both clocks tick about every
    // second frame, because an integer period is one frame longer than its N.
    EXPECT_NEAR(justAboveHalf.step, 0.5, 1e-6);

    // At 88.2 kHz the fractional step is scaled by the rate's own power law.
    const auto doubleRate = derezAt(0.75f, 88200).derez;
    // 0.25 / (2 / 2^0.4625)
    EXPECT_EQ(doubleRate.step, 0.1722409396157131);
}

TEST(BlockValues, RateScaleIsAMultiplicationByTheReciprocalOf44100) {
    EXPECT_EQ(derezAt(0.5f, 44100).rateScale, 1.0);
    EXPECT_EQ(derezAt(0.5f, 88200).rateScale, 2.0);
    // Compared exactly, since multiplying by a rounded reciprocal and dividing by 44100 may
    // disagree in the last bit.
    EXPECT_EQ(derezAt(0.5f, 48000).rateScale, 1.08843537414966);
    EXPECT_EQ(derezAt(0.5f, 96000).rateScale, 2.1768707482993199);
}

TEST(BlockValues, FilterClockIsCountedInTicksNotScaledByRate) {
    const auto half = filterAt(0.5f).filter;
    EXPECT_TRUE(half.integerMode);
    EXPECT_EQ(half.step, 1.0);
    EXPECT_EQ(half.interpScale, 0.5);

    const auto justAboveHalf = filterAt(0.5000001f).filter;
    EXPECT_FALSE(justAboveHalf.integerMode);
    // This step is not halved as the Derez one is, so it stays near 1 across the switch, while
    // interpScale jumps from 0.5 to about 1 - 0.5^2 = 0.75.
    EXPECT_NEAR(justAboveHalf.step, 1.0, 1e-6);
    EXPECT_EQ(justAboveHalf.step, 0.9999997615814209);
    EXPECT_EQ(justAboveHalf.interpScale, 0.75000020183885341);

    const auto fractional = filterAt(0.8f).filter;
    EXPECT_FALSE(fractional.integerMode);
    // Folded about 1: 1 - (2 x 0.8f - 1), with 0.8f a little below 0.8.
    EXPECT_EQ(fractional.step, 0.39999997615814209);

    ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    parameters.filter = 0.2f;
    EXPECT_EQ(computeBlockValues(parameters, 44100).filter.step,
              computeBlockValues(parameters, 192000).filter.step);
}

TEST(BlockValues, RegenCoefficientFollowsTheCubicLaw) {
    ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    parameters.regen = 0.0f;
    EXPECT_EQ(computeBlockValues(parameters, 44100).regenCoefficient, 0.0);
    parameters.regen = 1.0f;
    EXPECT_EQ(computeBlockValues(parameters, 44100).regenCoefficient, 0.001302083203125);
    // Half the knob gives 1 - (1 - 0.5)^3 = 0.875 of the full coefficient.
    parameters.regen = 0.5f;
    EXPECT_EQ(computeBlockValues(parameters, 44100).regenCoefficient, 0.001139322802734375);
}

TEST(BlockValues, PositionSelectsNineConsecutiveDelays) {
    const struct {
        float position;
        quenvale::PositionWindow window;
    } cases[] = {
        {0.0f, {13, 79, 82, 108, 227, 305, 322, 451, 600}},
        {0.5f, {762, 821, 826, 913, 915, 969, 1173, 1241, 1315}},
        {1.0f, {2029, 2261, 2549, 2639, 2706, 2712, 3376, 4367, 4370}},
    };
    for (const auto& c : cases) {
        ReverbParameters parameters = quenvale::product::defaultReverbParameters();
        parameters.position = c.position;
        EXPECT_EQ(computeBlockValues(parameters, 44100).positionWindow, c.window)
            << "position " << c.position;
    }
}

// Whatever a host stores, the window stays inside the table and the tank's
// feedback below unity: the knobs are limited to 0..1 (a NaN as 0).
TEST(BlockValues, KnobsOutsideTheUnitRangeAreLimited) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float given;
        float limited;
    } cases[] = {{-1.0f, 0.0f}, {2.0f, 1.0f}, {1e30f, 1.0f},
                 {nan, 0.0f},   {inf, 1.0f},  {-inf, 0.0f}};
    for (const auto& c : cases) {
        // All six members get the same value, so each row tries every knob, whatever the order of
        // the members.
        const ReverbParameters given{c.given, c.given, c.given, c.given, c.given, c.given};
        const ReverbParameters limited{c.limited, c.limited, c.limited,
                                       c.limited, c.limited, c.limited};
        const auto a = computeBlockValues(given, 44100);
        const auto b = computeBlockValues(limited, 44100);
        SCOPED_TRACE(c.given);
        // A NaN that got through to a result would fail these too, as it equals nothing, itself
        // included.
        EXPECT_EQ(a.positionWindow, b.positionWindow);
        EXPECT_EQ(a.regenCoefficient, b.regenCoefficient);
        EXPECT_EQ(a.derez.step, b.derez.step);
        EXPECT_EQ(a.filter.step, b.filter.step);
        EXPECT_EQ(a.dryWet, b.dryWet);
        EXPECT_EQ(a.earlyRF, b.earlyRF);
    }
}

} // namespace
