#pragma once

// Lane types for the baseline x86-64 instruction set (SSE2), which every
// x86-64 processor has. The reverb's batched stages are templates over a lane
// type: a group of doubles that go through the very same IEEE operations side
// by side, one lane per tick or per channel.
//
// The types live in an unnamed namespace on purpose: each translation unit
// that includes this header gets types of its own, so every stage template
// instantiated with them is private to that unit and compiled for its
// instruction set only. Code built for a wider set in one unit can then never
// be picked by the linker for another.

#include <cstdint>
#include <emmintrin.h>
#ifdef __FMA__
#include <immintrin.h>
#endif

namespace quenvale {
namespace {

// One double: the tail of a batch whose length is not a multiple of the width.
struct Lanes1 {
    static constexpr int kWidth = 1;
    double v;

    Lanes1() = default;
    explicit Lanes1(double value) : v(value) {}

    static Lanes1 load(const double* p) { return Lanes1(*p); }
    void store(double* p) const { *p = v; }

    friend Lanes1 operator+(Lanes1 a, Lanes1 b) { return Lanes1(a.v + b.v); }
    friend Lanes1 operator-(Lanes1 a, Lanes1 b) { return Lanes1(a.v - b.v); }
    friend Lanes1 operator*(Lanes1 a, Lanes1 b) { return Lanes1(a.v * b.v); }

#ifdef __FMA__
    // 2 x - s and x - 2 s in one instruction where the unit is built for FMA
    // (mix.h has the plain forms). Doubling is exact, so the fused operation
    // rounds once, exactly as the plain difference of the doubled value does.
    static Lanes1 twiceMinus(Lanes1 x, Lanes1 s) {
        return Lanes1(__builtin_fma(x.v, 2.0, -s.v));
    }
    static Lanes1 minusTwice(Lanes1 x, Lanes1 s) {
        return Lanes1(__builtin_fma(s.v, -2.0, x.v));
    }
#endif
};

// Two doubles in one SSE2 register: two ticks of one line, or the left and
// right channel of one frame.
struct Lanes2 {
    static constexpr int kWidth = 2;
    __m128d v;

    Lanes2() = default;
    explicit Lanes2(__m128d value) : v(value) {}
    explicit Lanes2(double value) : v(_mm_set1_pd(value)) {}

    static Lanes2 load(const double* p) { return Lanes2(_mm_loadu_pd(p)); }
    void store(double* p) const { _mm_storeu_pd(p, v); }

    friend Lanes2 operator+(Lanes2 a, Lanes2 b) { return Lanes2(_mm_add_pd(a.v, b.v)); }
    friend Lanes2 operator-(Lanes2 a, Lanes2 b) { return Lanes2(_mm_sub_pd(a.v, b.v)); }
    friend Lanes2 operator*(Lanes2 a, Lanes2 b) { return Lanes2(_mm_mul_pd(a.v, b.v)); }

    // Stereo frames, {left, right} per frame: this type holds one frame.
    static constexpr int kFrames = 1;

    static Lanes2 loadFrames(const double (*frames)[2]) { return load(frames[0]); }

    // One value per frame, for both channels.
    static Lanes2 loadPositions(const double* positions) { return Lanes2(_mm_load1_pd(positions)); }

    // The stereo values of the frames before these: `previous` holds the
    // frames before the group, `current` the group itself.
    static Lanes2 precedingFrames(Lanes2 previous, Lanes2 /*current*/) { return previous; }

    // The history pair of each frame, picked by the frame's index.
    static Lanes2 gatherFrames(const double (*pairs)[2], const int32_t* index) {
        return load(pairs[index[0]]);
    }

    // 2^62 times 2^e, e being the binary exponent (as frexp gives it) of each
    // lane rounded to a float: the size of the dither. The widened float's
    // exponent field alone is 2^(e-1); zero, infinity and NaN take e = 0 as
    // frexp does (the latter two cannot be changed by the noise anyway).
    static Lanes2 ditherScale(Lanes2 mix) {
        const __m128d widened = _mm_cvtps_pd(_mm_cvtpd_ps(mix.v));
        const __m128d exponentField = _mm_castsi128_pd(_mm_set1_epi64x(0x7ff0000000000000));
        const __m128d scale = _mm_mul_pd(_mm_and_pd(widened, exponentField), _mm_set1_pd(0x1p63));
        const __m128d special = _mm_or_pd(_mm_cmpeq_pd(scale, _mm_setzero_pd()),
                                          _mm_cmpeq_pd(scale, _mm_set1_pd(__builtin_inf())));
        return Lanes2(
            _mm_or_pd(_mm_and_pd(special, _mm_set1_pd(0x1p62)), _mm_andnot_pd(special, scale)));
    }

    // seed - 2147483647, exactly, for the {left, right} seeds of each frame:
    // 2^52 + seed is built from bits and 2^52 + 2147483647 taken away.
    static Lanes2 centredSeeds(const uint32_t (*seeds)[2]) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(seeds[0]));
        const __m128i biased = _mm_unpacklo_epi32(pair, _mm_set1_epi32(0x43300000));
        return Lanes2(_mm_sub_pd(_mm_castsi128_pd(biased), _mm_set1_pd(0x1p52 + 2147483647.0)));
    }

    void storeFrames(float* left, float* right) const {
        const __m128 rounded = _mm_cvtpd_ps(v);
        _mm_store_ss(left, rounded);
        _mm_store_ss(right, _mm_shuffle_ps(rounded, rounded, 1));
    }

    void storeFrames(double* left, double* right) const {
        _mm_store_sd(left, v);
        _mm_storeh_pd(right, v);
    }

#ifdef __FMA__
    // See Lanes1::twiceMinus.
    static Lanes2 twiceMinus(Lanes2 x, Lanes2 s) {
        return Lanes2(_mm_fmsub_pd(x.v, _mm_set1_pd(2.0), s.v));
    }
    static Lanes2 minusTwice(Lanes2 x, Lanes2 s) {
        return Lanes2(_mm_fnmadd_pd(s.v, _mm_set1_pd(2.0), x.v));
    }
#endif
};

} // namespace
} // namespace quenvale
