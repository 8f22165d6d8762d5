#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quenvale::analysis {

// A response counts as decayed once it has fallen this far below its own
// peak (an impulse response wants its decay, not its distance from full
// scale: the reverb's wet peak lies some 45 to 65 dB below the impulse) ...
inline constexpr double kDecayedBelowPeakDb = -90.0;
// ... or below this absolute level, 15 dB above the residue that the
// plug-in's denormal guard and dither leave in silence (about -145 dBFS),
// which a decay 90 dB below a quiet peak would never reach.
inline constexpr double kDecayedFloorDb = -130.0;

// Follows a stereo response frame by frame as it is rendered and keeps the
// length up to its last frame that is not yet decayed, judged against the
// peak seen so far. The peak comes within the first second; a frame before
// it judged against a lower, earlier threshold never matters, since the
// peak itself is loud.
class DecayWatch {
public:
    void take(double left, double right) {
        const double magnitude = std::fmax(std::fabs(left), std::fabs(right));
        if (magnitude > peak) {
            peak = magnitude;
            threshold = std::fmax(peak * std::pow(10.0, kDecayedBelowPeakDb / 20.0),
                                  std::pow(10.0, kDecayedFloorDb / 20.0));
        }
        ++frames;
        if (magnitude >= threshold) {
            loudLength = frames;
        }
    }

    // The frames up to and with the last one above the decayed level.
    int64_t audibleLength() const { return loudLength; }
    // Frames taken since then.
    int64_t quietFrames() const { return frames - loudLength; }

private:
    double peak = 0.0;
    double threshold = std::numeric_limits<double>::infinity();
    int64_t frames = 0;
    int64_t loudLength = 0;
};

} // namespace quenvale::analysis
