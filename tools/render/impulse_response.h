#pragma once

// The input of an impulse response: the one frame of a unit impulse file
// (1.0 on both channels), and, when the length is left open, the silence
// after it for as long as the response goes on.

#include "stereo_stream.h"
#include "tools/analysis/decay_watch.h"

#include <cstdint>

namespace quenvale::render {

// An open-ended impulse response ends at the latest this long after the impulse.
inline constexpr double kLongestImpulseResponseSeconds = 120.0;

class ImpulseSource final : public StereoSource {
public:
    // Just the impulse: a render with a fixed tail.
    ImpulseSource() = default;
    // The impulse, then silence until the output's decay watch has
    // finished, or until `longest` frames in all.
    ImpulseSource(const analysis::DecayWatch& output, int64_t longest)
        : output(&output), longest(longest) {}

    int32_t read(float* left, float* right, int32_t frames) override;
    int32_t read(double* left, double* right, int32_t frames) override;
    int64_t length() const override { return output ? 0 : 1; }

    // True when an open-ended response was cut off at its longest.
    bool cutOff() const;

private:
    template <typename Sample> int32_t next(Sample* left, Sample* right, int32_t frames);

    const analysis::DecayWatch* output = nullptr;
    int64_t longest = 1;
    int64_t given = 0;
};

} // namespace quenvale::render
