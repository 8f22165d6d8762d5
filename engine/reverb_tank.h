#pragma once

#include "engine/delay_line_bank.h"
#include "engine/mix.h"
#include "engine/network_gains.h"
#include "engine/tank_delays.h"

#include <array>
#include <cstdint>

namespace quenvale {

using TankStage = std::array<double, 6>;

// What each chain's end hands to the other chain's start at the next tick.
struct TankFeedback {
    TankStage feedbackL{};
    TankStage feedbackR{};
    double feedbackMemoryL = 0.0;
    double feedbackMemoryR = 0.0;
};

// The tank's inputs and outputs over a batch of ticks.
struct TankSignals {
    const double* filteredEarlyL;
    const double* filteredEarlyR;
    double regenCoefficient;
    double* tankOutL;
    double* tankOutR;
    int ticks;
};

// The reverberant tail: two chains of six stages of six delay lines, mix6
// between the stages. Each chain's end feeds, through one more mix6 and the
// Regen gain, the other chain's start on the next tick: the signal runs in a
// figure eight across the channels (see network_gains.h for why it always
// decays).
//
// The steps of one tick, in the order the audio takes them. T is a double or
// a lane type of the batched stages, which runs several ticks side by side;
// `lines` are a chain's lines at those ticks (see LinesAtTicks).
class ReverbTank {
public:
    // Every line of a chain's first stage gets the same early signal plus
    // one element of the other chain's feedback, rotated by one: element 1
    // feeds line 6.
    template <typename T>
    [[gnu::always_inline]] static std::array<T, 6>
    firstStageInputs(const std::array<T, 6>& feedback, T regenCoefficient, T filteredEarly) {
        std::array<T, 6> inputs;
        for (int line = 0; line < 6; ++line) {
            inputs[line] = feedback[(line + 1) % 6] * regenCoefficient + filteredEarly;
        }
        return inputs;
    }

    // The chain, stage by stage: each stage's lines take the mix6 of what
    // the previous stage's lines gave back. The last stage's lines only
    // take their inputs here; what they give back is the chain's end.
    template <typename T, typename Lines>
    [[gnu::always_inline]] static void runChain(const Lines& lines, std::array<T, 6> inputs) {
        // Unrolled, so that the lanes of all six lines stay in registers.
#pragma GCC unroll 6
        for (int stage = 0; stage < 6; ++stage) {
            std::array<T, 6> outputs;
            for (int line = 0; line < 6; ++line) {
                if (stage < 5) {
                    outputs[line] = lines.step(stage * 6 + line, inputs[line]);
                } else {
                    lines.write(stage * 6 + line, inputs[line]);
                }
            }
            if (stage < 5) {
                inputs = mix6<T>(outputs);
            }
        }
    }

    // What the last stage's lines give back at the tick.
    template <typename T, typename Lines>
    [[gnu::always_inline]] static std::array<T, 6> chainEnd(const Lines& lines) {
        std::array<T, 6> end;
        for (int line = 0; line < 6; ++line) {
            end[line] = lines.read(30 + line);
        }
        return end;
    }

    // The tank's output of one chain: its end, summed and scaled.
    template <typename T> [[gnu::always_inline]] static T output(const std::array<T, 6>& end) {
        return (((((end[0] + end[1]) + end[2]) + end[3]) + end[4]) + end[5]) * T(kTankOutputGain);
    }

    // A one-pole smoother on the first feedback element, the one recurrence
    // from tick to tick. Its memory enters as its magnitude, which biases
    // the element towards positive values.
    template <typename T> [[gnu::always_inline]] static T smoothFeedback(T raw, T& memory) {
        memory = (T::magnitude(memory) + T(3.0) * raw) * T(0.25);
        return memory;
    }

    using LeftChain = DelayLineBank<tankCapacities(kLeftTankBounds), RingEnd::mirror>;
    using RightChain = DelayLineBank<tankCapacities(kRightTankBounds), RingEnd::mirror>;

    static constexpr LeftChain::Bounds kLeftBounds =
        LeftChain::padBounds(flatTankBounds(kLeftTankBounds));
    static constexpr RightChain::Bounds kRightBounds =
        RightChain::padBounds(flatTankBounds(kRightTankBounds));

    LeftChain leftChain;
    RightChain rightChain;
    TankFeedback feedback;
};

} // namespace quenvale
