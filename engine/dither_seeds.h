#pragma once

#include <cstdint>

namespace quenvale {

// One 32-bit xorshift state per channel. It drives both the denormal guard on
// the input and the dither on the output, and advances once per frame in both
// precisions; it is never zero.
struct DitherSeeds {
    uint32_t left;
    uint32_t right;
};

// Draws both seeds from the C library's rand(), left first. Each draw is
// reduced to 0..32767 and multiplied by 2^32 - 1 modulo 2^32, so each seed
// starts between 4294934529 and 4294967295; a draw of 0 is repeated.
DitherSeeds drawDitherSeeds();

inline uint32_t advanceDitherSeed(uint32_t seed) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

} // namespace quenvale
