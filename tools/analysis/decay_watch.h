#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace quenvale::analysis {

// A response counts as decayed once it has fallen this far below its own
// peak (an impulse response wants its decay, not its distance from full
// scale: the reverb's wet peak lies some 45 to 65 dB below the impulse) ...
inline constexpr double kDecayedBelowPeakDb = -90.0;
// ... or once it has settled on a steady floor at least this far below its
// loudest stretch: the plug-in's denormal guard feeds silence as a tiny
// positive value, which the reverb returns as a constant offset, around
// -130 dBFS at the default settings, that a quiet response never falls 90 dB
// below.
inline constexpr double kFloorBelowLoudestDb = -40.0;
// A floor is steady while its 100 ms levels stay within this spread.
inline constexpr double kSteadySpreadDb = 3.0;
inline constexpr double kLevelWindowSeconds = 0.1;
// What is kept ends with a stretch of what came after the decay, this share
// of the whole: the floor that a decay analysis reads from the last tenth of
// a response (a response cut right after a sudden end would leave it none).
inline constexpr double kKeptFloorShare = 0.1;

// Follows a stereo response frame by frame as it is rendered and tells when
// it has decayed, in either sense above, for `settleFrames` frames (the
// slowest settings pause for seconds between echoes, so a short lull proves
// nothing), and how much of it to keep.
class DecayWatch {
public:
    DecayWatch(double sampleRate, int64_t settleFrames);

    void take(double left, double right);

    bool finished() const { return quietLongEnough() || floorLongEnough(); }

    // The frames to keep: up to the last one above 90 dB below the peak, or
    // up to where the floor began, whichever has held long enough (the
    // earlier if both), and the floor after it; everything taken while
    // neither has.
    int64_t keptLength() const;

private:
    bool quietLongEnough() const { return frames - loudLength >= settleFrames; }
    bool floorLongEnough() const;
    int64_t decayLength() const;
    void closeWindow();

    int64_t settleFrames;
    int64_t windowFrames;

    double peak = 0.0;
    double loudThreshold = std::numeric_limits<double>::infinity();
    int64_t frames = 0;
    int64_t loudLength = 0;

    double windowEnergy = 0.0;
    int64_t windowFill = 0;
    double loudestWindowDb = -std::numeric_limits<double>::infinity();
    // The current run of windows within kSteadySpreadDb of one another.
    int64_t runStart = 0; // frame where the run began
    double runLowDb = 0.0;
    double runHighDb = 0.0;
    bool runOpen = false;
};

} // namespace quenvale::analysis
