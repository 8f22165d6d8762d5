#pragma once

#include "engine/delay_lengths.h"
#include "engine/delay_line_bank.h"
#include "engine/mix.h"
#include "engine/network_gains.h"

#include <array>
#include <cstdint>

namespace quenvale {

// One channel's early reflections: three layers of three delay lines, the
// first layer fed with the decimated input, mix3 between the layers, the
// third layer summed and scaled. Every line is tied to one entry of the
// position window; the template arguments name those entries for lines
// A1, A2, A3, B1, B2, B3, C1, C2, C3 (layer, then place in the layer).
template <int A1, int A2, int A3, int B1, int B2, int B3, int C1, int C2, int C3>
class EarlyReflections {
public:
    // One tick: the decimated input in, the early reflections out. T is a
    // lane type of the batched stages, which runs several ticks side by
    // side; `lines.step(k, input)` gives line k its input and returns what
    // the line gives back.
    template <typename T, typename Lines>
    [[gnu::always_inline]] static T tick(const Lines& lines, T decimated) {
        const T a1 = lines.step(0, decimated);
        const T a2 = lines.step(1, decimated);
        const T a3 = lines.step(2, decimated);
        const auto b = mix3<T>(a1, a2, a3);
        const T b1 = lines.step(3, b[0]);
        const T b2 = lines.step(4, b[1]);
        const T b3 = lines.step(5, b[2]);
        const auto c = mix3<T>(b1, b2, b3);
        const T c1 = lines.step(6, c[0]);
        const T c2 = lines.step(7, c[1]);
        const T c3 = lines.step(8, c[2]);
        return ((c1 + c2) + c3) * T(kEarlyReflectionGain);
    }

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

    using Lines = DelayLineBank<kCapacities>;

    // Each line's bound for a block. Always inlined: it runs inside each
    // per-instruction-set kernel, and the linker could share an out-of-line
    // copy between them.
    [[gnu::always_inline]] static typename Lines::Bounds bounds(const PositionWindow& window) {
        std::array<int32_t, 9> entries{};
        for (int line = 0; line < 9; ++line) {
            entries[line] = window[kEntries[line]];
        }
        return Lines::padBounds(entries);
    }

    Lines lines;
};

// Both channels use the same nine delays: on a 3 x 3 grid of window entries
// (rows W3 W7 W8 / W2 W4 W6 / W0 W1 W5) the left network takes the rows as its
// layers, the right network the columns, last column first.
using LeftEarlyReflections = EarlyReflections<3, 7, 8, 2, 4, 6, 0, 1, 5>;
using RightEarlyReflections = EarlyReflections<8, 6, 5, 7, 4, 1, 3, 2, 0>;

} // namespace quenvale
