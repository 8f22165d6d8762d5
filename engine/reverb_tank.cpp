/*
 * Runs the tank's two chains over a batch: each is opened onto a local batch, the kernel works on
 * the spans of both together with the shared feedback, and each is then closed with the bounds and
 * tick count it was opened with.
 */
#include "reverb_tank.h"

#include "reverb_kernel.h"

namespace quenvale {

namespace {

template <typename Chain> constexpr typename Chain::Bounds chainBounds(const TankBounds& bounds) {
    return Chain::padBounds(flatTankBounds(bounds));
}

} // namespace

void ReverbTank::run(const ReverbKernel& kernel, const TankSignals& signals) {
    static constexpr auto kLeftBounds = chainBounds<LeftChain>(kLeftTankBounds);
    static constexpr auto kRightBounds = chainBounds<RightChain>(kRightTankBounds);
    LeftChain::Batch left;
    RightChain::Batch right;
    leftChain.open(left, kLeftBounds, signals.ticks);
    rightChain.open(right, kRightBounds, signals.ticks);
    kernel.tank(leftChain.spans(left), rightChain.spans(right), feedback, signals);
    leftChain.close(left, kLeftBounds, signals.ticks);
    rightChain.close(right, kRightBounds, signals.ticks);
}

StereoSample ReverbTank::step(double filteredEarlyL, double filteredEarlyR,
                              double regenCoefficient) {
    StereoSample out{};
    // A single tick is a batch of length 1, so the arguments and the members of out serve as
    // one-element arrays.
    run(reverbKernel(SimdVariant::sse2),
        {&filteredEarlyL, &filteredEarlyR, regenCoefficient, &out.left, &out.right, 1});
    return out;
}

} // namespace quenvale
