#include "dither_seeds.h"

#include <cstdlib>

namespace quenvale {

namespace {

// The smallest seed a draw may give; only a draw of 0 falls below it.
constexpr uint32_t kLowestSeed = 16386;

uint32_t drawSeed() {
    uint32_t seed = 0;
    while (seed < kLowestSeed) {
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

} // namespace quenvale
