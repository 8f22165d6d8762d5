#pragma once

#include "engine/delay_line_bank.h"
#include "engine/early_reflections.h"
#include "engine/filter_clock.h"
#include "engine/kernels/batch.h"
#include "engine/kernels/tick_groups.h"
#include "engine/reverb_tank.h"

#include <array>

namespace quenvale {

// The network over the ticks of a batch, Isa::Wide::kWidth ticks side by
// side: every line of a stage reads a value older than the batch (see
// delay_lengths.h), so the ticks of one stage need not wait for each other.
//
// Isa is the bundle of lane types of the kernel that runs it. Those types
// have internal linkage in each kernel's unit, so this template is
// instantiated afresh, and compiled for that unit's instruction set, in every
// kernel: no kernel can end up running another's copy (see
// tests/engine/check_kernel_objects.cmake).
template <typename Isa> class BatchedNetwork {
public:
    using Wide = typename Isa::Wide;
    using Narrow = typename Isa::Narrow;
    using Pair = typename Isa::Pair;

    // Both channels' early reflections, decimated input in, early out.
    static void earlyReflections(LeftEarlyReflections& left, RightEarlyReflections& right,
                                 const PositionWindow& window, TickBatch& ticks) {
        runEarly(left, window, ticks.decimatedL, ticks.earlyL, ticks.count);
        runEarly(right, window, ticks.decimatedR, ticks.earlyR, ticks.count);
    }

    // The Filter clock, both channels side by side, tick by tick.
    static void filter(FilterClock& clock, const ClockSettings& clockSettings, TickBatch& ticks) {
        // Local copies, which stay in registers across the loop's stores.
        auto running = clock.start<Pair>();
        const ClockSettings settings = clockSettings;
        for (int t = 0; t < ticks.count; ++t) {
            running.step(Pair::loadStereo(ticks.earlyL + t, ticks.earlyR + t), settings)
                .storeFrames(ticks.filteredEarlyL + t, ticks.filteredEarlyR + t);
        }
        clock.stop(running);
    }

    // The tank. Within a tick the chains only read their lines (every read
    // is older than the batch) and write mixes of those reads; the one thing
    // carried from tick to tick is the feedback, which comes from the
    // previous tick's chain ends and, for element 1, a one-pole smoother. So
    // the chain ends are read first for the whole batch, the feedback runs
    // through its smoother tick by tick, and then every stage of every tick
    // is mixed side by side.
    static void tank(ReverbTank& tank, const TankSignals& signals) {
        ReverbTank::LeftChain::Batch leftBatch;
        ReverbTank::RightChain::Batch rightBatch;
        tank.leftChain.open<Isa>(leftBatch, ReverbTank::kLeftBounds, signals.ticks);
        tank.rightChain.open<Isa>(rightBatch, ReverbTank::kRightBounds, signals.ticks);
        runTank(tank.leftChain.spans(leftBatch), tank.rightChain.spans(rightBatch), tank.feedback,
                signals);
        tank.leftChain.close<Isa>(leftBatch, ReverbTank::kLeftBounds, signals.ticks);
        tank.rightChain.close<Isa>(rightBatch, ReverbTank::kRightBounds, signals.ticks);
    }

private:
    // The tank's ticks, given where its lines work. A function of its own:
    // with the batches out of its sight, the compiler keeps the lines'
    // addresses where they are instead of copying them all to the stack.
    [[gnu::noinline]] static void runTank(const BankSpans left, const BankSpans right,
                                          TankFeedback& state, const TankSignals& signals) {
        Feedback feedback;
        feedback.take(state);
        forEachTickGroup<Wide, Narrow>(
            signals.ticks, [&]<typename Lanes, bool>(int t) __attribute__((always_inline)) {
                const TankLines<Lanes, kLeftTankBounds, false> leftLines{left, t};
                const TankLines<Lanes, kRightTankBounds, false> rightLines{right, t};
                const auto endL = ReverbTank::chainEnd<Lanes>(leftLines);
                const auto endR = ReverbTank::chainEnd<Lanes>(rightLines);
                ReverbTank::output(endL).store(signals.tankOutL + t);
                ReverbTank::output(endR).store(signals.tankOutR + t);
                feedback.store(feedback.intoLeft, mix6<Lanes>(endR), t + 1);
                feedback.store(feedback.intoRight, mix6<Lanes>(endL), t + 1);
            });
        feedback.smooth(state, signals.ticks);
        forEachTickGroup<Wide, Narrow>(
            signals.ticks, [&]<typename Lanes, bool Prefetch>(int t)
                               __attribute__((always_inline)) {
                                   const Lanes regen(signals.regenCoefficient);
                                   ReverbTank::runChain<Lanes>(
                                       TankLines<Lanes, kLeftTankBounds, Prefetch>{left, t},
                                       ReverbTank::firstStageInputs(
                                           Feedback::template load<Lanes>(feedback.intoLeft, t),
                                           regen, Lanes::load(signals.filteredEarlyL + t)));
                                   ReverbTank::runChain<Lanes>(
                                       TankLines<Lanes, kRightTankBounds, Prefetch>{right, t},
                                       ReverbTank::firstStageInputs(
                                           Feedback::template load<Lanes>(feedback.intoRight, t),
                                           regen, Lanes::load(signals.filteredEarlyR + t)));
                               });
        feedback.give(state, signals.ticks);
    }

    // An early-reflection line always reads the cell after its write: the
    // bank spills a line whose batch passes its ring's end.
    struct SpilledOffsets {
        static constexpr int readOffset(std::size_t /*line*/) { return 1; }
    };

    template <typename Network>
    static void runEarly(Network& network, const PositionWindow& window, const double* decimated,
                         double* early, int ticks) {
        const auto bounds = Network::bounds(window);
        typename Network::Lines::Batch batch;
        network.lines.template open<Isa>(batch, bounds, ticks);
        const BankSpans spans = network.lines.spans(batch);
        forEachTickGroup<Wide, Narrow>(
            ticks, [&]<typename Lanes, bool Prefetch>(int t) __attribute__((always_inline)) {
                const LinesAtTicks<Lanes, Prefetch, SpilledOffsets> lines{spans, t};
                Network::template tick<Lanes>(lines, Lanes::load(decimated + t)).store(early + t);
            });
        network.lines.template close<Isa>(batch, bounds, ticks);
    }

    // A tank line's read lies where its bound puts it (see readOffset).
    template <const TankBounds& Bounds> struct TankOffsets {
        static constexpr int readOffset(std::size_t line) {
            return quenvale::readOffset(Bounds[line / 6][line % 6]);
        }
    };

    template <typename Lanes, const TankBounds& Bounds, bool Prefetch>
    using TankLines = LinesAtTicks<Lanes, Prefetch, TankOffsets<Bounds>>;

    // The feedback each chain takes over the batch: into[k][t] is element k
    // of what the chain takes at tick t, which the previous tick made
    // (column 0 comes from before the batch).
    struct Feedback {
        double intoLeft[6][kMaxBatchTicks + 1];
        double intoRight[6][kMaxBatchTicks + 1];

        void take(const TankFeedback& state) {
            for (int k = 0; k < 6; ++k) {
                intoLeft[k][0] = state.feedbackL[k];
                intoRight[k][0] = state.feedbackR[k];
            }
        }

        void give(TankFeedback& state, int ticks) const {
            for (int k = 0; k < 6; ++k) {
                state.feedbackL[k] = intoLeft[k][ticks];
                state.feedbackR[k] = intoRight[k][ticks];
            }
        }

        template <typename Lanes>
        [[gnu::always_inline]] static void store(double (&into)[6][kMaxBatchTicks + 1],
                                                 const std::array<Lanes, 6>& values, int t) {
            for (int k = 0; k < 6; ++k) {
                values[k].store(into[k] + t);
            }
        }

        template <typename Lanes>
        [[gnu::always_inline]] static std::array<Lanes, 6>
        load(const double (&into)[6][kMaxBatchTicks + 1], int t) {
            std::array<Lanes, 6> values;
            for (int k = 0; k < 6; ++k) {
                values[k] = Lanes::load(into[k] + t);
            }
            return values;
        }

        // Element 1 through its smoother, tick by tick, both chains side by
        // side.
        void smooth(TankFeedback& state, int ticks) {
            Pair memory = Pair::fromChannels(state.feedbackMemoryL, state.feedbackMemoryR);
            for (int t = 1; t <= ticks; ++t) {
                ReverbTank::smoothFeedback(Pair::fromChannels(intoLeft[0][t], intoRight[0][t]),
                                           memory)
                    .storeFrames(&intoLeft[0][t], &intoRight[0][t]);
            }
            memory.storeFrames(&state.feedbackMemoryL, &state.feedbackMemoryR);
        }
    };
};

} // namespace quenvale
