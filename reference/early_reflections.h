#pragma once

#include "engine/delay_lengths.h"
#include "engine/network_gains.h"
#include "reference/delay_line.h"
#include "reference/mix.h"

#include <array>
#include <cstdint>

namespace quenvale::reference {

// One channel's early reflections: three layers of three delay lines, the
// first layer fed with the decimated input, mix3 between the layers, the
// third layer summed and scaled. Every line is tied to one entry of the
// position window; the template arguments name those entries for lines
// A1, A2, A3, B1, B2, B3, C1, C2, C3 (layer, then place in the layer).
template <int A1, int A2, int A3, int B1, int B2, int B3, int C1, int C2, int C3>
class EarlyReflections {
public:
    double step(double decimated, const PositionWindow& window) {
        const double a1 = lines.step(0, decimated, window[A1]);
        const double a2 = lines.step(1, decimated, window[A2]);
        const double a3 = lines.step(2, decimated, window[A3]);
        const auto b = mix3(a1, a2, a3);
        const double b1 = lines.step(3, b[0], window[B1]);
        const double b2 = lines.step(4, b[1], window[B2]);
        const double b3 = lines.step(5, b[2], window[B3]);
        const auto c = mix3(b1, b2, b3);
        const double c1 = lines.step(6, c[0], window[C1]);
        const double c2 = lines.step(7, c[1], window[C2]);
        const double c3 = lines.step(8, c[2], window[C3]);
        return ((c1 + c2) + c3) * kEarlyReflectionGain;
    }

private:
    // A line must hold the largest value its window entry takes, which is at
    // the end of the table.
    static constexpr int32_t capacityOf(int entry) {
        return kDelayLengths[kMaxPositionIndex + entry] + 2;
    }

    static constexpr std::array<int32_t, 9> kCapacities = {
        capacityOf(A1), capacityOf(A2), capacityOf(A3), capacityOf(B1), capacityOf(B2),
        capacityOf(B3), capacityOf(C1), capacityOf(C2), capacityOf(C3)};

    DelayLineBank<kCapacities> lines;
};

// Both channels use the same nine delays: on a 3 x 3 grid of window entries
// (rows W3 W7 W8 / W2 W4 W6 / W0 W1 W5) the left network takes the rows as its
// layers, the right network the columns, last column first.
using LeftEarlyReflections = EarlyReflections<3, 7, 8, 2, 4, 6, 0, 1, 5>;
using RightEarlyReflections = EarlyReflections<8, 6, 5, 7, 4, 1, 3, 2, 0>;

} // namespace quenvale::reference
