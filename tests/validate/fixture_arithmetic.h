#pragma once

// What the validator's fixture plug-ins share: the floating-point
// environment each call computes in, and their stereo gain.

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace quenvale::fixture {

// The arithmetic of one call from the host, in the default floating-point
// environment (every exception masked, no flush-to-zero), with the host's
// environment back afterwards; `skipped` (for the faults that compute in the
// host's environment) leaves the host's environment in place.
class DefaultArithmetic {
public:
    explicit DefaultArithmetic(bool skipped = false) : skipped(skipped) {
        if (!skipped) {
            fegetenv(&host);
            fesetenv(FE_DFL_ENV);
        }
    }
    ~DefaultArithmetic() {
        if (!skipped) {
            fesetenv(&host);
        }
    }
    DefaultArithmetic(const DefaultArithmetic&) = delete;
    DefaultArithmetic& operator=(const DefaultArithmetic&) = delete;

private:
    bool skipped;
    fenv_t host{};
};

// Both channels times `gain`, both inputs of a frame read before either
// output is written (in-place and crossed buffers are safe), and a result
// too small to hear written as 0 rather than as a subnormal.
template <typename Sample>
void scaleStereo(const Sample* const* in, Sample* const* out, uint32_t frames, double gain) {
    for (uint32_t frame = 0; frame < frames; ++frame) {
        const double left = in[0][frame] * gain;
        const double right = in[1][frame] * gain;
        out[0][frame] = static_cast<Sample>(std::fabs(left) < 1e-30 ? 0.0 : left);
        out[1][frame] = static_cast<Sample>(std::fabs(right) < 1e-30 ? 0.0 : right);
    }
}

} // namespace quenvale::fixture
