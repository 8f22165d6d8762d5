#pragma once

#include <cstdint>

namespace quenvale {

// The ring position after `index`: one on, or back to 0 past `bound`.
inline int32_t nextDelayIndex(int32_t index, int32_t bound) {
    ++index;
    return (index < 0 || index > bound) ? 0 : index;
}

// One tick of a ring-buffer delay line: write the input at `index`, advance
// (wrapping to 0 past `bound`), and return the cell under the advanced index.
// With a constant bound B the line cycles over cells 0..B and returns the
// input of exactly B ticks ago. When the bound shrinks below the index, that
// tick's write still lands in the old cell and the index wraps; cells above
// the bound keep their contents until a larger bound reaches them again.
inline double stepDelayLine(double* cells, int32_t& index, double input, int32_t bound) {
    cells[index] = input;
    index = nextDelayIndex(index, bound);
    return cells[index];
}

} // namespace quenvale
