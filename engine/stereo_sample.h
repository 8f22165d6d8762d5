#pragma once

namespace quenvale {

// A left/right pair of engine signals.
struct StereoSample {
    double left;
    double right;
};

} // namespace quenvale
