#pragma once

#include "engine/network_gains.h"
#include "engine/stereo_sample.h"
#include "engine/tank_delays.h"
#include "reference/delay_line.h"

#include <array>
#include <cstdint>

namespace quenvale::reference {

// The reverberant tail: two chains of six stages of six delay lines, mix6
// between the stages. Each chain's end feeds, through one more mix6 and the
// Regen gain, the other chain's start on the next tick: the signal runs in a
// figure eight across the channels.
class ReverbTank {
public:
    StereoSample step(double filteredEarlyL, double filteredEarlyR, double regenCoefficient);

private:
    using Stage = std::array<double, 6>;

    template <typename Chain>
    static Stage runChain(Chain& chain, const TankBounds& bounds, Stage inputs);

    static Stage firstStageInputs(const Stage& feedback, double regenCoefficient,
                                  double filteredEarly);

    static double smoothFeedback(double raw, double& memory);

    DelayLineBank<tankCapacities(kLeftTankBounds)> leftChain;
    DelayLineBank<tankCapacities(kRightTankBounds)> rightChain;
    Stage feedbackL{};
    Stage feedbackR{};
    double feedbackMemoryL = 0.0;
    double feedbackMemoryR = 0.0;
};

} // namespace quenvale::reference
