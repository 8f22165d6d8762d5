// The early reflections' behaviour, stated on the plain reference build that
// steps them tick by tick (the engine matches it bit for bit: see
// reference_match_test).
#include "engine/block_values.h"
#include "product/parameters.h"
#include "reference/early_reflections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using quenvale::computeBlockValues;
using quenvale::PositionWindow;
using quenvale::ReverbParameters;
using quenvale::reference::LeftEarlyReflections;
using quenvale::reference::RightEarlyReflections;

PositionWindow windowAt(float position) {
    ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    parameters.position = position;
    return computeBlockValues(parameters, 44100.0).positionWindow;
}

// Feeds a unit impulse at tick 0 and returns the first tick with output.
template <typename Network>
int firstArrival(Network& network, const PositionWindow& window, double& value) {
    // The limit leaves room for three delays of the longest kind, 3 x 4370 = 13110 ticks.
    // Comparing with exactly 0 works because the lines start silent.
    for (int tick = 0; tick < 20000; ++tick) {
        const double out = network.step(tick == 0 ? 1.0 : 0.0, window);
        if (out != 0.0) {
            value = out;
            return tick;
        }
    }
    // No arrival at all; this matches none of the expected ticks, so the caller's check fails.
    return -1;
}

TEST(EarlyReflections, FirstArrivalTakesTheShortestPathOfEachNetwork) {
    // Each arrival is a sum of three delays from the window, at the same places for every
    // position. At 0 the left takes 13 + 82 + 108 = 203 and the right 13 + 79 + 305 = 397. At 1
    // the right comes first, as 2261 + 2712 is less than 2549 + 2639.
    const struct {
        float position;
        int left;
        int right;
    } cases[] = {{0.0f, 203, 397}, {0.5f, 2501, 2552}, {1.0f, 7217, 7002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // New networks for each position, so nothing of the previous impulse is left in the lines.
        auto left = std::make_unique<LeftEarlyReflections>();
        auto right = std::make_unique<RightEarlyReflections>();
        double leftValue = 0.0;
        double rightValue = 0.0;
        EXPECT_EQ(firstArrival(*left, windowAt(c.position), leftValue), c.left);
        EXPECT_EQ(firstArrival(*right, windowAt(c.position), rightValue), c.right);
        EXPECT_EQ(leftValue, 0.03125);
        EXPECT_EQ(rightValue, 0.03125);
    }
}

TEST(EarlyReflections, ConstantInputSettlesAtTwentySevenOver32) {
    auto left = std::make_unique<LeftEarlyReflections>();
    const auto window = windowAt(0.0f);
    double out = 0.0;
    // Enough to settle: at position 0 no path is longer than 3 x 600 = 1800 ticks.
    for (int tick = 0; tick < 2000; ++tick) {
        out = left->step(1.0, window);
    }
    // Three layers, two mix3 (each -3 for a constant vector), sum of three.
    EXPECT_EQ(out, 9.0 * 3.0 * 0.03125);
}

TEST(EarlyReflections, PositionJumpsStayInsideTheLinesAndFinite) {
    auto left = std::make_unique<LeftEarlyReflections>();
    auto right = std::make_unique<RightEarlyReflections>();
    // The networks are kept across the jumps. Going from 1 to 0 shrinks the longest delay from
    // 4370 to 600, so a line may stand beyond its new bound.
    const float positions[] = {1.0f, 0.0f, 0.5f, 1.0f, 0.1f};
    int tick = 0;
    for (const float position : positions) {
        const auto window = windowAt(position);
        // 5000 ticks exceed the longest delay, and the tick count runs on so that the sine does
        // not jump with the window.
        for (int i = 0; i < 5000; ++i, ++tick) {
            const double in = std::sin(tick * 0.01);
            ASSERT_TRUE(std::isfinite(left->step(in, window)));
            ASSERT_TRUE(std::isfinite(right->step(in, window)));
        }
    }
}

} // namespace
