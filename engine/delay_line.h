#pragma once

#include "delay_lengths.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>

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

// How far ahead of a group of ticks the stages ask for a line's cells, so
// that they have arrived from memory (the state is far larger than the
// caches closest to the core) by the time the line gets there: about a
// microsecond ahead at the fastest clock, enough for main memory when many
// instances run in turn, and near enough that what a batch fetches still fits
// the first-level cache beside what it works on. Issued for every other
// group of four ticks (each line moves on by half a cache line per group),
// spread over the arithmetic.
inline constexpr int kPrefetchAhead = 16;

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

// Where a batch of ticks of each line of a bank works: tick j of line i
// stores its input in spans[i][j] and returns spans[i][j + readOffset(bound)].
// In a ring the read is the next cell, the one tick j + 1 writes, so a stage
// must load a group of ticks before it stores the same group; later groups
// are never touched by earlier stores. Every span has at least
// kPrefetchAhead cells of the bank after its last one.
using BankSpans = double* const*;

// A line shorter than a batch keeps a plain history instead of a ring (see
// RingEnd::mirror): its read lies its bound behind its write, in cells that
// earlier groups of the same batch may have written.
constexpr int readOffset(int32_t bound) {
    return bound < kMaxBatchTicks ? -bound : 1;
}

template <bool Prefetch>
[[gnu::always_inline]] inline void prefetchNextBatch(const double* span, int tick) {
    if constexpr (Prefetch) {
        _mm_prefetch(reinterpret_cast<const char*>(span + tick + kPrefetchAhead), _MM_HINT_T0);
    }
}

// Banks keep their per-line values in runs of four, padded, so that a batch
// is opened four lines at a time.
constexpr std::size_t paddedLineCount(std::size_t lines) {
    return (lines + 3) / 4 * 4;
}

// How the batches of a bank pass the end of a ring.
enum class RingEnd {
    // Bounds may change from block to block (the early reflections): a line
    // whose batch passes its bound works in a spill area laid out like the
    // ring (reads at 1..ticks, writes at 0..ticks - 1), gathered when the
    // batch opens and put into the ring when it closes.
    spill,
    // Every line always has the bound capacity - 2 (the tank): each ring is
    // followed by a mirror of its first kMaxBatchTicks cells (and as many of
    // slack), so a batch runs on past the end in place, and the few cells
    // written on the wrong side are copied across when it closes. A line
    // shorter than a batch keeps instead its last bound values followed by
    // the batch's writes, and moves the newest bound values to the front when
    // the batch closes.
    mirror,
};

// A set of the lines of a bank, filled from compares four lines at a time;
// visiting it costs one branch per member rather than one per four lines.
template <std::size_t PaddedLines> class LineSet {
public:
    void add(std::size_t first, __m128i lanes) {
        const auto bits = static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(lanes)));
        words[first / 64] |= bits << (first % 64);
    }

    void remove(std::size_t line) { words[line / 64] &= ~(uint64_t{1} << (line % 64)); }

    template <typename Visit> void forEach(Visit visit) const {
        for (std::size_t word = 0; word < kWords; ++word) {
            for (uint64_t bits = words[word]; bits != 0; bits &= bits - 1) {
                visit(word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
            }
        }
    }

private:
    static constexpr std::size_t kWords = (PaddedLines + 63) / 64;
    std::array<uint64_t, kWords> words{};
};

// A batch of a bank with Lines lines: where each line works, where its index
// stood, and the lines that need more when the batch closes.
template <std::size_t Lines> struct LineBatch {
    alignas(16) std::array<double*, paddedLineCount(Lines)> spans;
    alignas(16) std::array<int32_t, paddedLineCount(Lines)> startIndices;
    LineSet<paddedLineCount(Lines)> closing;
};

// Copies a few cells. The value passes through an empty asm so that the
// compiler keeps the short loop instead of calling a library copy.
inline void copyCells(const double* from, int count, double* to) {
    for (int i = 0; i < count; ++i) {
        double value = from[i];
        asm("" : "+x"(value));
        to[i] = value;
    }
}

// A run of delay lines stored back to back inline: every line's cells first
// (then the spill areas), then every line's index. Capacities[i] is the
// largest bound line i is ever given, plus 2, so a step can never address a
// cell outside its own line.
template <auto Capacities, RingEnd End = RingEnd::spill> class DelayLineBank {
public:
    static constexpr std::size_t kLines = Capacities.size();
    static constexpr std::size_t kPaddedLines = paddedLineCount(kLines);
    using Batch = LineBatch<kLines>;
    // Per-line bounds as open() and close() take them.
    using Bounds = std::array<int32_t, kPaddedLines>;

    DelayLineBank() {
        indices.fill(1);
        for (std::size_t line = kLines; line < kPaddedLines; ++line) {
            indices[line] = 0;
        }
    }
    DelayLineBank(const DelayLineBank&) = delete;
    DelayLineBank& operator=(const DelayLineBank&) = delete;

    // One tick of one line, for the per-tick forms of the stages.
    double step(std::size_t line, double input, int32_t bound) {
        static_assert(End == RingEnd::spill, "a mirrored bank is stepped in batches");
        return stepDelayLine(cells.data() + kOffsets[line], indices[line], input, bound);
    }

    // Padding lines have a bound no batch reaches.
    static constexpr Bounds padBounds(const std::array<int32_t, kLines>& bounds) {
        Bounds padded{};
        for (std::size_t line = 0; line < kPaddedLines; ++line) {
            padded[line] = line < kLines ? bounds[line] : 0x7fffffff;
        }
        return padded;
    }

    // Opens a batch of 1..kMaxBatchTicks ticks (every bound at least 13) and
    // advances the index of every line that works in place.
    void open(Batch& batch, const Bounds& bounds, int ticks) {
        const __m128i count = _mm_set1_epi32(ticks);
        LineSet<kPaddedLines> passing;
        LineSet<kPaddedLines> wrappingNext;
        batch.closing = {};
        for (std::size_t first = 0; first < kPaddedLines; first += 4) {
            auto* index = reinterpret_cast<__m128i*>(indices.data() + first);
            const __m128i bound = load(bounds.data() + first);
            const __m128i now = _mm_load_si128(index);
            const __m128i end = _mm_add_epi32(now, count);
            // The batch's cells, index..index + ticks, reach past the bound.
            const __m128i passes = _mm_cmpgt_epi32(end, bound);
            storeSpans(batch.spans.data() + first,
                       _mm_add_epi32(now, load(kOffsets.data() + first)));
            _mm_store_si128(reinterpret_cast<__m128i*>(batch.startIndices.data() + first), now);
            passing.add(first, passes);
            if constexpr (End == RingEnd::spill) {
                _mm_store_si128(index, select(passes, now, end));
                wrappingNext.add(first, _mm_cmpgt_epi32(_mm_add_epi32(end, count), bound));
            } else {
                const __m128i period = _mm_add_epi32(bound, _mm_set1_epi32(1));
                _mm_store_si128(index, _mm_sub_epi32(end, _mm_and_si128(passes, period)));
                // Writes past the end, or at the first cells, need copying.
                const __m128i nearStart = _mm_cmplt_epi32(now, _mm_set1_epi32(kMaxBatchTicks));
                batch.closing.add(first, _mm_or_si128(passes, nearStart));
            }
        }
        for (const std::size_t line : kHistoryLines) {
            batch.spans[line] = cells.data() + kOffsets[line] + bounds[line];
            passing.remove(line);
            batch.closing.remove(line);
        }
        if constexpr (End == RingEnd::spill) {
            passing.forEach([&](std::size_t line) { spill(batch, line, bounds, ticks); });
            batch.closing = passing;
            // A spilled batch gathers from the ring's first cells, which the
            // prefetch along the line does not reach.
            wrappingNext.forEach([&](std::size_t line) { prefetchRingStart(line); });
        } else {
            // The next batch goes on from the ring's first cells.
            passing.forEach([&](std::size_t line) { prefetchRingStart(line); });
        }
    }

    // Completes the lines that passed their ring's end.
    void close(const Batch& batch, const Bounds& bounds, int ticks) {
        batch.closing.forEach([&](std::size_t line) {
            if constexpr (End == RingEnd::spill) {
                unspill(line, bounds, ticks);
            } else {
                mirror(line, batch.startIndices[line], bounds[line] + 1, ticks);
            }
        });
        for (const std::size_t line : kHistoryLines) {
            double* history = cells.data() + kOffsets[line];
            copyCells(history + ticks, bounds[line], history);
        }
    }

    BankSpans spans(const Batch& batch) const { return batch.spans.data(); }

    static constexpr std::size_t totalCells() {
        std::size_t total = 0;
        for (std::size_t line = 0; line < kLines; ++line) {
            total += ringCells(line);
        }
        return total;
    }

private:
    void prefetchRingStart(std::size_t line) const {
        const double* start = cells.data() + kOffsets[line];
        _mm_prefetch(reinterpret_cast<const char*>(start), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(start + 8), _MM_HINT_T0);
    }

    // Four cell offsets into four pointers.
    void storeSpans(double** spans, __m128i offsets) {
        const __m128i base = _mm_set1_epi64x(reinterpret_cast<int64_t>(cells.data()));
        const __m128i low = _mm_unpacklo_epi32(offsets, _mm_setzero_si128());
        const __m128i high = _mm_unpackhi_epi32(offsets, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(spans),
                         _mm_add_epi64(base, _mm_slli_epi64(low, 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(spans + 2),
                         _mm_add_epi64(base, _mm_slli_epi64(high, 3)));
    }

    static __m128i load(const int32_t* values) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    }

    static __m128i select(__m128i where, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(where, yes), _mm_andnot_si128(where, no));
    }

    // Gathers what the line's ticks read: from the cell after the index up
    // to the bound (none when a shrunken bound left the index above it),
    // then from the ring's start.
    void spill(Batch& batch, std::size_t line, const Bounds& bounds, int ticks) {
        const double* ring = cells.data() + kOffsets[line];
        double* spilled = cells.data() + kSpillOffsets[line];
        const int32_t next = nextDelayIndex(indices[line], bounds[line]);
        const int before = next == 0 ? 0 : bounds[line] - next + 1;
        copyCells(ring + next, before, spilled + 1);
        copyCells(ring, ticks - before, spilled + 1 + before);
        batch.spans[line] = spilled;
    }

    // Puts a spilled line's writes into its ring and advances its index.
    // Tick 0 writes the current cell even when a shrunken bound left it above
    // the bound; the rest run on from the ring's start.
    void unspill(std::size_t line, const Bounds& bounds, int ticks) {
        double* ring = cells.data() + kOffsets[line];
        const double* spilled = cells.data() + kSpillOffsets[line];
        int32_t& index = indices[line];
        const int32_t bound = bounds[line];
        ring[index] = spilled[0];
        index = nextDelayIndex(index, bound);
        const int before = std::min(ticks - 1, bound - index + 1);
        copyCells(spilled + 1, before, ring + index);
        copyCells(spilled + 1 + before, ticks - 1 - before, ring);
        index =
            before == ticks - 1 ? nextDelayIndex(index + before - 1, bound) : ticks - 1 - before;
    }

    // Keeps a mirrored ring whole: cells written past its end go to the
    // ring's start, and cells written at the start to the mirror. The copies
    // take a whole batch's length: the cells copied beyond those written
    // already agree, or land in the slack after the mirror, which nothing
    // reads. (A ring of at least two batches never writes both sides in one.)
    void mirror(std::size_t line, int32_t start, int32_t period, int ticks) {
        double* ring = cells.data() + kOffsets[line];
        if (start + ticks > period) {
            copyBatchOfCells(ring + period, ring);
        }
        if (start < kMaxBatchTicks) {
            copyBatchOfCells(ring + start, ring + period + start);
        }
    }

    static void copyBatchOfCells(const double* from, double* to) {
        for (int i = 0; i < kMaxBatchTicks; i += 2) {
            _mm_storeu_pd(to + i, _mm_loadu_pd(from + i));
        }
    }

    static constexpr bool isHistory(std::size_t line) {
        return End == RingEnd::mirror && Capacities[line] - 2 < kMaxBatchTicks;
    }

    static constexpr std::size_t ringCells(std::size_t line) {
        const auto capacity = static_cast<std::size_t>(Capacities[line]);
        if constexpr (End == RingEnd::mirror) {
            return isHistory(line) ? capacity - 2 + kMaxBatchTicks
                                   : capacity - 1 + 2 * std::size_t{kMaxBatchTicks};
        }
        return capacity;
    }

    static constexpr bool fitsTheBatch() {
        for (std::size_t line = 0; line < kLines; ++line) {
            const int32_t bound = Capacities[line] - 2;
            if (End == RingEnd::mirror && !isHistory(line) && bound + 1 < 2 * kMaxBatchTicks) {
                return false;
            }
        }
        return true;
    }
    static_assert(fitsTheBatch(), "a mirrored ring must hold at least two batches");

    static constexpr std::size_t historyCount() {
        std::size_t count = 0;
        for (std::size_t line = 0; line < kLines; ++line) {
            count += isHistory(line) ? 1 : 0;
        }
        return count;
    }

    // The lines that keep a history instead of a ring.
    static constexpr std::array<std::size_t, historyCount()> kHistoryLines = [] {
        std::array<std::size_t, historyCount()> lines{};
        std::size_t next = 0;
        for (std::size_t line = 0; line < kLines; ++line) {
            if (isHistory(line)) {
                lines[next++] = line;
            }
        }
        return lines;
    }();

    // Where each line's ring starts; padding lines share the first ring and
    // are never written.
    static constexpr std::array<int32_t, kPaddedLines> offsets() {
        std::array<int32_t, kPaddedLines> result{};
        std::size_t next = 0;
        for (std::size_t line = 0; line < kLines; ++line) {
            result[line] = static_cast<int32_t>(next);
            next += ringCells(line);
        }
        return result;
    }

    // The spill areas follow the rings.
    static constexpr std::array<int32_t, kLines> spillOffsets() {
        std::array<int32_t, kLines> result{};
        for (std::size_t line = 0; line < kLines; ++line) {
            result[line] = static_cast<int32_t>(totalCells() + line * (kMaxBatchTicks + 1));
        }
        return result;
    }

    static constexpr std::size_t kSpillCells =
        End == RingEnd::spill ? kLines * (kMaxBatchTicks + 1) : 0;

    alignas(16) static constexpr std::array<int32_t, kPaddedLines> kOffsets = offsets();
    static constexpr std::array<int32_t, kLines> kSpillOffsets = spillOffsets();

    // The spans' prefetches stay inside the array.
    std::array<double, totalCells() + kSpillCells + kMaxBatchTicks + kPrefetchAhead> cells{};
    alignas(16) std::array<int32_t, kPaddedLines> indices{};
};

} // namespace quenvale
