#pragma once

#include "delay_lengths.h"
#include "delay_line.h"
#include "mix.h"

#include <array>
#include <cstdint>

namespace quenvale {

// Lines of a network in the order A1, A2, A3, B1, B2, B3, C1, C2, C3 (layer,
// then place in the layer).
using EarlyReflectionSpans = BankSpans;

struct ReverbKernel;

// One channel's early reflections: three layers of three delay lines, the
// first layer fed with the decimated input, mix3 between the layers, the
// third layer summed and scaled. Every line is tied to one entry of the
// position window; the template arguments name those entries for lines
// A1..C3.
template <int A1, int A2, int A3, int B1, int B2, int B3, int C1, int C2, int C3>
class EarlyReflections {
public:
    // A batch of 1..kMaxBatchTicks ticks through the kernel's batched stage.
    void run(const ReverbKernel& kernel, const double* decimated, const PositionWindow& window,
             double* early, int ticks);

    // One tick, through the baseline kernel: the stage as the tests state and
    // check it, tick by tick.
    double step(double decimated, const PositionWindow& window);

private:
    static constexpr std::array<int, 9> kEntries = {A1, A2, A3, B1, B2, B3, C1, C2, C3};

    // A line must hold the largest value its window entry takes, which is at
    // the end of the table.
    static constexpr std::array<int32_t, 9> kCapacities = [] {
        std::array<int32_t, 9> capacities{};
        for (int line = 0; line < 9; ++line) {
            capacities[line] = kDelayLengths[kMaxPositionIndex + kEntries[line]] + 2;
        }
        return capacities;
    }();

    DelayLineBank<kCapacities> lines;
};

// Both channels use the same nine delays: on a 3 x 3 grid of window entries
// (rows W3 W7 W8 / W2 W4 W6 / W0 W1 W5) the left network takes the rows as its
// layers, the right network the columns, last column first.
using LeftEarlyReflections = EarlyReflections<3, 7, 8, 2, 4, 6, 0, 1, 5>;
using RightEarlyReflections = EarlyReflections<8, 6, 5, 7, 4, 1, 3, 2, 0>;
extern template class EarlyReflections<3, 7, 8, 2, 4, 6, 0, 1, 5>;
extern template class EarlyReflections<8, 6, 5, 7, 4, 1, 3, 2, 0>;

// Ticks t.. of one network, Lanes::kWidth of them side by side.
template <typename Lanes, bool Prefetch>
[[gnu::always_inline]] inline void earlyReflectionTicks(const EarlyReflectionSpans line,
                                                        const double* decimated, double* early,
                                                        int t) {
    const Lanes input = Lanes::load(decimated + t);
    std::array<Lanes, 3> layer;
    for (int k = 0; k < 3; ++k) {
        layer[k] = Lanes::load(line[k] + t + 1);
        input.store(line[k] + t);
        prefetchNextBatch<Prefetch>(line[k], t);
    }
#pragma GCC unroll 2
    for (int first = 3; first < 9; first += 3) {
        const auto mixed = mix3<Lanes>(layer[0], layer[1], layer[2]);
        for (int k = 0; k < 3; ++k) {
            layer[k] = Lanes::load(line[first + k] + t + 1);
            mixed[k].store(line[first + k] + t);
            prefetchNextBatch<Prefetch>(line[first + k], t);
        }
    }
    (((layer[0] + layer[1]) + layer[2]) * Lanes(0.03125)).store(early + t);
}

// A batch of ticks of one network: decimated input in, early output out.
template <typename Wide, typename Narrow>
void runEarlyReflections(const EarlyReflectionSpans lines, const double* decimated, double* early,
                         int ticks) {
    forEachTickGroup<Wide, Narrow>(
        ticks, [&]<typename Lanes, bool Prefetch>(int t) __attribute__((always_inline)) {
            earlyReflectionTicks<Lanes, Prefetch>(lines, decimated, early, t);
        });
}

} // namespace quenvale
