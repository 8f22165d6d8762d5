/*
 * Turns rand() draws into two nonzero seeds; the multiplication negates a draw modulo 2^32, so 1
 * gives 4294967295 and only 0 falls below 16386.
 */
#include "output_stage.h"

#include <cstdlib>

namespace quenvale::reference {

namespace {

uint32_t drawSeed() {
    uint32_t seed = 0;
    while (seed < 16386) {
        const auto draw = static_cast<uint32_t>(std::rand()) % 32768u;
        seed = draw * 4294967295u;
    }
    return seed;
}

} // namespace

DitherSeeds drawDitherSeeds() {
    const uint32_t left = drawSeed();
    const uint32_t right = drawSeed();
    return {left, right};
}

} // namespace quenvale::reference
