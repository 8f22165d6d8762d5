#pragma once

#include <cstdint>

namespace quenvale {

// A delay line is a ring of cells and an index, the cell its next tick
// writes. A tick writes its input under the index, advances the index and
// returns the cell under the advanced index. With a constant bound B the line
// cycles over cells 0..B and returns the input of exactly B ticks ago. When
// the bound shrinks below the index, that tick's write still lands in the old
// cell and the index wraps; cells above the bound keep their contents until a
// larger bound reaches them again. (The batched stages run many ticks of a
// line at once: see delay_line_bank.h.)

// The ring position after `index`: one on, or back to 0 past `bound`.
inline int32_t nextDelayIndex(int32_t index, int32_t bound) {
    ++index;
    return (index < 0 || index > bound) ? 0 : index;
}

} // namespace quenvale
