#pragma once

// Lane types in plain C++, for every processor: N doubles that go through the
// very same IEEE operations side by side, one lane per tick or per channel,
// written as loops that the compiler may turn into whatever vector
// instructions the target has. The portable kernel is built from them alone;
// the x86 kernels take PlainLanes<1> for the single ticks at the end of a
// batch. All lane types of the family share these member names (see
// lanes_sse2.h and lanes_avx2.h for the same operations in intrinsics).
//
// The types live in an unnamed namespace on purpose: each translation unit
// that includes this header gets types of its own, so every stage template
// instantiated with them is private to that unit and compiled for its
// instruction set only. Code built for a wider set in one unit can then never
// be picked by the linker for another.

#include "engine/bit_cast.h"
#include "engine/dither_seeds.h"
#include "engine/input_guard.h"
#include "engine/output_stage.h"

#include <cmath>
#include <cstdint>

namespace quenvale {
namespace {

template <int N> struct PlainLanes {
    static constexpr int kWidth = N;
    double v[N];

    PlainLanes() = default;
    [[gnu::always_inline]] explicit PlainLanes(double value) {
        for (int i = 0; i < N; ++i) {
            v[i] = value;
        }
    }

    [[gnu::always_inline]] static PlainLanes load(const double* p) {
        PlainLanes lanes;
        for (int i = 0; i < N; ++i) {
            lanes.v[i] = p[i];
        }
        return lanes;
    }
    [[gnu::always_inline]] void store(double* p) const {
        for (int i = 0; i < N; ++i) {
            p[i] = v[i];
        }
    }

    template <typename Op>
    [[gnu::always_inline]] static PlainLanes each(PlainLanes a, PlainLanes b, Op op) {
        PlainLanes lanes;
        for (int i = 0; i < N; ++i) {
            lanes.v[i] = op(a.v[i], b.v[i]);
        }
        return lanes;
    }

    [[gnu::always_inline]] friend PlainLanes operator+(PlainLanes a, PlainLanes b) {
        return each(a, b, [](double x, double y) { return x + y; });
    }
    [[gnu::always_inline]] friend PlainLanes operator-(PlainLanes a, PlainLanes b) {
        return each(a, b, [](double x, double y) { return x - y; });
    }
    [[gnu::always_inline]] friend PlainLanes operator*(PlainLanes a, PlainLanes b) {
        return each(a, b, [](double x, double y) { return x * y; });
    }

    // 2 x - s and x - 2 s (the mixes' terms). Doubling is exact, so a fused
    // operation, where the unit is built for one, rounds once, exactly as the
    // plain difference of the doubled value does.
    [[gnu::always_inline]] static PlainLanes twiceMinus(PlainLanes x, PlainLanes s) {
#ifdef __FMA__
        return each(x, s, [](double a, double b) { return __builtin_fma(a, 2.0, -b); });
#else
        return each(x, s, [](double a, double b) { return a * 2.0 - b; });
#endif
    }
    [[gnu::always_inline]] static PlainLanes minusTwice(PlainLanes x, PlainLanes s) {
#ifdef __FMA__
        return each(x, s, [](double a, double b) { return __builtin_fma(b, -2.0, a); });
#else
        return each(x, s, [](double a, double b) { return a - 2.0 * b; });
#endif
    }

    // Stereo frames, {left, right} per frame: N / 2 of them.
    static constexpr int kFrames = N / 2;

    [[gnu::always_inline]] static PlainLanes loadFrames(const double (*frames)[2]) {
        return load(frames[0]);
    }

    // One value per frame, for both channels.
    [[gnu::always_inline]] static PlainLanes loadPositions(const double* positions) {
        PlainLanes lanes;
        for (int i = 0; i < N; ++i) {
            lanes.v[i] = positions[i / 2];
        }
        return lanes;
    }

    // The stereo values of the frames before these: `previous` holds the
    // frames before the group, `current` the group itself.
    [[gnu::always_inline]] static PlainLanes precedingFrames(PlainLanes previous,
                                                             PlainLanes current) {
        PlainLanes lanes;
        for (int i = 0; i < N; ++i) {
            lanes.v[i] = i < 2 ? previous.v[N - 2 + i] : current.v[i - 2];
        }
        return lanes;
    }

    // The history pair of each frame, picked by the frame's index.
    [[gnu::always_inline]] static PlainLanes gatherFrames(const double (*pairs)[2],
                                                          const int32_t* index) {
        PlainLanes lanes;
        for (int i = 0; i < N; ++i) {
            lanes.v[i] = pairs[index[i / 2]][i % 2];
        }
        return lanes;
    }

    // 2^62 times 2^e, e being the binary exponent (as frexp gives it) of each
    // lane rounded to a float: the size of the dither. The widened float's
    // exponent field alone is 2^(e-1), so no frexp and no pow are needed;
    // zero, infinity and NaN take e = 0 as frexp does (no finite noise can
    // change the latter two anyway).
    [[gnu::always_inline]] static PlainLanes ditherScale(PlainLanes mix) {
        PlainLanes lanes;
        for (int i = 0; i < N; ++i) {
            const double widened = static_cast<float>(mix.v[i]);
            const double half = bitCast<double>(bitCast<uint64_t>(widened) & 0x7ff0000000000000u);
            const double scale = half * 0x1p63;
            lanes.v[i] = (scale == 0.0 || scale == HUGE_VAL) ? 0x1p62 : scale;
        }
        return lanes;
    }

    // seed - kDitherSeedCentre, exactly, for the {left, right} seeds of each
    // frame.
    [[gnu::always_inline]] static PlainLanes centredSeeds(const uint32_t (*seeds)[2]) {
        PlainLanes lanes;
        for (int i = 0; i < N; ++i) {
            const uint32_t* frame = seeds[i / 2];
            lanes.v[i] = static_cast<double>(frame[i % 2]) - kDitherSeedCentre;
        }
        return lanes;
    }

    [[gnu::always_inline]] void storeFrames(float* left, float* right) const {
        for (int f = 0; f < N / 2; ++f) {
            left[f] = static_cast<float>(v[2 * f]);
            right[f] = static_cast<float>(v[2 * f + 1]);
        }
    }
    [[gnu::always_inline]] void storeFrames(double* left, double* right) const {
        for (int f = 0; f < N / 2; ++f) {
            left[f] = v[2 * f];
            right[f] = v[2 * f + 1];
        }
    }

    // The rest serves one stereo pair, {left, right} (N = 2).

    // Both input samples of a frame, widened to double.
    template <typename Sample>
    [[gnu::always_inline]] static PlainLanes loadStereo(const Sample* left, const Sample* right) {
        static_assert(N == 2);
        PlainLanes pair;
        pair.v[0] = static_cast<double>(*left);
        pair.v[1] = static_cast<double>(*right);
        return pair;
    }

    [[gnu::always_inline]] static PlainLanes magnitude(PlainLanes x) {
        for (int i = 0; i < N; ++i) {
            x.v[i] = std::fabs(x.v[i]);
        }
        return x;
    }

    // {a.left, b.left} and {a.left, b.right}.
    [[gnu::always_inline]] static PlainLanes leftOfEach(PlainLanes a, PlainLanes b) {
        return fromChannels(a.v[0], b.v[0]);
    }
    [[gnu::always_inline]] static PlainLanes leftThenRight(PlainLanes a, PlainLanes b) {
        return fromChannels(a.v[0], b.v[1]);
    }
    [[gnu::always_inline]] static PlainLanes fromChannels(double left, double right) {
        static_assert(N == 2);
        PlainLanes pair;
        pair.v[0] = left;
        pair.v[1] = right;
        return pair;
    }

    // Both channels' dither seeds side by side.
    struct Seeds {
        uint32_t v[2];

        [[gnu::always_inline]] static Seeds load(DitherSeeds seeds) {
            return {{seeds.left, seeds.right}};
        }
        [[gnu::always_inline]] DitherSeeds unload() const { return {v[0], v[1]}; }
        [[gnu::always_inline]] Seeds advanced() const {
            return {{advanceDitherSeed(v[0]), advanceDitherSeed(v[1])}};
        }
        [[gnu::always_inline]] void store(uint32_t* pair) const {
            pair[0] = v[0];
            pair[1] = v[1];
        }
    };

    // guardDenormal for both channels of a frame.
    [[gnu::always_inline]] static PlainLanes guardDenormals(PlainLanes samples, Seeds seeds) {
        return fromChannels(guardDenormal(samples.v[0], seeds.v[0]),
                            guardDenormal(samples.v[1], seeds.v[1]));
    }
};

// Four delay-line indices (or bounds, or counts) side by side, for opening a
// bank's batch four lines at a time. A comparison gives all ones in a lane
// where it holds.
struct PlainIndices {
    int32_t v[4];

    [[gnu::always_inline]] static PlainIndices splat(int32_t value) {
        return {{value, value, value, value}};
    }
    [[gnu::always_inline]] static PlainIndices load(const int32_t* p) {
        return {{p[0], p[1], p[2], p[3]}};
    }
    [[gnu::always_inline]] void store(int32_t* p) const {
        for (int i = 0; i < 4; ++i) {
            p[i] = v[i];
        }
    }

    template <typename Op>
    [[gnu::always_inline]] static PlainIndices each(PlainIndices a, PlainIndices b, Op op) {
        PlainIndices lanes;
        for (int i = 0; i < 4; ++i) {
            lanes.v[i] = op(a.v[i], b.v[i]);
        }
        return lanes;
    }

    [[gnu::always_inline]] friend PlainIndices operator+(PlainIndices a, PlainIndices b) {
        return each(a, b, [](int32_t x, int32_t y) { return x + y; });
    }
    [[gnu::always_inline]] friend PlainIndices operator-(PlainIndices a, PlainIndices b) {
        return each(a, b, [](int32_t x, int32_t y) { return x - y; });
    }
    [[gnu::always_inline]] friend PlainIndices operator&(PlainIndices a, PlainIndices b) {
        return each(a, b, [](int32_t x, int32_t y) { return x & y; });
    }
    [[gnu::always_inline]] friend PlainIndices operator|(PlainIndices a, PlainIndices b) {
        return each(a, b, [](int32_t x, int32_t y) { return x | y; });
    }
    [[gnu::always_inline]] friend PlainIndices operator>(PlainIndices a, PlainIndices b) {
        return each(a, b, [](int32_t x, int32_t y) { return x > y ? int32_t{-1} : 0; });
    }
    [[gnu::always_inline]] friend PlainIndices operator<(PlainIndices a, PlainIndices b) {
        return b > a;
    }

    // yes where `where` holds, otherwise no.
    [[gnu::always_inline]] static PlainIndices select(PlainIndices where, PlainIndices yes,
                                                      PlainIndices no) {
        PlainIndices lanes;
        for (int i = 0; i < 4; ++i) {
            lanes.v[i] = where.v[i] != 0 ? yes.v[i] : no.v[i];
        }
        return lanes;
    }

    // Bit i set where lane i of a comparison holds.
    [[gnu::always_inline]] unsigned bits() const {
        unsigned mask = 0;
        for (int i = 0; i < 4; ++i) {
            mask |= (v[i] != 0 ? 1u : 0u) << i;
        }
        return mask;
    }

    // base + offset for each lane, stored as four pointers.
    [[gnu::always_inline]] void storeAddresses(double* base, double** addresses) const {
        for (int i = 0; i < 4; ++i) {
            addresses[i] = base + v[i];
        }
    }
};

// The lane types of the portable kernel, by role: Wide for groups of ticks
// (and of frames in the output stage), Narrow for single ticks, Pair for one
// stereo frame, Indices for opening a bank's batch.
struct PortableIsa {
    using Wide = PlainLanes<2>;
    using Narrow = PlainLanes<1>;
    using Pair = PlainLanes<2>;
    using Indices = PlainIndices;

    // A few cells, copied by a loop that the compiler keeps as it is rather
    // than calling a library copy for so short a run.
    [[gnu::always_inline]] static void copyCells(const double* from, int count, double* to) {
        for (int i = 0; i < count; ++i) {
            to[i] = from[i];
            asm volatile("" ::: "memory");
        }
    }
};

} // namespace
} // namespace quenvale
