#pragma once

#include "octave_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quenvale::analysis {

// A response's onset is its first sample whose magnitude comes within this
// many dB of its peak magnitude (the start of an impulse response as room
// acoustic measurements define it). For the reverb's wet response this is
// the arrival of the first reflection that matters; the denormal guard's
// and the dither's residue lie some 140 dB below a unit impulse and never
// reach it.
inline constexpr double kOnsetThresholdDb = -20.0;

// The tail level is the RMS level over this window, starting this long after
// the start of the response (the impulse itself for an impulse response).
inline constexpr double kTailLevelStartSeconds = 1.0;
inline constexpr double kTailLevelWindowSeconds = 0.1;

// The energy of a signal in consecutive windows of equal length (the last
// one may be shorter), the form in which a long response is kept: its
// energy decay can be integrated from it without keeping the samples.
struct WindowedEnergy {
    std::vector<double> energy; // sum of squares per window
    int64_t windowFrames = 1;
    int64_t frames = 0; // the signal's length

    int64_t windowStart(std::size_t window) const {
        return static_cast<int64_t>(window) * windowFrames;
    }
    int64_t framesIn(std::size_t window) const {
        return std::min(windowFrames, frames - windowStart(window));
    }
};

// The backward-integrated (Schroeder) energy decay of one response, in dB
// relative to its total energy, at the start of each window. The
// integration stops where the decay meets the noise floor (`truncation`)
// and adds the energy that the decay would still have had beyond it, so the
// floor neither bends the curve up nor cuts it off; from the truncation on
// the curve is undefined (NaN).
struct EnergyDecay {
    std::vector<double> levelDb;
    int64_t windowFrames = 1;
    std::size_t onset = 0;      // the window holding the onset
    std::size_t truncation = 0; // the first window past the integration
    // Mean-square level of the noise in dB re full scale; -inf when the
    // response ends in exact silence.
    double noiseFloorDb = 0.0;
};

// A least-squares line through the decay curve over one level range.
struct DecayFit {
    double slopeDbPerSecond = 0.0;
    double interceptDb = 0.0; // the line's level at time 0
    double startSeconds = 0.0;
    double endSeconds = 0.0;

    double levelAt(double seconds) const { return interceptDb + slopeDbPerSecond * seconds; }
    // The time the line takes to fall by 60 dB.
    double reverberationSeconds() const { return -60.0 / slopeDbPerSecond; }
};

// Decay times in seconds, extrapolated to 60 dB; absent ("n/a") when the
// decay curve does not reach the end of the range above the noise floor.
struct DecayMeasures {
    std::optional<double> edt;
    std::optional<double> t20;
    std::optional<double> t30;
    std::optional<DecayFit> t30Fit;
    std::optional<double> tailLevelDb; // dB re full scale, RMS
    double noiseFloorDb = 0.0;
    double truncationSeconds = 0.0;
};

struct BandMeasures {
    OctaveBand band;
    std::optional<DecayMeasures> measures; // absent when the band lies above Nyquist
};

struct ChannelAnalysis {
    std::optional<double> preDelaySeconds; // absent for a silent channel
    double peakDb = 0.0;                   // dB re full scale
    double dcOffset = 0.0;                 // the mean of all samples
    DecayMeasures broadband;
    std::vector<BandMeasures> bands;
    // For a render of a file: the broadband decay of what follows the
    // input, from its own onset (the reverb's release once the input ends),
    // which a long render measured whole does not show.
    std::optional<DecayMeasures> afterInput;
};

EnergyDecay computeEnergyDecay(const WindowedEnergy& energy, double sampleRate, int64_t onsetFrame);

// Fits the part of the curve from the onset on whose level lies between
// startDb and endDb (both <= 0, start above end). Absent when the curve
// does not fall to endDb before its truncation.
std::optional<DecayFit> fitDecayRange(const EnergyDecay& decay, double sampleRate, double startDb,
                                      double endDb);

// The decay times from the energy, and the tail level (the response's RMS
// over the tail level window, when it lasts that long, as measured by the
// caller from the samples).
DecayMeasures measureDecay(const EnergyDecay& decay, double sampleRate,
                           std::optional<double> tailLevelDb);

// The whole analysis of one response held in memory (see ResponseStream
// for one that is not).
ChannelAnalysis analyzeChannel(std::span<const double> response, double sampleRate);

} // namespace quenvale::analysis
