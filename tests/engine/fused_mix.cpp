// Built for AVX2 and FMA, like the engine's own unit for them: the lane types
// included here are this unit's own and fuse the mixes' doubled differences.
#include "fused_mix.h"

#include "engine/kernels/lanes_avx2.h"
#include "engine/mix.h"

#include <type_traits>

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

// `mix` of x through every lane type, every lane fed x: the outputs of each
// lane in turn.
template <size_t N, typename Mix>
std::array<std::array<double, N>, kFusedLanes> throughEveryLane(const std::array<double, N>& x,
                                                                Mix mix) {
    std::array<std::array<double, N>, kFusedLanes> out;
    int next = 0;
    [&]<typename... Lanes>(std::type_identity<Lanes>...) {
        ((next = storeLanes(mix(broadcast<Lanes>(x)), out, next)), ...);
    }(std::type_identity<Lanes4>{}, std::type_identity<Lanes2>{},
      std::type_identity<PlainLanes<1>>{});
    return out;
}

} // namespace

std::array<std::array<double, 6>, kFusedLanes> fusedMix6(const std::array<double, 6>& x) {
    return throughEveryLane(
        x, []<typename Lanes>(const std::array<Lanes, 6>& v) { return mix6<Lanes>(v); });
}

std::array<std::array<double, 3>, kFusedLanes> fusedMix3(const std::array<double, 3>& x) {
    return throughEveryLane(x, []<typename Lanes>(const std::array<Lanes, 3>& v) {
        return mix3<Lanes>(v[0], v[1], v[2]);
    });
}

} // namespace quenvale::test
