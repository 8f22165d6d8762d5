#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

namespace quenvale::analysis {

// One octave band on the base-2 series around 1 kHz: the centre is
// 1000 * 2^k Hz and the edges lie half an octave either side. The label is
// the nominal centre that acoustic tools print ("125 Hz", "1 kHz").
struct OctaveBand {
    double centreHz;
    const char* label;

    double lowerEdgeHz() const;
    double upperEdgeHz() const;
};

// The seven bands from 125 Hz to 8 kHz that room-acoustic reports use.
const std::array<OctaveBand, 7>& reportBands();

// A band whose upper edge does not lie below half the sample rate cannot be
// filtered at that rate.
bool bandFitsSampleRate(const OctaveBand& band, double sampleRate);

// A sixth-order Butterworth band-pass (a third-order low-pass prototype taken
// to the band and through the bilinear transform with both edges prewarped),
// run as three biquad sections in transposed direct form II. Unity gain at
// the band centre, -3 dB at the edges.
class OctaveBandFilter {
public:
    OctaveBandFilter(const OctaveBand& band, double sampleRate);

    // Filters the whole signal forward from a rested state.
    std::vector<double> apply(std::span<const double> signal) const;

    // The magnitude of the response at a frequency, for checking the design.
    double magnitudeAt(double frequencyHz) const;

private:
    struct Biquad {
        // Numerator gain * (1 - z^-2): one zero at DC and one at Nyquist.
        double gain;
        double a1;
        double a2;
    };
    std::array<Biquad, 3> sections;
    double sampleRate;
};

} // namespace quenvale::analysis
