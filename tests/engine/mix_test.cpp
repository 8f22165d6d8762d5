#include "engine/mix.h"
#include "engine/simd_variant.h"
#if defined(QUENVALE_HAS_X86_KERNELS)
#include "fused_mix.h"
#endif

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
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
    // Exactly, y would be {3e16 - 5.5, -2.5, -3e16 - 3.5, -1.5, 4.5, -3}; with
    // the sums in ascending order the 1s vanish into 1e16 before it cancels.
    // Added the other way round, y2 would be -2.
    const auto y = mix6({1e16, 1.0, -1e16, 1.0, 3.0, 0.5});
    EXPECT_EQ(y, (std::array<double, 6>{29999999999999996.0, -2.5, -30000000000000004.0, -1.5, 4.5,
                                        -3.0}));
}

template <size_t N> bool sameBits(const std::array<double, N>& a, const std::array<double, N>& b) {
    for (size_t i = 0; i < N; ++i) {
        if (std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i])) {
            return false;
        }
    }
    return true;
}

#if defined(QUENVALE_HAS_X86_KERNELS)
// The fused forms of the AVX2 variant round exactly as the plain ones, down
// to the sign of a zero: zeros of both signs, the smallest numbers, sums that
// cancel, results that overflow.
TEST(Mix, FusedLanesGiveThePlainBits) {
    if (!quenvale::simdVariantSupported(quenvale::SimdVariant::avx2)) {
        GTEST_SKIP() << "no AVX2 and FMA here";
    }
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::array<double, 6> cases[] = {
        {0.0, -0.0, 0.0, -0.0, 0.0, -0.0},
        {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0},
        {0.0, 0.0, -0.0, 0.0, 0.0, 0.0},
        {tiny, -tiny, DBL_MIN, -DBL_MIN / 2, 0.0, -0.0},
        {-tiny, tiny, tiny, -DBL_MIN, DBL_MIN, tiny},
        {1e16, 1.0, -1e16, 1.0, 3.0, 0.5},
        {0.1, 0.2, 0.3, -0.7, 1.0 / 3, 2.0 / 3},
        {DBL_MAX / 2 * 0.99, -DBL_MAX / 2, 0.0, 1e300, -1e300, 3e307},
        {-DBL_MAX / 4, -DBL_MAX / 4, -DBL_MAX / 4, DBL_MAX / 4, 1.0, -1.0},
    };
    for (const auto& x : cases) {
        const auto plain6 = mix6(x);
        const auto plain3 = mix3(x[0], x[1], x[2]);
        const auto fused6 = quenvale::test::fusedMix6(x);
        const auto fused3 = quenvale::test::fusedMix3({x[0], x[1], x[2]});
        for (int lane = 0; lane < quenvale::test::kFusedLanes; ++lane) {
            EXPECT_TRUE(sameBits(fused6[lane], plain6)) << "mix6 lane " << lane << " of " << x[0];
            EXPECT_TRUE(sameBits(fused3[lane], plain3)) << "mix3 lane " << lane << " of " << x[0];
        }
    }
}

#endif

} // namespace
