#pragma once

#include "delay_lengths.h"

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

// Asks for the cells the line reaches in the next batch, so that they have
// arrived from memory (the state is far larger than the caches closest to the
// core) by the time it gets there. Issued tick group by tick group, spread
// over the batch's arithmetic. Computed as an address, not a pointer: near the
// end of a ring it may lie beyond the line, harmlessly.
[[gnu::always_inline]] inline void prefetchNextBatch(const double* span, int tick) {
    constexpr std::uintptr_t kAhead = (kMaxBatchTicks + 12) * sizeof(double);
    const auto address = reinterpret_cast<std::uintptr_t>(span + tick) + kAhead;
    _mm_prefetch(reinterpret_cast<const char*>(address), _MM_HINT_T0);
}

// Where a batch of ticks of each line of a bank works. Line i's span starts
// at cells + offsets[i]; tick j returns span[j + 1] and stores its input in
// span[j], as the ring itself lays them out. Tick j's read is the cell tick
// j + 1 writes, so a stage must load a group of ticks before it stores the
// same group; later groups are never touched by earlier stores.
struct BankSpans {
    double* cells;
    const int32_t* offsets;

    [[gnu::always_inline]] double* operator[](int line) const { return cells + offsets[line]; }
};

// Banks keep their per-line values in runs of four, padded, so that a batch
// is opened four lines at a time.
constexpr std::size_t paddedLineCount(std::size_t lines) {
    return (lines + 3) / 4 * 4;
}

// A batch of a bank with Lines lines. A line whose batch would run over the
// end of its ring works in a spill area of the bank laid out like the ring
// (reads at 1..ticks, writes at 0..ticks - 1), gathered when the batch opens
// and put into the ring when it closes; every other line works in place.
template <std::size_t Lines> struct LineBatch {
    alignas(16) std::array<int32_t, paddedLineCount(Lines)> offsets;
    int spilledCount;
    std::array<int, Lines> spilledLines;
};

// A run of delay lines stored back to back inline: every line's cells first,
// then every line's index. Capacities[i] is the largest bound line i is ever
// given, plus 2, so a step can never address a cell outside its own line.
template <auto Capacities> class DelayLineBank {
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

    double step(std::size_t line, double input, int32_t bound) {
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
        batch.spilledCount = 0;
        const __m128i count = _mm_set1_epi32(ticks);
        for (std::size_t first = 0; first < kPaddedLines; first += 4) {
            auto* index = reinterpret_cast<__m128i*>(indices.data() + first);
            const __m128i now = _mm_load_si128(index);
            const __m128i end = _mm_add_epi32(now, count);
            // The batch's cells, index..index + ticks, reach past the bound.
            const __m128i spills = _mm_cmpgt_epi32(
                end, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bounds.data() + first)));
            const __m128i offsets = _mm_add_epi32(
                now, _mm_load_si128(reinterpret_cast<const __m128i*>(kOffsets.data() + first)));
            _mm_store_si128(reinterpret_cast<__m128i*>(batch.offsets.data() + first), offsets);
            _mm_store_si128(
                index, _mm_or_si128(_mm_and_si128(spills, now), _mm_andnot_si128(spills, end)));
            for (int lanes = _mm_movemask_ps(_mm_castsi128_ps(spills)); lanes != 0;
                 lanes &= lanes - 1) {
                spill(batch, first + static_cast<std::size_t>(__builtin_ctz(lanes)), bounds, ticks);
            }
        }
    }

    // Puts the writes of spilled lines into their rings and advances them.
    void close(const Batch& batch, const Bounds& bounds, int ticks) {
        for (int i = 0; i < batch.spilledCount; ++i) {
            const int line = batch.spilledLines[i];
            double* ring = cells.data() + kOffsets[line];
            const double* spilled = cells.data() + kSpillOffsets[line];
            int32_t& index = indices[line];
            for (int tick = 0; tick < ticks; ++tick) {
                ring[index] = spilled[tick];
                index = nextDelayIndex(index, bounds[line]);
            }
        }
    }

    BankSpans spans(const Batch& batch) { return {cells.data(), batch.offsets.data()}; }

    static constexpr std::size_t totalCells() {
        std::size_t total = 0;
        for (const auto capacity : Capacities) {
            total += static_cast<std::size_t>(capacity);
        }
        return total;
    }

private:
    void spill(Batch& batch, std::size_t line, const Bounds& bounds, int ticks) {
        const double* ring = cells.data() + kOffsets[line];
        double* spilled = cells.data() + kSpillOffsets[line];
        int32_t position = indices[line];
        for (int tick = 1; tick <= ticks; ++tick) {
            position = nextDelayIndex(position, bounds[line]);
            spilled[tick] = ring[position];
        }
        batch.offsets[line] = static_cast<int32_t>(kSpillOffsets[line]);
        batch.spilledLines[batch.spilledCount++] = static_cast<int>(line);
    }

    // Where each line's ring starts; padding lines share the first ring and
    // are never written.
    static constexpr std::array<int32_t, kPaddedLines> offsets() {
        std::array<int32_t, kPaddedLines> result{};
        int32_t next = 0;
        for (std::size_t i = 0; i < kLines; ++i) {
            result[i] = next;
            next += Capacities[i];
        }
        return result;
    }

    // The spill areas follow the rings.
    static constexpr std::array<int32_t, kLines> spillOffsets() {
        std::array<int32_t, kLines> result{};
        for (std::size_t i = 0; i < kLines; ++i) {
            result[i] = static_cast<int32_t>(totalCells() + i * (kMaxBatchTicks + 1));
        }
        return result;
    }

    alignas(16) static constexpr std::array<int32_t, kPaddedLines> kOffsets = offsets();
    static constexpr std::array<int32_t, kLines> kSpillOffsets = spillOffsets();

    std::array<double, totalCells() + kLines*(kMaxBatchTicks + 1)> cells{};
    alignas(16) std::array<int32_t, kPaddedLines> indices{};
};

} // namespace quenvale
