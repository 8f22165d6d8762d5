#pragma once

#include "delay_lengths.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>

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

// Where a batch of ticks of one line reads and writes: tick j returns
// reads[j] and stores its input in writes[j]. Tick j's read is the cell tick
// j + 1 writes, so a stage must load a group of ticks before it stores the
// same group; later groups are never touched by earlier stores.
struct LineSpan {
    const double* reads;
    double* writes;
};

// The spans of every line of a bank for one batch. A line whose batch runs
// over the end of its ring gathers its reads here first and collects its
// writes here until the batch closes; every other line works in place.
template <std::size_t Lines> struct LineBatch {
    std::array<LineSpan, Lines> spans;
    double spilledReads[Lines][kMaxBatchTicks];
    double spilledWrites[Lines][kMaxBatchTicks];
};

// A run of delay lines stored back to back inline: every line's cells first,
// then every line's index. Capacities[i] is the largest bound line i is ever
// given, plus 2, so a step can never address a cell outside its own line.
template <auto Capacities> class DelayLineBank {
public:
    static constexpr std::size_t kLines = Capacities.size();
    using Batch = LineBatch<kLines>;

    DelayLineBank() { indices.fill(1); }
    DelayLineBank(const DelayLineBank&) = delete;
    DelayLineBank& operator=(const DelayLineBank&) = delete;

    double step(std::size_t line, double input, int32_t bound) {
        return stepDelayLine(cells.data() + kOffsets[line], indices[line], input, bound);
    }

    // Opens a batch of 1..kMaxBatchTicks ticks, line i having bounds[i]
    // (at least 13). Nothing changes until close() with the same arguments.
    void open(Batch& batch, const int32_t* bounds, int ticks) {
        for (std::size_t line = 0; line < kLines; ++line) {
            double* ring = cells.data() + kOffsets[line];
            const int32_t index = indices[line];
            prefetchAhead(ring + index);
            if (staysInside(index, bounds[line], ticks)) {
                batch.spans[line] = {ring + index + 1, ring + index};
                continue;
            }
            int32_t position = index;
            for (int tick = 0; tick < ticks; ++tick) {
                position = nextDelayIndex(position, bounds[line]);
                batch.spilledReads[line][tick] = ring[position];
            }
            batch.spans[line] = {batch.spilledReads[line], batch.spilledWrites[line]};
        }
    }

    // Stores what spilled lines collected and advances every index.
    void close(const Batch& batch, const int32_t* bounds, int ticks) {
        for (std::size_t line = 0; line < kLines; ++line) {
            int32_t& index = indices[line];
            if (staysInside(index, bounds[line], ticks)) {
                index += ticks;
                continue;
            }
            double* ring = cells.data() + kOffsets[line];
            for (int tick = 0; tick < ticks; ++tick) {
                ring[index] = batch.spilledWrites[line][tick];
                index = nextDelayIndex(index, bounds[line]);
            }
        }
    }

    static constexpr std::size_t totalCells() {
        std::size_t total = 0;
        for (const auto capacity : Capacities) {
            total += static_cast<std::size_t>(capacity);
        }
        return total;
    }

private:
    // Asks for the cells a few batches ahead, so they have arrived from
    // memory by the time the line gets there. Computed as an address, not a
    // pointer: near the end of a ring it may lie beyond the line, harmlessly.
    static void prefetchAhead(const double* position) {
        constexpr std::uintptr_t kAhead = 48 * sizeof(double);
        const auto address = reinterpret_cast<std::uintptr_t>(position) + kAhead;
        //PF1
        //PF2
    }

    // True when the batch's writes and reads, cells index..index + ticks, all
    // lie below the wrap.
    static bool staysInside(int32_t index, int32_t bound, int ticks) {
        return index + ticks <= bound;
    }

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

} // namespace quenvale
