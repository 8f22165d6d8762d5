#pragma once

namespace quenvale {

// How far ahead of a group of ticks the stages ask for a line's cells, so
// that they have arrived from memory (the state is far larger than the
// caches closest to the core) by the time the line gets there: about a
// microsecond ahead at the fastest clock, enough for main memory when many
// instances run in turn, and near enough that what a batch fetches still fits
// the first-level cache beside what it works on. Issued for every other
// group of ticks (each line moves on by half a cache line per group of four),
// spread over the arithmetic.
inline constexpr int kPrefetchAhead = 16;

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

} // namespace quenvale
