#pragma once

namespace quenvale {

// The fixed gains of the network. Each mix3 and mix6 scales every amplitude
// by 3 (see mix.h).

// The early reflections' output, the sum of their last layer: 1/32.
inline constexpr double kEarlyReflectionGain = 1.0 / 32.0;

// The tank's output, the sum of a chain's last stage: 1/512.
inline constexpr double kTankOutputGain = 1.0 / 512.0;

// The Regen coefficient at Regen 1, the largest feedback gain of the tank.
inline constexpr double kLargestRegenCoefficient = 0.001302083203125;

// A pass through the tank runs through five mix6 inside a chain and one on
// its way to the other chain: 3^6 = 729. At the largest Regen coefficient it
// must still scale by less than 1, so that the tail always decays.
static_assert(729.0 * kLargestRegenCoefficient < 1.0,
              "the tank's feedback must stay below unity at the largest Regen");

} // namespace quenvale
