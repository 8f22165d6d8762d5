#pragma once

#include "engine/block_values.h"
#include "engine/dither_seeds.h"
#include "engine/reverb_parameters.h"
#include "reference/derez_clock.h"
#include "reference/early_reflections.h"
#include "reference/filter_clock.h"
#include "reference/output_stage.h"
#include "reference/reverb_tank.h"

#include <cstdint>

// The plain, literal build of the reverb, kept as the engine was first
// written: each stage a small class stepped once per tick or frame, every
// formula in the order that fixes its rounding. It documents the arithmetic
// and is the yardstick the fast engine in engine/ is held against bit for bit
// (tests) and timed against (benchmarks). Keep it literal; speed goes into
// engine/. The stage bodies here are its own, written independently of the
// engine's batched forms; the facts both rest on (the delay and tank tables,
// the gains, the knob laws, the input guard, the seeds and the
// floating-point mode) come from the engine, and the reference renders in
// tests/data/golden check those.
namespace quenvale::reference {

// The whole reverb: all state inline (about 1.2 MB, nearly all delay lines),
// set once at construction and never reset, so a block boundary, a parameter
// change or a host suspend never cuts the tail. Both precisions run the same
// state; a host may alternate between them from block to block.
class ReverbEngine {
public:
    explicit ReverbEngine(DitherSeeds seeds);
    ReverbEngine(const ReverbEngine&) = delete;
    ReverbEngine& operator=(const ReverbEngine&) = delete;

    // Audio thread. Reads both inputs of a frame before writing either output,
    // so in-place and crossed buffers are safe. A frame count of 0 or less
    // processes nothing. The output of the float path is dithered.
    void process(const float* const* inputs, float* const* outputs, int32_t frames,
                 const ReverbParameters& parameters, float sampleRate);
    void process(const double* const* inputs, double* const* outputs, int32_t frames,
                 const ReverbParameters& parameters, float sampleRate);

    DitherSeeds ditherSeeds() const { return seeds; }

private:
    template <typename Sample>
    void run(const Sample* const* inputs, Sample* const* outputs, int32_t frames,
             const ReverbParameters& parameters, float sampleRate);

    // The wet signal of one frame; runs the network when the Derez clock ticks.
    StereoSample processFrame(double inputL, double inputR, const BlockValues& block);

    LeftEarlyReflections earlyLeft;
    RightEarlyReflections earlyRight;
    ReverbTank tank;
    DerezClock derez;
    FilterClock filter;
    DitherSeeds seeds;
    UsableSampleRate usableSampleRate;
};

} // namespace quenvale::reference
