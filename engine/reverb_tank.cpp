#include "reverb_tank.h"

#include "reverb_kernel.h"

namespace quenvale {

namespace {

constexpr auto kLeftBounds = flatTankBounds(kLeftTankBounds);
constexpr auto kRightBounds = flatTankBounds(kRightTankBounds);

} // namespace

void ReverbTank::run(const ReverbKernel& kernel, const TankSignals& signals) {
    typename decltype(leftChain)::Batch left;
    typename decltype(rightChain)::Batch right;
    leftChain.open(left, kLeftBounds.data(), signals.ticks);
    rightChain.open(right, kRightBounds.data(), signals.ticks);
    kernel.tank(left.spans, right.spans, feedback, signals);
    leftChain.close(left, kLeftBounds.data(), signals.ticks);
    rightChain.close(right, kRightBounds.data(), signals.ticks);
}

StereoSample ReverbTank::step(double filteredEarlyL, double filteredEarlyR,
                              double regenCoefficient) {
    StereoSample out{};
    run(reverbKernel(SimdVariant::sse2),
        {&filteredEarlyL, &filteredEarlyR, regenCoefficient, &out.left, &out.right, 1});
    return out;
}

} // namespace quenvale
