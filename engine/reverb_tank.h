#pragma once

#include "delay_line.h"
#include "mix.h"
#include "stereo_sample.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace quenvale {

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

// A chain's 36 bounds, stage by stage.
constexpr std::array<int32_t, 36> flatTankBounds(const TankBounds& bounds) {
    std::array<int32_t, 36> flat{};
    for (int stage = 0; stage < 6; ++stage) {
        for (int line = 0; line < 6; ++line) {
            flat[stage * 6 + line] = bounds[stage][line];
        }
    }
    return flat;
}

// A tank line always gets the same bound, so it needs two cells more.
constexpr std::array<int32_t, 36> tankCapacities(const TankBounds& bounds) {
    std::array<int32_t, 36> capacities = flatTankBounds(bounds);
    for (auto& capacity : capacities) {
        capacity += 2;
    }
    return capacities;
}

using TankStage = std::array<double, 6>;

// What each chain's end hands to the other chain's start at the next tick.
struct TankFeedback {
    TankStage feedbackL{};
    TankStage feedbackR{};
    double feedbackMemoryL = 0.0;
    double feedbackMemoryR = 0.0;
};

// A chain's lines, stage by stage.
using TankSpans = BankSpans;

// The tank's inputs and outputs over a batch of ticks.
struct TankSignals {
    const double* filteredEarlyL;
    const double* filteredEarlyR;
    double regenCoefficient;
    double* tankOutL;
    double* tankOutR;
    int ticks;
};

struct ReverbKernel;

// The reverberant tail: two chains of six stages of six delay lines, mix6
// between the stages. Each chain's end feeds, through one more mix6 and the
// Regen gain, the other chain's start on the next tick: the signal runs in a
// figure eight across the channels. Every pass scales by at most
// 729 x 0.001302083203125 < 1, so the tail always decays.
class ReverbTank {
public:
    // A batch of 1..kMaxBatchTicks ticks through the kernel's batched stage.
    void run(const ReverbKernel& kernel, const TankSignals& signals);

    // One tick, through the baseline kernel: the stage as the tests state and
    // check it, tick by tick.
    StereoSample step(double filteredEarlyL, double filteredEarlyR, double regenCoefficient);

private:
    using LeftChain = DelayLineBank<tankCapacities(kLeftTankBounds), RingEnd::mirror>;
    using RightChain = DelayLineBank<tankCapacities(kRightTankBounds), RingEnd::mirror>;

    LeftChain leftChain;
    RightChain rightChain;
    TankFeedback feedback;
};

// The batched tank. Within a tick the chains only read their lines (every
// read is older than the batch) and write mixes of those reads; the one
// thing carried from tick to tick is the feedback, which comes from the
// previous tick's last-stage reads and, for element 1, a one-pole smoother.
// So the last stages are read first for the whole batch, the feedback runs
// through its smoother tick by tick, and then every stage of every tick is
// mixed side by side.
template <typename Wide, typename Narrow> class BatchedTank {
public:
    static void run(const TankSpans left, const TankSpans right, TankFeedback& state,
                    const TankSignals& signals) {
        BatchedTank tank;
        tank.takeFeedback(state);
        forEachTickGroup<Wide, Narrow>(
            signals.ticks, [&]<typename Lanes, bool>(int t) __attribute__((always_inline)) {
                tank.template chainEnds<Lanes>(left, right, signals, t);
            });
        tank.smooth(state, signals.ticks);
        forEachTickGroup<Wide, Narrow>(
            signals.ticks, [&]<typename Lanes, bool Prefetch>(
                               int t) __attribute__((always_inline)) {
                tank.template chainTicks<Lanes, kLeftTankBounds, Prefetch>(
                    left, tank.intoLeft, signals.filteredEarlyL, signals.regenCoefficient, t);
                tank.template chainTicks<Lanes, kRightTankBounds, Prefetch>(
                    right, tank.intoRight, signals.filteredEarlyR, signals.regenCoefficient, t);
            });
        tank.giveFeedback(state, signals.ticks);
    }

private:
    // intoLeft[k][t]: element k of the feedback the left chain takes at tick
    // t, which the previous tick made (column 0 comes from before the batch).
    double intoLeft[6][kMaxBatchTicks + 1];
    double intoRight[6][kMaxBatchTicks + 1];

    void takeFeedback(const TankFeedback& state) {
        for (int k = 0; k < 6; ++k) {
            intoLeft[k][0] = state.feedbackL[k];
            intoRight[k][0] = state.feedbackR[k];
        }
    }

    void giveFeedback(TankFeedback& state, int ticks) const {
        for (int k = 0; k < 6; ++k) {
            state.feedbackL[k] = intoLeft[k][ticks];
            state.feedbackR[k] = intoRight[k][ticks];
        }
    }

    template <typename Lanes, const TankBounds& Bounds>
    [[gnu::always_inline]] static std::array<Lanes, 6> lastStage(const TankSpans chain, int t) {
        std::array<Lanes, 6> reads;
        for (int k = 0; k < 6; ++k) {
            reads[k] = Lanes::load(chain[30 + k] + t + readOffset(Bounds[5][k]));
        }
        return reads;
    }

    template <typename Lanes>
    [[gnu::always_inline]] static Lanes sum(const std::array<Lanes, 6>& s) {
        return (((((s[0] + s[1]) + s[2]) + s[3]) + s[4]) + s[5]);
    }

    // Tank outputs and raw feedback of ticks t.., from the last stages.
    template <typename Lanes>
    [[gnu::always_inline]] void chainEnds(const TankSpans left, const TankSpans right,
                                          const TankSignals& signals, int t) {
        const auto endL = lastStage<Lanes, kLeftTankBounds>(left, t);
        const auto endR = lastStage<Lanes, kRightTankBounds>(right, t);
        (sum(endL) * Lanes(0.001953125)).store(signals.tankOutL + t);
        (sum(endR) * Lanes(0.001953125)).store(signals.tankOutR + t);
        const auto toLeft = mix6<Lanes>(endR);
        const auto toRight = mix6<Lanes>(endL);
        for (int k = 0; k < 6; ++k) {
            toLeft[k].store(intoLeft[k] + t + 1);
            toRight[k].store(intoRight[k] + t + 1);
        }
    }

    // The smoother on element 1 of each feedback vector, the one recurrence
    // from tick to tick. Its memory enters as its magnitude, which biases the
    // element towards positive values.
    void smooth(TankFeedback& state, int ticks) {
        // Both chains side by side, the memories held in a register.
        StereoPair memory(StereoSample{state.feedbackMemoryL, state.feedbackMemoryR});
        const __m128d magnitudeMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
        for (int t = 1; t <= ticks; ++t) {
            const StereoPair raw(StereoSample{intoLeft[0][t], intoRight[0][t]});
            const StereoPair magnitude(_mm_and_pd(memory.v, magnitudeMask));
            memory = (magnitude + StereoPair(3.0) * raw) * StereoPair(0.25);
            _mm_storel_pd(&intoLeft[0][t], memory.v);
            _mm_storeh_pd(&intoRight[0][t], memory.v);
        }
        const StereoSample last = memory.sample();
        state.feedbackMemoryL = last.left;
        state.feedbackMemoryR = last.right;
    }

    // Every stage of one chain at ticks t... Each line of the first stage
    // gets the same early signal plus one element of the feedback, rotated by
    // one: element 1 feeds line 6.
    template <typename Lanes, const TankBounds& Bounds, bool Prefetch>
    [[gnu::always_inline]] static void
    chainTicks(const TankSpans chain, const double (&into)[6][kMaxBatchTicks + 1],
               const double* filteredEarly, double regenCoefficient, int t) {
        const Lanes early = Lanes::load(filteredEarly + t);
        const Lanes regen(regenCoefficient);
        std::array<Lanes, 6> inputs;
        for (int k = 0; k < 6; ++k) {
            inputs[k] = Lanes::load(into[(k + 1) % 6] + t) * regen + early;
        }
        // Unrolled, so that the lanes of all six lines stay in registers.
#pragma GCC unroll 6
        for (int stage = 0; stage < 6; ++stage) {
            std::array<Lanes, 6> reads;
            for (int k = 0; k < 6; ++k) {
                double* line = chain[stage * 6 + k];
                if (stage < 5) {
                    reads[k] = Lanes::load(line + t + readOffset(Bounds[stage][k]));
                }
                inputs[k].store(line + t);
                prefetchNextBatch<Prefetch>(line, t);
            }
            if (stage < 5) {
                inputs = mix6<Lanes>(reads);
            }
        }
    }
};

} // namespace quenvale
