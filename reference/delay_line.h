#pragma once

#include "engine/delay_line.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenvale::reference {

// One tick of a ring-buffer delay line (see engine/delay_line.h): write the
// input at `index`, advance, and return the cell under the advanced index.
inline double stepDelayLine(double* cells, int32_t& index, double input, int32_t bound) {
    cells[index] = input;
    index = nextDelayIndex(index, bound);
    return cells[index];
}

// A run of delay lines stored back to back inline: every line's cells first,
// then every line's index, each stepped tick by tick. Capacities[i] is the
// largest bound line i is ever given, plus 2, so a step can never address a
// cell outside its own line.
template <auto Capacities> class DelayLineBank {
public:
    static constexpr std::size_t kLines = Capacities.size();

    DelayLineBank() { indices.fill(1); }
    DelayLineBank(const DelayLineBank&) = delete;
    DelayLineBank& operator=(const DelayLineBank&) = delete;

    double step(std::size_t line, double input, int32_t bound) {
        return stepDelayLine(cells.data() + kOffsets[line], indices[line], input, bound);
    }

    static constexpr std::size_t totalCells() {
        std::size_t total = 0;
        for (const auto capacity : Capacities) {
            total += static_cast<std::size_t>(capacity);
        }
        return total;
    }

private:
    static constexpr std::array<std::size_t, kLines> offsets() {
        std::array<std::size_t, kLines> result{};
        std::size_t next = 0;
        for (std::size_t i = 0; i < kLines; ++i) {
            result[i] = next;
            next += static_cast<std::size_t>(Capacities[i]);
        }
        return result;
    }

    static constexpr std::array<std::size_t, kLines> kOffsets = offsets();

    std::array<double, totalCells()> cells{};
    std::array<int32_t, kLines> indices{};
};

} // namespace quenvale::reference
