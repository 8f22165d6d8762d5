#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace quenvale::reference {

// One 32-bit xorshift state per channel. It drives both the denormal guard on
// the input and the dither on the output; it is never zero.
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

// Replaces an input too small to matter (and so never able to produce
// denormals downstream) by a tiny positive value from the channel's seed. An
// input that is not a finite number within the float range (a host or
// upstream fault) counts as silence, so one bad sample cannot overflow the
// network and live in the tank's feedback for ever.
inline double guardDenormal(double sample, uint32_t seed) {
    const double magnitude = std::fabs(sample);
    if (magnitude >= 1.18e-23 && magnitude <= FLT_MAX) {
        return sample;
    }
    return static_cast<double>(seed) * 1.18e-17;
}

// The wet/dry mix; the dry term is the guarded input.
inline double mixWetDry(double wet, double input, double dryWet, double dryGain) {
    return (wet * dryWet) + (input * dryGain);
}

// Rounds the mix to a float with about +-0.91 of an ulp of uniform noise,
// scaled to the binary exponent of the undithered value. Advances the seed.
inline float ditherToFloat(double mix, uint32_t& seed) {
    int exponent = 0;
    std::frexp(static_cast<double>(static_cast<float>(mix)), &exponent);
    seed = advanceDitherSeed(seed);
    const double scale = std::pow(2.0, static_cast<double>(exponent + 62));
    const double noise = (static_cast<double>(seed) - 2147483647.0) * 5.5e-36;
    return static_cast<float>(mix + scale * noise);
}

} // namespace quenvale::reference
