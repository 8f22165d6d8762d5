/*
 * Tracks a stereo response in two ways at once: per frame, the last one loud relative to the peak,
 * and per window, a run of nearly constant levels. Either staying put for settleFrames ends the
 * response, and the kept length is derived from where it began.
 */
#include "decay_watch.h"

#include <algorithm>
#include <cmath>

namespace quenvale::analysis {

DecayWatch::DecayWatch(double sampleRate, int64_t settle)
    : settleFrames(settle),
      windowFrames(std::max<int64_t>(1, std::llround(kLevelWindowSeconds * sampleRate))) {}

void DecayWatch::take(double left, double right) {
    const double magnitude = std::fmax(std::fabs(left), std::fabs(right));
    // A new peak's own frame passes the raised threshold, so loudLength moves here and earlier
    // frames need no second look.
    if (magnitude > peak) {
        peak = magnitude;
        loudThreshold = peak * std::pow(10.0, kDecayedBelowPeakDb / 20.0);
    }
    ++frames;
    if (magnitude >= loudThreshold) {
        loudLength = frames;
    }
    windowEnergy += 0.5 * (left * left + right * right);
    if (++windowFill == windowFrames) {
        closeWindow();
    }
}

void DecayWatch::closeWindow() {
    const double level = 10.0 * std::log10(windowEnergy / static_cast<double>(windowFill));
    windowEnergy = 0.0;
    windowFill = 0;
    loudestWindowDb = std::max(loudestWindowDb, level);
    // The spread covers the whole run, so a slow fall breaks it: -60, -62, -64 dB spans 4 dB and
    // restarts at -64.
    const bool fitsRun =
        runOpen && std::max(runHighDb, level) - std::min(runLowDb, level) <= kSteadySpreadDb;
    if (fitsRun) {
        runLowDb = std::min(runLowDb, level);
        runHighDb = std::max(runHighDb, level);
        return;
    }
    // Exact silence has no level and starts no run.
    runOpen = std::isfinite(level);
    runStart = frames - windowFrames;
    runLowDb = level;
    runHighDb = level;
}

bool DecayWatch::floorLongEnough() const {
    return runOpen && frames - runStart >= settleFrames &&
           runHighDb <= loudestWindowDb + kFloorBelowLoudestDb;
}

int64_t DecayWatch::keptLength() const {
    if (!finished()) {
        return frames;
    }
    const int64_t decay = decayLength();
    // Solves floor / (decay + floor) = share: 900 decay frames keep about 100 more.
    const auto floor = static_cast<int64_t>(
        std::ceil(static_cast<double>(decay) * kKeptFloorShare / (1.0 - kKeptFloorShare)));
    return std::min(frames, decay + floor);
}

// Meaningful only once finished; otherwise it returns runStart regardless.
int64_t DecayWatch::decayLength() const {
    if (quietLongEnough() && floorLongEnough()) {
        return std::min(loudLength, runStart);
    }
    return quietLongEnough() ? loudLength : runStart;
}

} // namespace quenvale::analysis
