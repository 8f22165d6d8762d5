// The tank's behaviour, stated on the plain reference build that steps it
// tick by tick (the engine matches it bit for bit: see reference_match_test).
#include "engine/network_gains.h"
#include "reference/reverb_tank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

using quenvale::kLargestRegenCoefficient;
using quenvale::reference::ReverbTank;

struct Arrival {
    int tick = -1;
    double value = 0.0;
};

struct Arrivals {
    Arrival left;
    Arrival right;
};

// A unit impulse into the left chain at tick 0; first non-zero output per channel.
Arrivals firstArrivals(double regenCoefficient, int ticks) {
    auto tank = std::make_unique<ReverbTank>();
    Arrivals arrivals;
    for (int tick = 0; tick < ticks; ++tick) {
        const auto out = tank->step(tick == 0 ? 1.0 : 0.0, 0.0, regenCoefficient);
        if (arrivals.left.tick < 0 && out.left != 0.0) {
            arrivals.left = {tick, out.left};
        }
        if (arrivals.right.tick < 0 && out.right != 0.0) {
            arrivals.right = {tick, out.right};
        }
    }
    return arrivals;
}

TEST(ReverbTank, SilenceStaysExactlySilent) {
    auto tank = std::make_unique<ReverbTank>();
    for (int tick = 0; tick < 10000; ++tick) {
        const auto out = tank->step(0.0, 0.0, kLargestRegenCoefficient);
        ASSERT_EQ(out.left, 0.0);
        ASSERT_EQ(out.right, 0.0);
    }
}

TEST(ReverbTank, WithoutRegenTheImpulseNeverCrossesToTheOtherChain) {
    const auto arrivals = firstArrivals(0.0, 12000);
    EXPECT_EQ(arrivals.left.tick, 79 + 108 + 13 + 826 + 227 + 322);
    EXPECT_EQ(arrivals.left.value, -0.001953125);
    EXPECT_EQ(arrivals.right.tick, -1);
}

TEST(ReverbTank, RegenCarriesTheTailIntoTheOtherChainOneTickLater) {
    const double c = 0.5 * kLargestRegenCoefficient;
    const auto arrivals = firstArrivals(c, 4000);
    EXPECT_EQ(arrivals.left.tick, 1575);
    EXPECT_EQ(arrivals.right.tick, 1575 + 1 + 909);
    EXPECT_EQ(arrivals.right.value, -c * 0.001953125);
}

double energy(ReverbTank& tank, int ticks) {
    double sum = 0.0;
    for (int tick = 0; tick < ticks; ++tick) {
        const auto out = tank.step(0.0, 0.0, kLargestRegenCoefficient);
        sum += out.left * out.left + out.right * out.right;
    }
    return sum;
}

TEST(ReverbTank, TailDecaysEvenAtFullRegen) {
    auto tank = std::make_unique<ReverbTank>();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (int tick = 0; tick < 5000; ++tick) {
        tank->step(noise(random), noise(random), kLargestRegenCoefficient);
    }
    const double early = energy(*tank, 20000);
    energy(*tank, 1000000); // about 45 s of tail at the fastest clock
    const double late = energy(*tank, 20000);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(late, early * 1e-3);
}

// A held input at full Regen: the recirculation gains less than unity per
// pass, so the tail settles instead of growing.
TEST(ReverbTank, FeedbackStaysBoundedForHeldInput) {
    auto tank = std::make_unique<ReverbTank>();
    double peak = 0.0;
    for (int tick = 0; tick < 100000; ++tick) {
        const auto out = tank->step(1.0, -1.0, kLargestRegenCoefficient);
        peak = std::fmax(peak, std::fmax(std::fabs(out.left), std::fabs(out.right)));
        ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
    }
    EXPECT_LT(peak, 100.0);
}

} // namespace
