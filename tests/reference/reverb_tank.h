#pragma once

#include "delay_line.h"
#include "stereo_sample.h"

#include <array>
#include <cstdint>

namespace quenvale::reference {

using TankBounds = std::array<std::array<int32_t, 6>, 6>;

// The left chain's delays, stage by stage (row) and line by line (column).
// Together they use every entry of the delay table once.
inline constexpr TankBounds kLeftTankBounds = {{
    {1498, 82, 631, 762, 1241, 79},
    {821, 1315, 2261, 2029, 108, 2712},
    {305, 671, 13, 913, 1999, 600},
    {826, 3376, 969, 2639, 915, 1173},
    {1345, 4370, 4367, 2549, 227, 696},
    {1332, 1503, 627, 322, 451, 2706},
}};

// The right chain takes the columns of the left grid as its stages, last
// column first, so the two chains place the same lengths differently.
inline constexpr TankBounds kRightTankBounds = [] {
    TankBounds right{};
    for (int stage = 0; stage < 6; ++stage) {
        for (int line = 0; line < 6; ++line) {
            right[stage][line] = kLeftTankBounds[line][5 - stage];
        }
    }
    return right;
}();

// A tank line always gets the same bound, so it needs two cells more.
constexpr std::array<int32_t, 36> tankCapacities(const TankBounds& bounds) {
    std::array<int32_t, 36> capacities{};
    for (int stage = 0; stage < 6; ++stage) {
        for (int line = 0; line < 6; ++line) {
            capacities[stage * 6 + line] = bounds[stage][line] + 2;
        }
    }
    return capacities;
}

// The reverberant tail: two chains of six stages of six delay lines, mix6
// between the stages. Each chain's end feeds, through one more mix6 and the
// Regen gain, the other chain's start on the next tick: the signal runs in a
// figure eight across the channels. Every pass scales by at most
// 729 x 0.001302083203125 < 1, so the tail always decays.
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
