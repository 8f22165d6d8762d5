#include "reference/reverb_tank.h"

#include "reference/mix.h"

#include <cmath>

namespace quenvale::reference {

template <typename Chain>
ReverbTank::Stage ReverbTank::runChain(Chain& chain, const TankBounds& bounds, Stage inputs) {
    Stage outputs{};
    for (int stage = 0; stage < 6; ++stage) {
        for (int line = 0; line < 6; ++line) {
            outputs[line] = chain.step(stage * 6 + line, inputs[line], bounds[stage][line]);
        }
        if (stage < 5) {
            inputs = mix6(outputs);
        }
    }
    return outputs;
}

// Every line of a chain's first stage gets the same early signal plus one
// element of the other chain's feedback, rotated by one: element 1 feeds line 6.
ReverbTank::Stage ReverbTank::firstStageInputs(const Stage& feedback, double regenCoefficient,
                                               double filteredEarly) {
    Stage inputs{};
    for (int line = 0; line < 6; ++line) {
        inputs[line] = feedback[(line + 1) % 6] * regenCoefficient + filteredEarly;
    }
    return inputs;
}

// A one-pole smoother on the first feedback element. The memory enters as
// its magnitude, which biases the element towards positive values.
double ReverbTank::smoothFeedback(double raw, double& memory) {
    const double smoothed = (std::fabs(memory) + 3.0 * raw) * 0.25;
    memory = smoothed;
    return smoothed;
}

StereoSample ReverbTank::step(double filteredEarlyL, double filteredEarlyR,
                              double regenCoefficient) {
    const Stage endL = runChain(leftChain, kLeftTankBounds,
                                firstStageInputs(feedbackL, regenCoefficient, filteredEarlyL));
    const Stage endR = runChain(rightChain, kRightTankBounds,
                                firstStageInputs(feedbackR, regenCoefficient, filteredEarlyR));
    feedbackL = mix6(endR);
    feedbackR = mix6(endL);
    feedbackL[0] = smoothFeedback(feedbackL[0], feedbackMemoryL);
    feedbackR[0] = smoothFeedback(feedbackR[0], feedbackMemoryR);
    const auto sum = [](const Stage& s) {
        return (((((s[0] + s[1]) + s[2]) + s[3]) + s[4]) + s[5]);
    };
    return {sum(endL) * kTankOutputGain, sum(endR) * kTankOutputGain};
}

} // namespace quenvale::reference
