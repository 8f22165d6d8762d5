#pragma once

// What the render loop reads from and writes to: two planar channels in
// either precision. Files are interleaved; the implementations convert.

#include <cstdint>

namespace quenvale::render {

class StereoSource {
public:
    virtual ~StereoSource() = default;
    // Fills up to `frames` frames of both channels; fewer (0 at the end) when
    // the source runs out. Throws RenderError on a read failure.
    virtual int32_t read(float* left, float* right, int32_t frames) = 0;
    virtual int32_t read(double* left, double* right, int32_t frames) = 0;
    // The length in frames, or 0 when it is not known in advance.
    virtual int64_t length() const = 0;
};

class StereoSink {
public:
    virtual ~StereoSink() = default;
    // Throws RenderError when the frames cannot all be written.
    virtual void write(const float* left, const float* right, int32_t frames) = 0;
    virtual void write(const double* left, const double* right, int32_t frames) = 0;
};

} // namespace quenvale::render
