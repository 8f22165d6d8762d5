#pragma once

namespace quenvale {

// The last step of every frame, in both precisions: the wet/dry mix of the
// wet signal with the guarded input, and in the float path the dither. T is
// a double or a lane type of the batched stages, which runs the same
// operations on both channels of several frames at once.

struct WetDryGains {
    double dryWet;
    double dryGain;
};

// The dry term is the guarded input, not the raw host sample; the two
// products are rounded separately and then added.
template <typename T>
[[gnu::always_inline]] inline T wetDryMix(T wet, T input, T dryWet, T dryGain) {
    return (wet * dryWet) + (input * dryGain);
}

// The dither's noise is the channel's seed (advanced for this frame) less
// kDitherSeedCentre, times kDitherNoiseScale: uniform over about +-0.914 of
// one float ulp once scaled by 2^(e + 62), e being the binary exponent of the
// mix rounded to a float (5.5e-36 x 2^117 is about 0.9138).
inline constexpr double kDitherSeedCentre = 2147483647.0;
inline constexpr double kDitherNoiseScale = 5.5e-36;

// The mix plus its noise, still in double: rounding it to a float completes
// the dither. `scale` is 2^(e + 62) for the undithered mix.
template <typename T> [[gnu::always_inline]] inline T ditheredMix(T mix, T scale, T centredSeed) {
    return mix + scale * (centredSeed * T(kDitherNoiseScale));
}

} // namespace quenvale
