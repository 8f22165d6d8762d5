#include "engine/delay_line_bank.h"
#include "engine/kernels/lanes_plain.h"
#include "reference/delay_line.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using quenvale::DelayLineBank;
using quenvale::reference::stepDelayLine;

TEST(DelayLine, DelaysByExactlyTheBoundInTicks) {
    std::vector<double> cells(15, 0.0);
    int32_t index = 1;
    for (int tick = 0; tick < 60; ++tick) {
        const double out = stepDelayLine(cells.data(), index, tick + 1.0, 13);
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

// A bank stepped as the early reflections step theirs, in batches of `ticks`
// ticks (opened and closed with the portable kernel's lane types): each tick
// reads the cell after the one it writes. Every line gets inputs[line] at
// every tick; the outputs of each line, tick by tick.
template <typename Bank>
std::vector<std::vector<double>> runBank(Bank& bank, const typename Bank::Bounds& bounds,
                                         const std::vector<double>& inputs, int batches,
                                         int ticks) {
    using Isa = quenvale::PortableIsa;
    std::vector<std::vector<double>> outputs(Bank::kLines);
    for (int batch = 0; batch < batches; ++batch) {
        typename Bank::Batch open;
        bank.template open<Isa>(open, bounds, ticks);
        const auto spans = bank.spans(open);
        for (std::size_t line = 0; line < Bank::kLines; ++line) {
            for (int t = 0; t < ticks; ++t) {
                outputs[line].push_back(spans[line][t + 1]);
                spans[line][t] = inputs[line];
            }
        }
        bank.template close<Isa>(open, bounds, ticks);
    }
    return outputs;
}

TEST(DelayLineBank, SilenceInGivesSilenceOut) {
    using Bank = DelayLineBank<std::array<int32_t, 2>{15, 81}>;
    auto bank = std::make_unique<Bank>();
    const auto outputs = runBank(*bank, Bank::padBounds({13, 79}), {0.0, 0.0}, 100, 5);
    for (const auto& line : outputs) {
        for (const double out : line) {
            ASSERT_EQ(out, 0.0);
        }
    }
}

// Batches that cross the ends of the rings again and again, with one line
// fed ones and its neighbours silence.
TEST(DelayLineBank, LinesOfABankDoNotShareCells) {
    using Bank = DelayLineBank<std::array<int32_t, 3>{15, 15, 26}>;
    auto bank = std::make_unique<Bank>();
    const auto outputs = runBank(*bank, Bank::padBounds({13, 13, 24}), {0.0, 1.0, 0.0}, 40, 7);
    for (std::size_t tick = 0; tick < outputs[1].size(); ++tick) {
        ASSERT_EQ(outputs[0][tick], 0.0) << "tick " << tick;
        ASSERT_EQ(outputs[1][tick], tick < 13 ? 0.0 : 1.0) << "tick " << tick;
        ASSERT_EQ(outputs[2][tick], 0.0) << "tick " << tick;
    }
}

} // namespace
