#pragma once

// Lane type for processors with AVX2 and FMA: four doubles per register, the
// same operations as PlainLanes (lanes_plain.h). Only the translation unit
// compiled for those instruction sets includes this header, and the engine
// picks that unit's code at run time only on a processor that has both. The
// unnamed namespace keeps everything instantiated with it private to that
// unit (see lanes_plain.h).

#include "engine/kernels/lanes_sse2.h"
#include "engine/output_stage.h"

#include <cstdint>
#include <immintrin.h>

namespace quenvale {
namespace {

// Four ticks of one line, or the left and right channel of two frames.
struct Lanes4 {
    static constexpr int kWidth = 4;
    __m256d v;

    Lanes4() = default;
    explicit Lanes4(__m256d value) : v(value) {}
    explicit Lanes4(double value) : v(_mm256_set1_pd(value)) {}

    static Lanes4 load(const double* p) { return Lanes4(_mm256_loadu_pd(p)); }
    void store(double* p) const { _mm256_storeu_pd(p, v); }

    friend Lanes4 operator+(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_add_pd(a.v, b.v)); }
    friend Lanes4 operator-(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_sub_pd(a.v, b.v)); }
    friend Lanes4 operator*(Lanes4 a, Lanes4 b) { return Lanes4(_mm256_mul_pd(a.v, b.v)); }

    // 2 x - s and x - 2 s with one rounding; see PlainLanes::twiceMinus.
    static Lanes4 twiceMinus(Lanes4 x, Lanes4 s) {
        return Lanes4(_mm256_fmsub_pd(x.v, _mm256_set1_pd(2.0), s.v));
    }
    static Lanes4 minusTwice(Lanes4 x, Lanes4 s) {
        return Lanes4(_mm256_fnmadd_pd(s.v, _mm256_set1_pd(2.0), x.v));
    }

    // Stereo frames, {left, right} per frame: this type holds two frames.
    static constexpr int kFrames = 2;

    static Lanes4 loadFrames(const double (*frames)[2]) { return load(frames[0]); }

    static Lanes4 loadPositions(const double* positions) {
        const __m256d two = _mm256_castpd128_pd256(_mm_loadu_pd(positions));
        return Lanes4(_mm256_permute4x64_pd(two, _MM_SHUFFLE(1, 1, 0, 0)));
    }

    static Lanes4 precedingFrames(Lanes4 previous, Lanes4 current) {
        return Lanes4(_mm256_permute2f128_pd(previous.v, current.v, 0x21));
    }

    static Lanes4 gatherFrames(const double (*pairs)[2], const int32_t* index) {
        const __m256d first = _mm256_castpd128_pd256(_mm_loadu_pd(pairs[index[0]]));
        return Lanes4(_mm256_insertf128_pd(first, _mm_loadu_pd(pairs[index[1]]), 1));
    }

    // See PlainLanes::ditherScale.
    static Lanes4 ditherScale(Lanes4 mix) {
        const __m256d widened = _mm256_cvtps_pd(_mm256_cvtpd_ps(mix.v));
        const __m256d exponentField = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7ff0000000000000));
        const __m256d scale =
            _mm256_mul_pd(_mm256_and_pd(widened, exponentField), _mm256_set1_pd(0x1p63));
        const __m256d special =
            _mm256_or_pd(_mm256_cmp_pd(scale, _mm256_setzero_pd(), _CMP_EQ_OQ),
                         _mm256_cmp_pd(scale, _mm256_set1_pd(__builtin_inf()), _CMP_EQ_OQ));
        return Lanes4(_mm256_blendv_pd(scale, _mm256_set1_pd(0x1p62), special));
    }

    static Lanes4 centredSeeds(const uint32_t (*seeds)[2]) {
        const __m128i quad = _mm_loadu_si128(reinterpret_cast<const __m128i*>(seeds[0]));
        const __m256i biased =
            _mm256_or_si256(_mm256_cvtepu32_epi64(quad), _mm256_set1_epi64x(0x4330000000000000));
        return Lanes4(
            _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_set1_pd(0x1p52 + kDitherSeedCentre)));
    }

    void storeFrames(float* left, float* right) const {
        const __m128 rounded = _mm256_cvtpd_ps(v);
        const __m128 byChannel = _mm_shuffle_ps(rounded, rounded, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_pi(reinterpret_cast<__m64*>(left), byChannel);
        _mm_storeh_pi(reinterpret_cast<__m64*>(right), byChannel);
    }

    void storeFrames(double* left, double* right) const {
        const __m256d byChannel = _mm256_permute4x64_pd(v, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_pd(left, _mm256_castpd256_pd128(byChannel));
        _mm_storeu_pd(right, _mm256_extractf128_pd(byChannel, 1));
    }
};

// The lane types of the AVX2 kernel, by role (see PortableIsa): four ticks
// (or two frames) in a group, the SSE2 pair for one frame.
struct Avx2Isa {
    using Wide = Lanes4;
    using Narrow = PlainLanes<1>;
    using Pair = Lanes2;
    using Indices = Sse2Indices;

    static void copyCells(const double* from, int count, double* to) {
        Sse2Isa::copyCells(from, count, to);
    }
};

} // namespace
} // namespace quenvale
