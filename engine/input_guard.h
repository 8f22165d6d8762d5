#pragma once

#include "engine/bit_cast.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace quenvale {

// The input magnitudes the guard lets through: from the smallest that can
// never produce denormals downstream up to the largest float. Anything
// outside (silence, tiny values, values beyond the float range, infinities,
// NaN: a host or upstream fault, which would overflow the network to a NaN
// that then lives in the tank's feedback for ever) is replaced by the
// channel's seed times kGuardReplacementScale, a tiny positive value.
inline constexpr double kGuardSmallest = 1.18e-23;
inline constexpr double kGuardLargest = FLT_MAX;
inline constexpr double kGuardReplacementScale = 1.18e-17;

inline double guardDenormal(double sample, uint32_t seed) {
    const double magnitude = std::fabs(sample);
    if (magnitude >= kGuardSmallest && magnitude <= kGuardLargest) {
        return sample;
    }
    return static_cast<double>(seed) * kGuardReplacementScale;
}

// The magnitudes guardDenormal keeps, compared as doubles, as the bit
// patterns of a Sample: for non-negative numbers the bit patterns order as
// the values do, and every NaN lies above infinity.
template <typename Sample> struct GuardRange {
    using Bits = std::conditional_t<sizeof(Sample) == sizeof(uint32_t), uint32_t, uint64_t>;
    static constexpr Bits kSign = Bits{1} << (8 * sizeof(Bits) - 1);
    static constexpr Bits kLowest = [] {
        // The smallest Sample whose widened value reaches the threshold.
        Bits bits = bitCast<Bits>(static_cast<Sample>(kGuardSmallest));
        if (static_cast<double>(bitCast<Sample>(bits)) < kGuardSmallest) {
            ++bits;
        }
        return bits;
    }();
    static constexpr Bits kHighest = bitCast<Bits>(static_cast<Sample>(kGuardLargest));
};

// Whether any of the samples is one guardDenormal replaces, checked once per
// block. Most audio has none, and its blocks then skip the guard.
template <typename Sample> bool needsGuard(const Sample* samples, int32_t count) {
    using Range = GuardRange<Sample>;
    typename Range::Bits outside = 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto magnitude = bitCast<typename Range::Bits>(samples[i]) & ~Range::kSign;
        outside |= (magnitude - Range::kLowest) > (Range::kHighest - Range::kLowest);
    }
    return outside != 0;
}

} // namespace quenvale
