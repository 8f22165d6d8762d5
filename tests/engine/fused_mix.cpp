// Built for AVX2 and FMA, like the engine's own unit for them: the lane types
// included here are this unit's own and fuse the mixes' doubled differences.
#include "fused_mix.h"

#include "engine/lanes_avx2.h"
#include "engine/lanes_sse2.h"
#include "engine/mix.h"

namespace quenvale::test {

namespace {

template <typename Lanes, size_t N> std::array<Lanes, N> broadcast(const std::array<double, N>& x) {
    std::array<Lanes, N> lanes;
    for (size_t i = 0; i < N; ++i) {
        lanes[i] = Lanes(x[i]);
    }
    return lanes;
}

// Stores the lanes of y as outputs from `first` on; returns the next free one.
template <typename Lanes, size_t N>
int storeLanes(const std::array<Lanes, N>& y, std::array<std::array<double, N>, kFusedLanes>& out,
               int first) {
    double lanes[N][Lanes::kWidth];
    for (size_t i = 0; i < N; ++i) {
        y[i].store(lanes[i]);
    }
    for (int lane = 0; lane < Lanes::kWidth; ++lane) {
        for (size_t i = 0; i < N; ++i) {
            out[first + lane][i] = lanes[i][lane];
        }
    }
    return first + Lanes::kWidth;
}

template <typename Lanes>
int storeMix6(const std::array<double, 6>& x, std::array<std::array<double, 6>, kFusedLanes>& out,
              int first) {
    return storeLanes(mix6<Lanes>(broadcast<Lanes>(x)), out, first);
}

template <typename Lanes>
int storeMix3(const std::array<double, 3>& x, std::array<std::array<double, 3>, kFusedLanes>& out,
              int first) {
    const auto lanes = broadcast<Lanes>(x);
    return storeLanes(mix3<Lanes>(lanes[0], lanes[1], lanes[2]), out, first);
}

} // namespace

std::array<std::array<double, 6>, kFusedLanes> fusedMix6(const std::array<double, 6>& x) {
    std::array<std::array<double, 6>, kFusedLanes> out;
    int next = storeMix6<Lanes4>(x, out, 0);
    next = storeMix6<Lanes2>(x, out, next);
    storeMix6<Lanes1>(x, out, next);
    return out;
}

std::array<std::array<double, 3>, kFusedLanes> fusedMix3(const std::array<double, 3>& x) {
    std::array<std::array<double, 3>, kFusedLanes> out;
    int next = storeMix3<Lanes4>(x, out, 0);
    next = storeMix3<Lanes2>(x, out, next);
    storeMix3<Lanes1>(x, out, next);
    return out;
}

} // namespace quenvale::test
