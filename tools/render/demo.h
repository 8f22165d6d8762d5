#pragma once

// The built-in example for --demo: a few plucked notes and a drum hit,
// synthesised here so that the demo needs no file at all.

#include "stereo_stream.h"

#include <cstddef>
#include <vector>

namespace quenvale::render {

inline constexpr int kDemoSampleRate = 48000;
inline constexpr double kDemoGapSeconds = 1.0;

struct StereoBuffer {
    std::vector<float> left;
    std::vector<float> right;
};

// The dry example at `sampleRate`, the same on every call.
StereoBuffer synthesiseDemo(int sampleRate);

// Plays a buffer as a source.
class BufferSource final : public StereoSource {
public:
    explicit BufferSource(const StereoBuffer& buffer) : buffer(buffer) {}
    int32_t read(float* left, float* right, int32_t frames) override;
    int32_t read(double* left, double* right, int32_t frames) override;
    int64_t length() const override { return static_cast<int64_t>(buffer.left.size()); }

private:
    template <typename Sample> int32_t copyOut(Sample* left, Sample* right, int32_t frames);

    const StereoBuffer& buffer;
    size_t position = 0;
};

} // namespace quenvale::render
