#include "engine/mix.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using quenvale::mix3;
using quenvale::mix6;

TEST(Mix, KnownVectors) {
    EXPECT_EQ(mix3(1, 0, 0), (std::array<double, 3>{1, -2, -2}));
    EXPECT_EQ(mix3(1, 1, 1), (std::array<double, 3>{-3, -3, -3}));
    EXPECT_EQ(mix6({1, 0, 0, 0, 0, 0}), (std::array<double, 6>{2, -1, -1, -1, -1, -1}));
    EXPECT_EQ(mix6({1, 1, 1, 1, 1, 1}), (std::array<double, 6>{-3, -3, -3, -3, -3, -3}));
    EXPECT_EQ(mix6({0, 0, 0, 0, 0, 1}), (std::array<double, 6>{-1, -1, -1, -1, -1, 2}));
}

TEST(Mix, AppliedTwiceGivesNineTimesTheInput) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int trial = 0; trial < 100; ++trial) {
        const std::array<double, 6> x = {value(random), value(random), value(random),
                                         value(random), value(random), value(random)};
        const auto twice6 = mix6(mix6(x));
        const auto once3 = mix3(x[0], x[1], x[2]);
        const auto twice3 = mix3(once3[0], once3[1], once3[2]);
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(twice6[i], 9 * x[i], 1e-13);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(twice3[i], 9 * x[i], 1e-13);
        }
    }
}

// The sum of the other five inputs is added in ascending input order; other
// orders round differently for values like these.
TEST(Mix, SumsOtherInputsLeftToRight) {
    const std::array<double, 6> x = {1e16, 1.0, -1e16, 1.0, 3.0, 0.5};
    const auto y = mix6(x);
    EXPECT_EQ(y[0], (x[0] + x[0]) - ((((x[1] + x[2]) + x[3]) + x[4]) + x[5]));
    EXPECT_EQ(y[1], (x[1] + x[1]) - ((((x[0] + x[2]) + x[3]) + x[4]) + x[5]));
    EXPECT_EQ(y[3], (x[3] + x[3]) - ((((x[0] + x[1]) + x[2]) + x[4]) + x[5]));
    EXPECT_EQ(y[5], (x[5] + x[5]) - ((((x[0] + x[1]) + x[2]) + x[3]) + x[4]));
    EXPECT_NE(y[1], (x[1] + x[1]) - ((((x[5] + x[4]) + x[3]) + x[2]) + x[0]));
}

} // namespace
