#pragma once

#include "engine/delay_line_bank.h"

#include <cstddef>

namespace quenvale {

template <bool Prefetch>
[[gnu::always_inline]] inline void prefetchNextBatch(const double* span, int tick) {
    if constexpr (Prefetch) {
        __builtin_prefetch(span + tick + kPrefetchAhead, 0, 3);
    }
}

// Runs body<Lanes, prefetch>(t) over the ticks of a batch: groups of
// Wide::kWidth ticks, every other one asking for the cells ahead, then single
// ticks through Narrow, each asking.
template <typename Wide, typename Narrow, typename Body>
[[gnu::always_inline]] inline void forEachTickGroup(int ticks, Body body) {
    int t = 0;
    for (; t + 2 * Wide::kWidth <= ticks; t += 2 * Wide::kWidth) {
        body.template operator()<Wide, true>(t);
        body.template operator()<Wide, false>(t + Wide::kWidth);
    }
    for (; t + Wide::kWidth <= ticks; t += Wide::kWidth) {
        body.template operator()<Wide, true>(t);
    }
    for (; t < ticks; ++t) {
        body.template operator()<Narrow, true>(t);
    }
}

// The lines of a bank at one group of ticks of a batch, Lanes::kWidth ticks
// side by side, as the per-tick stages step them. Offsets::readOffset(line)
// says where each line's read lies.
template <typename Lanes, bool Prefetch, typename Offsets> struct LinesAtTicks {
    BankSpans spans;
    int t;

    // Gives the line its input and returns what the line gives back. The
    // line's address is read once: a lane type's store may alias anything,
    // the addresses included, and would otherwise have them read again.
    [[gnu::always_inline]] Lanes step(std::size_t line, Lanes input) const {
        double* const cells = spans[line];
        const Lanes output = Lanes::load(cells + t + Offsets::readOffset(line));
        input.store(cells + t);
        prefetchNextBatch<Prefetch>(cells, t);
        return output;
    }

    [[gnu::always_inline]] Lanes read(std::size_t line) const {
        return Lanes::load(spans[line] + t + Offsets::readOffset(line));
    }

    [[gnu::always_inline]] void write(std::size_t line, Lanes input) const {
        double* const cells = spans[line];
        input.store(cells + t);
        prefetchNextBatch<Prefetch>(cells, t);
    }
};

} // namespace quenvale
