#pragma once

// The storage of a run of delay lines that the batched stages step together.
// The stages hold it (engine/early_reflections.h, engine/reverb_tank.h); the
// kernels step it, through the lane types of their instruction set.

#include "engine/delay_lengths.h"
#include "engine/delay_line.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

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

// A set of the lines of a bank, filled four lines at a time from the bits of
// a comparison; visiting it costs one branch per member rather than one per
// four lines.
template <std::size_t PaddedLines> class LineSet {
public:
    void add(std::size_t first, unsigned fourBits) {
        words[first / 64] |= static_cast<uint64_t>(fourBits) << (first % 64);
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

// A run of delay lines stored back to back inline: every line's cells first
// (then the spill areas), then every line's index. Capacities[i] is the
// largest bound line i is ever given, plus 2, so a step can never address a
// cell outside its own line. The bank is stepped in batches only: open()
// hands out where each line works, the kernel's stage steps the lines there,
// close() completes them. Both take Isa, the lane types of the kernel that
// runs the batch, which also makes them private to that kernel's unit (see
// BatchedNetwork).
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

    // Padding lines have a bound no batch reaches. Called per block inside
    // the per-instruction-set kernels, so it must never be an out-of-line
    // function that the linker could share between them.
    [[gnu::always_inline]] static constexpr Bounds
    padBounds(const std::array<int32_t, kLines>& bounds) {
        Bounds padded{};
        for (std::size_t line = 0; line < kPaddedLines; ++line) {
            padded[line] = line < kLines ? bounds[line] : 0x7fffffff;
        }
        return padded;
    }

    // Opens a batch of 1..kMaxBatchTicks ticks (no more than any line's
    // bound) and advances the index of every line that works in place.
    template <typename Isa> void open(Batch& batch, const Bounds& bounds, int ticks) {
        using Indices = typename Isa::Indices;
        const Indices count = Indices::splat(ticks);
        LineSet<kPaddedLines> passing;
        LineSet<kPaddedLines> wrappingNext;
        batch.closing = {};
        for (std::size_t first = 0; first < kPaddedLines; first += 4) {
            const Indices bound = Indices::load(bounds.data() + first);
            const Indices now = Indices::load(indices.data() + first);
            const Indices end = now + count;
            // The batch's cells, index..index + ticks, reach past the bound.
            const Indices passes = end > bound;
            (now + Indices::load(kOffsets.data() + first))
                .storeAddresses(cells.data(), batch.spans.data() + first);
            now.store(batch.startIndices.data() + first);
            passing.add(first, passes.bits());
            if constexpr (End == RingEnd::spill) {
                Indices::select(passes, now, end).store(indices.data() + first);
                wrappingNext.add(first, ((end + count) > bound).bits());
            } else {
                const Indices period = bound + Indices::splat(1);
                (end - (passes & period)).store(indices.data() + first);
                // Writes past the end, or at the first cells, need copying.
                const Indices nearStart = now < Indices::splat(kMaxBatchTicks);
                batch.closing.add(first, (passes | nearStart).bits());
            }
        }
        for (const std::size_t line : kHistoryLines) {
            batch.spans[line] = cells.data() + kOffsets[line] + bounds[line];
            passing.remove(line);
            batch.closing.remove(line);
        }
        if constexpr (End == RingEnd::spill) {
            passing.forEach([&](std::size_t line) { spill<Isa>(batch, line, bounds, ticks); });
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
    template <typename Isa> void close(const Batch& batch, const Bounds& bounds, int ticks) {
        batch.closing.forEach([&](std::size_t line) {
            if constexpr (End == RingEnd::spill) {
                unspill<Isa>(line, bounds, ticks);
            } else {
                mirror<Isa>(line, batch.startIndices[line], bounds[line] + 1, ticks);
            }
        });
        for (const std::size_t line : kHistoryLines) {
            double* history = cells.data() + kOffsets[line];
            Isa::copyCells(history + ticks, bounds[line], history);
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
    [[gnu::always_inline]] void prefetchRingStart(std::size_t line) const {
        const double* start = cells.data() + kOffsets[line];
        __builtin_prefetch(start, 0, 3);
        __builtin_prefetch(start + 8, 0, 3);
    }

    // Gathers what the line's ticks read: from the cell after the index up
    // to the bound (none when a shrunken bound left the index above it),
    // then from the ring's start.
    template <typename Isa>
    void spill(Batch& batch, std::size_t line, const Bounds& bounds, int ticks) {
        const double* ring = cells.data() + kOffsets[line];
        double* spilled = cells.data() + kSpillOffsets[line];
        const int32_t next = nextDelayIndex(indices[line], bounds[line]);
        const int before = next == 0 ? 0 : bounds[line] - next + 1;
        Isa::copyCells(ring + next, before, spilled + 1);
        Isa::copyCells(ring, ticks - before, spilled + 1 + before);
        batch.spans[line] = spilled;
    }

    // Puts a spilled line's writes into its ring and advances its index.
    // Tick 0 writes the current cell even when a shrunken bound left it above
    // the bound; the rest run on from the ring's start.
    template <typename Isa> void unspill(std::size_t line, const Bounds& bounds, int ticks) {
        double* ring = cells.data() + kOffsets[line];
        const double* spilled = cells.data() + kSpillOffsets[line];
        int32_t& index = indices[line];
        const int32_t bound = bounds[line];
        ring[index] = spilled[0];
        index = nextDelayIndex(index, bound);
        const int before = std::min(ticks - 1, bound - index + 1);
        Isa::copyCells(spilled + 1, before, ring + index);
        Isa::copyCells(spilled + 1 + before, ticks - 1 - before, ring);
        index =
            before == ticks - 1 ? nextDelayIndex(index + before - 1, bound) : ticks - 1 - before;
    }

    // Keeps a mirrored ring whole: cells written past its end go to the
    // ring's start, and cells written at the start to the mirror. The copies
    // take a whole batch's length: the cells copied beyond those written
    // already agree, or land in the slack after the mirror, which nothing
    // reads. (A ring of at least two batches never writes both sides in one.)
    template <typename Isa>
    void mirror(std::size_t line, int32_t start, int32_t period, int ticks) {
        double* ring = cells.data() + kOffsets[line];
        if (start + ticks > period) {
            copyBatchOfCells<Isa>(ring + period, ring);
        }
        if (start < kMaxBatchTicks) {
            copyBatchOfCells<Isa>(ring + start, ring + period + start);
        }
    }

    template <typename Isa> static void copyBatchOfCells(const double* from, double* to) {
        using Pair = typename Isa::Pair;
        static_assert(kMaxBatchTicks % Pair::kWidth == 0);
        for (int i = 0; i < kMaxBatchTicks; i += Pair::kWidth) {
            Pair::load(from + i).store(to + i);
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
