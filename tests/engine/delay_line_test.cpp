#include "engine/delay_line.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using quenvale::DelayLineBank;
using quenvale::stepDelayLine;

TEST(DelayLine, DelaysByExactlyTheBoundInTicks) {
    DelayLineBank<std::array<int32_t, 1>{15}> line;
    for (int tick = 0; tick < 60; ++tick) {
        const double out = line.step(0, tick + 1.0, 13);
        const double expected = tick < 13 ? 0.0 : tick - 13 + 1.0;
        ASSERT_EQ(out, expected) << "tick " << tick;
    }
}

TEST(DelayLine, ShrunkenBoundWritesTheOldCellThenWrapsToZero) {
    std::vector<double> cells(4372, 0.0);
    cells[0] = 7.0;
    int32_t index = 3000;
    EXPECT_EQ(stepDelayLine(cells.data(), index, 5.0, 13), 7.0);
    EXPECT_EQ(cells[3000], 5.0);
    EXPECT_EQ(index, 0);
}

TEST(DelayLine, ReadsOnlyCellsUpToTheBoundWhateverItsHistory) {
    // Cells above every bound used later hold a marker that must never come out.
    std::vector<double> cells(4372, -1.0);
    int32_t index = 1;
    for (int tick = 0; tick < 5000; ++tick) {
        stepDelayLine(cells.data(), index, 1.0, 4370);
    }
    std::fill(cells.begin() + 14, cells.end(), -1.0);
    for (int tick = 0; tick < 100; ++tick) {
        const double out = stepDelayLine(cells.data(), index, 2.0, 13);
        ASSERT_NE(out, -1.0) << "tick " << tick;
        ASSERT_GE(index, 0);
        ASSERT_LE(index, 13);
    }
}

TEST(DelayLine, SilenceInGivesSilenceOut) {
    DelayLineBank<std::array<int32_t, 2>{15, 81}> lines;
    for (int tick = 0; tick < 500; ++tick) {
        ASSERT_EQ(lines.step(0, 0.0, 13), 0.0);
        ASSERT_EQ(lines.step(1, 0.0, 79), 0.0);
    }
}

TEST(DelayLine, LinesOfABankDoNotShareCells) {
    DelayLineBank<std::array<int32_t, 2>{15, 15}> lines;
    for (int tick = 0; tick < 40; ++tick) {
        const double first = lines.step(0, 1.0, 13);
        const double second = lines.step(1, 0.0, 13);
        ASSERT_EQ(second, 0.0);
        ASSERT_EQ(first, tick < 13 ? 0.0 : 1.0);
    }
}

} // namespace
