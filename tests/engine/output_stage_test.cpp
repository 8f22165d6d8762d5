/*
 * Tests the pieces around the output's dither: the seed generator, the input guard that takes its
 * replacement value from a seed, and the rounding to float with noise. The seed is the shared
 * thread: ditherToFloat advances it in place, one step per sample, while guardDenormal is handed a
 * fixed one here.
 */
#include "engine/dither_seeds.h"
#include "engine/input_guard.h"
#include "reference/output_stage.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using quenvale::advanceDitherSeed;
using quenvale::guardDenormal;
using quenvale::reference::ditherToFloat;

TEST(DitherSeed, XorshiftSequence) {
    // Traced by hand for seed 1: shifting left 13 gives 8193, right 17 changes nothing, left 5
    // gives 8193 ^ 262176 = 270369.
    EXPECT_EQ(advanceDitherSeed(1u), 270369u);
    EXPECT_EQ(advanceDitherSeed(270369u), 67634689u);
    uint32_t seed = 4294967295u;
    for (int i = 0; i < 100000; ++i) {
        seed = advanceDitherSeed(seed);
        // Zero maps to itself under xorshift, so a seed that reached it would stay there.
        ASSERT_NE(seed, 0u);
    }
}

TEST(DitherSeed, DrawnSeedsStartNearTheTopOfTheRange) {
    for (unsigned start = 0; start < 50; ++start) {
        std::srand(start);
        const auto seeds = quenvale::drawDitherSeeds();
        // The bound is 4294967295 - 32766.
        EXPECT_GE(seeds.left, 4294934529u);
        EXPECT_GE(seeds.right, 4294934529u);
    }
}

TEST(DenormalGuard, ReplacesOnlyTinyNonFiniteAndOutOfRangeInputs) {
    const uint32_t seed = 4294950001u;
    // About 5.07e-8, and positive whatever the input's sign: -1e-30 gives the same value as 0.0.
    const double replacement = static_cast<double>(seed) * 1.18e-17;
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double input;
        double expected;
    } cases[] = {
        {0.0, replacement},
        {-0.0, replacement},
        {1.18e-23, 1.18e-23},
        {-1.18e-23, -1.18e-23},
        {std::nextafter(1.18e-23, 0.0), replacement},
        {-1e-30, replacement},
        {std::numeric_limits<double>::denorm_min(), replacement},
        {0.5, 0.5},
        {-1.0, -1.0},
        {FLT_MAX, FLT_MAX},
        {-FLT_MAX, -FLT_MAX},
        {std::nextafter(static_cast<double>(FLT_MAX), inf), replacement},
        {-1e306, replacement},
        {std::numeric_limits<double>::max(), replacement},
        {inf, replacement},
        {-inf, replacement},
        {std::numeric_limits<double>::quiet_NaN(), replacement},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(guardDenormal(c.input, seed), c.expected) << "input " << c.input;
    }
}

TEST(Dither, SilenceBecomesNoiseOfAtMostAboutFiveTimesTenToTheMinusEight) {
    uint32_t seed = 4294950001u;
    for (int i = 0; i < 10000; ++i) {
        const float out = ditherToFloat(0.0, seed);
        // About 0.914 times 5.96e-8, the float spacing just below 1.
        ASSERT_LE(std::fabs(out), 5.448e-8f);
    }
}

// The noise spans about +-0.914 of one float ulp at the value's exponent, so
// after rounding a dithered value is never more than one ulp away.
TEST(Dither, StaysWithinOneUlpOfTheMixAndAdvancesTheSeedOnce) {
    const double values[] = {0.5, 0.75, 0.999999, -0.3, 1e-3, 123.456, 1e-30};
    for (const double value : values) {
        uint32_t seed = 4294960002u;
        for (int i = 0; i < 2000; ++i) {
            const uint32_t before = seed;
            const float out = ditherToFloat(value, seed);
            ASSERT_EQ(seed, advanceDitherSeed(before));
            const float nearest = static_cast<float>(value);
            // Spacing is measured away from zero, so at a power of two such as 0.5 it is the wider
            // of the two neighbouring gaps.
            const float ulp = std::nextafter(std::fabs(nearest), INFINITY) - std::fabs(nearest);
            ASSERT_LE(std::fabs(out - nearest), ulp) << value;
        }
    }
}

} // namespace
