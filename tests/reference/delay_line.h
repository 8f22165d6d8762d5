#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenvale::reference {

// One tick of a ring-buffer delay line: write the input at `index`, advance
// (wrapping to 0 past `bound`), and return the cell under the advanced index.
// With a constant bound B the line cycles over cells 0..B and returns the
// input of exactly B ticks ago. When the bound shrinks below the index, that
// tick's write still lands in the old cell and the index wraps; cells above
// the bound keep their contents until a larger bound reaches them again.
inline double stepDelayLine(double* cells, int32_t& index, double input, int32_t bound) {
    cells[index] = input;
    ++index;
    if (index < 0 || index > bound) {
        index = 0;
    }
    return cells[index];
}

// A run of delay lines stored back to back inline: every line's cells first,
// then every line's index. Capacities[i] is the largest bound line i is ever
// given, plus 2, so a step can never address a cell outside its own line.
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
