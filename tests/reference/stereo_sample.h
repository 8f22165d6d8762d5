#pragma once

namespace quenvale::reference {

// A left/right pair of engine signals.
struct StereoSample {
    double left;
    double right;
};

} // namespace quenvale::reference
