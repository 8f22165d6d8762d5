#pragma once

#include <array>
#include <cstddef>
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

    struct Biquad {
        // Numerator gain * (1 - z^-2): one zero at DC and one at Nyquist.
        double gain;
        double a1;
        double a2;
    };
    static constexpr std::size_t kSections = 3;
    const std::array<Biquad, kSections>& biquads() const { return sections; }

private:
    std::array<Biquad, kSections> sections;
    double sampleRate;
};

// Several band filters run side by side, one frame at a time, each on its
// own input: the same arithmetic as OctaveBandFilter::apply, laid out so
// that the independent filters overlap instead of waiting on one another.
class OctaveFilterBank {
public:
    static constexpr std::size_t kMaxFilters = 16;

    // Adds a filter at rest; answers its lane.
    std::size_t add(const OctaveBandFilter& filter);
    std::size_t size() const { return count; }

    // One frame: in[lane] in, out[lane] out, for all kMaxFilters lanes (a
    // lane without a filter gives 0). The loops have a fixed length so that
    // they unroll and vectorise across the lanes.
    void step(const double* in, double* out) {
        double x[kMaxFilters];
        for (std::size_t lane = 0; lane < kMaxFilters; ++lane) {
            x[lane] = in[lane];
        }
        for (Lanes& section : sections) {
            for (std::size_t lane = 0; lane < kMaxFilters; ++lane) {
                const double scaled = x[lane] * section.gain[lane];
                const double y = scaled + section.state1[lane];
                section.state1[lane] = section.state2[lane] - section.a1[lane] * y;
                section.state2[lane] = -scaled - section.a2[lane] * y;
                x[lane] = y;
            }
        }
        for (std::size_t lane = 0; lane < kMaxFilters; ++lane) {
            out[lane] = x[lane];
        }
    }

private:
    struct Lanes {
        std::array<double, kMaxFilters> gain{}, a1{}, a2{}, state1{}, state2{};
    };
    std::array<Lanes, OctaveBandFilter::kSections> sections{};
    std::size_t count = 0;
};

} // namespace quenvale::analysis
