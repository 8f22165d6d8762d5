#pragma once

#include "engine/dither_seeds.h"
#include "engine/output_stage.h"

#include <cmath>
#include <cstdint>

namespace quenvale::reference {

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
    const double noise = (static_cast<double>(seed) - kDitherSeedCentre) * kDitherNoiseScale;
    return static_cast<float>(mix + scale * noise);
}

} // namespace quenvale::reference
