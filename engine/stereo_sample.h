#pragma once

#include <emmintrin.h>

namespace quenvale {

// A left/right pair of engine signals.
struct StereoSample {
    double left;
    double right;
};

// The same pair side by side in one SSE2 register, left in the low half: the
// serial per-frame and per-tick steps run both channels with one instruction
// each.
struct StereoPair {
    __m128d v;

    [[gnu::always_inline]] StereoPair() : v(_mm_setzero_pd()) {}
    [[gnu::always_inline]] explicit StereoPair(__m128d value) : v(value) {}
    // The same value in both channels.
    [[gnu::always_inline]] explicit StereoPair(double value) : v(_mm_set1_pd(value)) {}
    [[gnu::always_inline]] StereoPair(StereoSample sample)
        : v(_mm_set_pd(sample.right, sample.left)) {}

    [[gnu::always_inline]] StereoSample sample() const {
        StereoSample sample;
        _mm_storel_pd(&sample.left, v);
        _mm_storeh_pd(&sample.right, v);
        return sample;
    }

    [[gnu::always_inline]] friend StereoPair operator+(StereoPair a, StereoPair b) {
        return StereoPair(_mm_add_pd(a.v, b.v));
    }
    [[gnu::always_inline]] friend StereoPair operator-(StereoPair a, StereoPair b) {
        return StereoPair(_mm_sub_pd(a.v, b.v));
    }
    [[gnu::always_inline]] friend StereoPair operator*(StereoPair a, StereoPair b) {
        return StereoPair(_mm_mul_pd(a.v, b.v));
    }
};

} // namespace quenvale
