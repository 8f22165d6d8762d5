#pragma once

#include "batch.h"
#include "stereo_sample.h"
#include "three_point_interpolate.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <type_traits>

namespace quenvale {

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
// denormals downstream) by a tiny positive value from the channel's seed.
// An input that is not a finite number within the float range (a host or
// upstream fault; no audio comes near it) counts as silence too: the network
// would overflow on it to a NaN that then lives in the tank's feedback for
// ever.
inline double guardDenormal(double sample, uint32_t seed) {
    const double magnitude = std::fabs(sample);
    if (magnitude >= 1.18e-23 && magnitude <= FLT_MAX) {
        return sample;
    }
    return static_cast<double>(seed) * 1.18e-17;
}

// The magnitudes guardDenormal keeps, [1.18e-23, FLT_MAX] compared as
// doubles, as the bit patterns of a Sample: for non-negative numbers the bit
// patterns order as the values do, and every NaN lies above infinity.
template <typename Sample> struct GuardRange {
    using Bits = std::conditional_t<sizeof(Sample) == sizeof(uint32_t), uint32_t, uint64_t>;
    static constexpr Bits kSign = Bits{1} << (8 * sizeof(Bits) - 1);
    static constexpr Bits kLowest = [] {
        // The smallest Sample whose widened value reaches the threshold.
        Bits bits = std::bit_cast<Bits>(static_cast<Sample>(1.18e-23));
        if (static_cast<double>(std::bit_cast<Sample>(bits)) < 1.18e-23) {
            ++bits;
        }
        return bits;
    }();
    static constexpr Bits kHighest = std::bit_cast<Bits>(static_cast<Sample>(FLT_MAX));
};

// Whether any of the samples is one guardDenormal replaces. Most audio has
// none, and its blocks then skip the guard.
template <typename Sample> bool needsGuard(const Sample* samples, int32_t count) {
    using Range = GuardRange<Sample>;
    typename Range::Bits outside = 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto magnitude = std::bit_cast<typename Range::Bits>(samples[i]) & ~Range::kSign;
        outside |= (magnitude - Range::kLowest) > (Range::kHighest - Range::kLowest);
    }
    return outside != 0;
}

// Both seeds side by side, {left, right}, as the frame loop carries them.
[[gnu::always_inline]] inline __m128i advanceDitherSeeds(__m128i seeds) {
    seeds = _mm_xor_si128(seeds, _mm_slli_epi32(seeds, 13));
    seeds = _mm_xor_si128(seeds, _mm_srli_epi32(seeds, 17));
    return _mm_xor_si128(seeds, _mm_slli_epi32(seeds, 5));
}

// guardDenormal for both channels of a frame, with the seeds in the low two
// lanes. A seed becomes a double exactly as 2^52 + seed, built from bits,
// less 2^52.
[[gnu::always_inline]] inline StereoPair guardDenormals(StereoPair samples, __m128i seeds) {
    const __m128d magnitude =
        _mm_and_pd(samples.v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff)));
    const __m128d keep = _mm_and_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(1.18e-23)),
                                    _mm_cmple_pd(magnitude, _mm_set1_pd(FLT_MAX)));
    const __m128d seed =
        _mm_sub_pd(_mm_castsi128_pd(_mm_unpacklo_epi32(seeds, _mm_set1_epi32(0x43300000))),
                   _mm_set1_pd(0x1p52));
    const __m128d replacement = _mm_mul_pd(seed, _mm_set1_pd(1.18e-17));
    return StereoPair(_mm_or_pd(_mm_and_pd(keep, samples.v), _mm_andnot_pd(keep, replacement)));
}

// The size of the dither for a mix value: 2^(e + 62), e being the binary
// exponent of the value rounded to a float, as frexp gives it (the value is a
// fraction in [0.5, 1) times 2^e; frexp of 0 gives e = 0). The exponent field
// of the float widened back to double is 2^(e - 1) by itself, so no frexp
// and no pow are needed. Zero takes e = 0; so do infinity and NaN, as frexp
// leaves them (no finite noise can change those anyway).
inline double ditherScale(double mix) {
    const double widened = static_cast<float>(mix);
    const double half =
        std::bit_cast<double>(std::bit_cast<uint64_t>(widened) & 0x7ff0000000000000u);
    const double scale = half * 0x1p63;
    return (scale == 0.0 || scale == HUGE_VAL) ? 0x1p62 : scale;
}

// Rounds the mix to a float with about +-0.91 of an ulp of uniform noise,
// scaled to the binary exponent of the undithered value. Advances the seed.
inline float ditherToFloat(double mix, uint32_t& seed) {
    const double scale = ditherScale(mix);
    seed = advanceDitherSeed(seed);
    const double noise = (static_cast<double>(seed) - 2147483647.0) * 5.5e-36;
    return static_cast<float>(mix + scale * noise);
}

struct WetDryGains {
    double dryWet;
    double dryGain;
};

// The output side of a batch of frames, both channels of a frame side by
// side and Lanes::kFrames frames at a time: the Derez output interpolation of
// the last three tick outputs (inverted, g = -1/16) plus the previous frame's
// interpolation, the wet/dry mix, and in the float path the dither. The
// seeds were advanced when the frames were taken in.
template <typename Wide, typename Tail, typename Sample> class BatchedOutput {
public:
    static void run(const FrameBatch& frames, const double (*tickOutputs)[2],
                    double (&lastInterp)[2], WetDryGains gains, Sample* left, Sample* right) {
        const int whole = frames.count - frames.count % Wide::kFrames;
        render<Wide>(frames, tickOutputs, lastInterp, gains, left, right, 0, whole);
        render<Tail>(frames, tickOutputs, lastInterp, gains, left, right, whole, frames.count);
    }

private:
    template <typename Lanes>
    static void render(const FrameBatch& frames, const double (*tickOutputs)[2],
                       double (&lastInterp)[2], WetDryGains gains, Sample* left, Sample* right,
                       int begin, int end) {
        if (begin == end) {
            return;
        }
        // The interpolations of the frames before the group, the last one in
        // the group's last frame.
        double carried[Lanes::kFrames][2] = {};
        carried[Lanes::kFrames - 1][0] = lastInterp[0];
        carried[Lanes::kFrames - 1][1] = lastInterp[1];
        Lanes previous = Lanes::loadFrames(carried);
        const Lanes dryWet(gains.dryWet);
        const Lanes dryGain(gains.dryGain);
        // Two passes, the mix and then the dither, so that each has a short
        // chain of dependent operations per frame and many frames overlap.
        alignas(32) double mixes[kMaxBatchFrames][2];
        for (int f = begin; f < end; f += Lanes::kFrames) {
            const int32_t* index = frames.ticksSoFar + f;
            const Lanes interp = threePointInterpolate<Lanes>(
                Lanes::gatherFrames(tickOutputs, index),
                Lanes::gatherFrames(tickOutputs + 1, index),
                Lanes::gatherFrames(tickOutputs + 2, index),
                Lanes::loadPositions(frames.position + f), Lanes(-0.0625));
            const Lanes wet = interp + Lanes::precedingFrames(previous, interp);
            previous = interp;
            const Lanes mix = (wet * dryWet) + (Lanes::loadFrames(frames.guarded + f) * dryGain);
            if constexpr (sizeof(Sample) == sizeof(float)) {
                mix.store(mixes[f]);
            } else {
                mix.storeFrames(left + f, right + f);
            }
        }
        if constexpr (sizeof(Sample) == sizeof(float)) {
            for (int f = begin; f < end; f += Lanes::kFrames) {
                const Lanes mix = Lanes::loadFrames(mixes + f);
                const Lanes noise = Lanes::centredSeeds(frames.seeds + f) * Lanes(5.5e-36);
                (mix + Lanes::ditherScale(mix) * noise).storeFrames(left + f, right + f);
            }
        }
        previous.store(carried[0]);
        lastInterp[0] = carried[Lanes::kFrames - 1][0];
        lastInterp[1] = carried[Lanes::kFrames - 1][1];
    }
};

} // namespace quenvale
