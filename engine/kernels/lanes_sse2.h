#pragma once

// Lane types for the baseline x86-64 instruction set (SSE2), which every
// x86-64 processor has: the same operations as PlainLanes (lanes_plain.h),
// two doubles or four indices per register. Like every lane type of the
// family they live in an unnamed namespace, so that what each unit
// instantiates with them stays private to that unit (see lanes_plain.h).

#include "engine/input_guard.h"
#include "engine/kernels/lanes_plain.h"
#include "engine/output_stage.h"

#include <cstdint>
#include <emmintrin.h>
#ifdef __FMA__
#include <immintrin.h>
#endif

namespace quenvale {
namespace {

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

#ifdef __FMA__
    // See PlainLanes::twiceMinus.
    static Lanes2 twiceMinus(Lanes2 x, Lanes2 s) {
        return Lanes2(_mm_fmsub_pd(x.v, _mm_set1_pd(2.0), s.v));
    }
    static Lanes2 minusTwice(Lanes2 x, Lanes2 s) {
        return Lanes2(_mm_fnmadd_pd(s.v, _mm_set1_pd(2.0), x.v));
    }
#else
    // 2 x is exact, so x * 2 rounds as x + x does; as a product it leaves
    // the adders free for the mixes' sums. The constant is hidden from the
    // optimiser, which would otherwise turn the product back into a sum.
    static Lanes2 twiceMinus(Lanes2 x, Lanes2 s) {
        __m128d two = _mm_set1_pd(2.0);
        asm("" : "+x"(two));
        return Lanes2(_mm_sub_pd(_mm_mul_pd(x.v, two), s.v));
    }
    static Lanes2 minusTwice(Lanes2 x, Lanes2 s) {
        return x - Lanes2(2.0) * s;
    }
#endif

    // Stereo frames, {left, right} per frame: this type holds one frame.
    static constexpr int kFrames = 1;

    static Lanes2 loadFrames(const double (*frames)[2]) {
        return load(frames[0]);
    }
    static Lanes2 loadPositions(const double* positions) {
        return Lanes2(_mm_load1_pd(positions));
    }
    static Lanes2 precedingFrames(Lanes2 previous, Lanes2 /*current*/) {
        return previous;
    }
    static Lanes2 gatherFrames(const double (*pairs)[2], const int32_t* index) {
        return load(pairs[index[0]]);
    }

    // See PlainLanes::ditherScale.
    static Lanes2 ditherScale(Lanes2 mix) {
        const __m128d widened = _mm_cvtps_pd(_mm_cvtpd_ps(mix.v));
        const __m128d exponentField = _mm_castsi128_pd(_mm_set1_epi64x(0x7ff0000000000000));
        const __m128d scale = _mm_mul_pd(_mm_and_pd(widened, exponentField), _mm_set1_pd(0x1p63));
        const __m128d special = _mm_or_pd(_mm_cmpeq_pd(scale, _mm_setzero_pd()),
                                          _mm_cmpeq_pd(scale, _mm_set1_pd(__builtin_inf())));
        return Lanes2(
            _mm_or_pd(_mm_and_pd(special, _mm_set1_pd(0x1p62)), _mm_andnot_pd(special, scale)));
    }

    // See PlainLanes::centredSeeds: 2^52 + seed is built from bits and
    // 2^52 + kDitherSeedCentre taken away.
    static Lanes2 centredSeeds(const uint32_t (*seeds)[2]) {
        const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(seeds[0]));
        const __m128i biased = _mm_unpacklo_epi32(pair, _mm_set1_epi32(0x43300000));
        return Lanes2(
            _mm_sub_pd(_mm_castsi128_pd(biased), _mm_set1_pd(0x1p52 + kDitherSeedCentre)));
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

    static Lanes2 loadStereo(const float* left, const float* right) {
        return Lanes2(_mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right))));
    }
    static Lanes2 loadStereo(const double* left, const double* right) {
        return Lanes2(_mm_loadh_pd(_mm_load_sd(left), right));
    }

    static Lanes2 magnitude(Lanes2 x) {
        return Lanes2(_mm_and_pd(x.v, _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff))));
    }

    static Lanes2 leftOfEach(Lanes2 a, Lanes2 b) {
        return Lanes2(_mm_unpacklo_pd(a.v, b.v));
    }
    static Lanes2 leftThenRight(Lanes2 a, Lanes2 b) {
        return Lanes2(_mm_shuffle_pd(a.v, b.v, 2));
    }
    static Lanes2 fromChannels(double left, double right) {
        return Lanes2(_mm_set_pd(right, left));
    }

    // Both channels' dither seeds, in the low two lanes.
    struct Seeds {
        __m128i v;

        static Seeds load(DitherSeeds seeds) {
            return {
                _mm_set_epi32(0, 0, static_cast<int>(seeds.right), static_cast<int>(seeds.left))};
        }
        DitherSeeds unload() const {
            return {static_cast<uint32_t>(_mm_cvtsi128_si32(v)),
                    static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)))};
        }
        // advanceDitherSeed on both.
        Seeds advanced() const {
            __m128i seeds = _mm_xor_si128(v, _mm_slli_epi32(v, 13));
            seeds = _mm_xor_si128(seeds, _mm_srli_epi32(seeds, 17));
            return {_mm_xor_si128(seeds, _mm_slli_epi32(seeds, 5))};
        }
        void store(uint32_t* pair) const { _mm_storel_epi64(reinterpret_cast<__m128i*>(pair), v); }
    };

    // guardDenormal for both channels of a frame. A seed becomes a double
    // exactly as 2^52 + seed, built from bits, less 2^52.
    static Lanes2 guardDenormals(Lanes2 samples, Seeds seeds) {
        const __m128d size = magnitude(samples).v;
        const __m128d keep = _mm_and_pd(_mm_cmpge_pd(size, _mm_set1_pd(kGuardSmallest)),
                                        _mm_cmple_pd(size, _mm_set1_pd(kGuardLargest)));
        const __m128d seed =
            _mm_sub_pd(_mm_castsi128_pd(_mm_unpacklo_epi32(seeds.v, _mm_set1_epi32(0x43300000))),
                       _mm_set1_pd(0x1p52));
        const __m128d replacement = _mm_mul_pd(seed, _mm_set1_pd(kGuardReplacementScale));
        return Lanes2(_mm_or_pd(_mm_and_pd(keep, samples.v), _mm_andnot_pd(keep, replacement)));
    }
};

// See PlainIndices: four int32 lanes in one register.
struct Sse2Indices {
    __m128i v;

    static Sse2Indices splat(int32_t value) { return {_mm_set1_epi32(value)}; }
    static Sse2Indices load(const int32_t* p) {
        return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
    }
    void store(int32_t* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

    friend Sse2Indices operator+(Sse2Indices a, Sse2Indices b) { return {_mm_add_epi32(a.v, b.v)}; }
    friend Sse2Indices operator-(Sse2Indices a, Sse2Indices b) { return {_mm_sub_epi32(a.v, b.v)}; }
    friend Sse2Indices operator&(Sse2Indices a, Sse2Indices b) { return {_mm_and_si128(a.v, b.v)}; }
    friend Sse2Indices operator|(Sse2Indices a, Sse2Indices b) { return {_mm_or_si128(a.v, b.v)}; }
    friend Sse2Indices operator>(Sse2Indices a, Sse2Indices b) {
        return {_mm_cmpgt_epi32(a.v, b.v)};
    }
    friend Sse2Indices operator<(Sse2Indices a, Sse2Indices b) {
        return {_mm_cmplt_epi32(a.v, b.v)};
    }

    static Sse2Indices select(Sse2Indices where, Sse2Indices yes, Sse2Indices no) {
        return {_mm_or_si128(_mm_and_si128(where.v, yes.v), _mm_andnot_si128(where.v, no.v))};
    }

    unsigned bits() const { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(v))); }

    void storeAddresses(double* base, double** addresses) const {
        const __m128i start = _mm_set1_epi64x(reinterpret_cast<int64_t>(base));
        const __m128i low = _mm_unpacklo_epi32(v, _mm_setzero_si128());
        const __m128i high = _mm_unpackhi_epi32(v, _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(addresses),
                         _mm_add_epi64(start, _mm_slli_epi64(low, 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(addresses + 2),
                         _mm_add_epi64(start, _mm_slli_epi64(high, 3)));
    }
};

// The lane types of the SSE2 kernel, by role (see PortableIsa).
struct Sse2Isa {
    using Wide = Lanes2;
    using Narrow = PlainLanes<1>;
    using Pair = Lanes2;
    using Indices = Sse2Indices;

    // A few cells. The value passes through an empty asm so that the
    // compiler keeps the short loop instead of calling a library copy.
    static void copyCells(const double* from, int count, double* to) {
        for (int i = 0; i < count; ++i) {
            double value = from[i];
            asm("" : "+x"(value));
            to[i] = value;
        }
    }
};

} // namespace
} // namespace quenvale
