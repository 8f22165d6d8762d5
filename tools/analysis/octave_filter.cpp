#include "octave_filter.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace quenvale::analysis {

namespace {

using Complex = std::complex<double>;

constexpr int kPrototypeOrder = 3;

// Analog frequency that the bilinear transform maps onto the given digital one.
double prewarp(double frequencyHz, double sampleRate) {
    return 2.0 * sampleRate * std::tan(std::numbers::pi * frequencyHz / sampleRate);
}

// Poles of the normalised Butterworth low-pass on the left half of the unit circle.
std::array<Complex, kPrototypeOrder> prototypePoles() {
    std::array<Complex, kPrototypeOrder> poles{};
    for (int k = 1; k <= kPrototypeOrder; ++k) {
        const double angle = std::numbers::pi * static_cast<double>(2 * k + kPrototypeOrder - 1) /
                             (2.0 * kPrototypeOrder);
        poles[static_cast<size_t>(k - 1)] = std::polar(1.0, angle);
    }
    return poles;
}

// The band-pass pole in the upper half plane that a prototype pole p becomes
// under s -> (s^2 + w0^2) / (B s), i.e. a root of s^2 - p B s + w0^2 = 0.
Complex upperBandPole(Complex p, double bandwidth, double centre, bool firstRoot) {
    const Complex pb = p * bandwidth;
    const Complex root = std::sqrt(pb * pb - 4.0 * centre * centre);
    return firstRoot ? (pb + root) / 2.0 : (pb - root) / 2.0;
}

Complex bilinear(Complex s, double sampleRate) {
    return (2.0 * sampleRate + s) / (2.0 * sampleRate - s);
}

} // namespace

double OctaveBand::lowerEdgeHz() const {
    return centreHz / std::numbers::sqrt2;
}

double OctaveBand::upperEdgeHz() const {
    return centreHz * std::numbers::sqrt2;
}

const std::array<OctaveBand, 7>& reportBands() {
    static const std::array<OctaveBand, 7> bands{{{1000.0 / 8.0, "125 Hz"},
                                                  {1000.0 / 4.0, "250 Hz"},
                                                  {1000.0 / 2.0, "500 Hz"},
                                                  {1000.0, "1 kHz"},
                                                  {2000.0, "2 kHz"},
                                                  {4000.0, "4 kHz"},
                                                  {8000.0, "8 kHz"}}};
    return bands;
}

bool bandFitsSampleRate(const OctaveBand& band, double sampleRate) {
    return band.upperEdgeHz() < 0.5 * sampleRate;
}

OctaveBandFilter::OctaveBandFilter(const OctaveBand& band, double rate) : sampleRate(rate) {
    const double lower = prewarp(band.lowerEdgeHz(), rate);
    const double upper = prewarp(band.upperEdgeHz(), rate);
    const double bandwidth = upper - lower;
    const double centre = std::sqrt(lower * upper);

    // Each prototype pole gives two band-pass poles. The complex pair of the
    // prototype yields two upper-half-plane poles from its upper member; the
    // real pole yields one conjugate pair. Each upper pole with its conjugate
    // is one section.
    const auto prototype = prototypePoles();
    std::array<Complex, 3> upperPoles{};
    size_t count = 0;
    for (const Complex p : prototype) {
        for (const bool firstRoot : {true, false}) {
            const Complex s = upperBandPole(p, bandwidth, centre, firstRoot);
            if (s.imag() > 0.0 && count < upperPoles.size()) {
                upperPoles[count++] = s;
            }
        }
    }

    const double centreDigital = 2.0 * std::atan(centre / (2.0 * rate));
    const Complex zInverse = std::polar(1.0, -centreDigital);
    for (size_t i = 0; i < sections.size(); ++i) {
        const Complex z = bilinear(upperPoles[i], rate);
        Biquad& section = sections[i];
        section.a1 = -2.0 * z.real();
        section.a2 = std::norm(z);
        // Unity gain at the centre for every section keeps the cascade's
        // intermediate levels near the signal's and the whole at unity there.
        const Complex numerator = 1.0 - zInverse * zInverse;
        const Complex denominator = 1.0 + section.a1 * zInverse + section.a2 * zInverse * zInverse;
        section.gain = 1.0 / std::abs(numerator / denominator);
    }
}

std::vector<double> OctaveBandFilter::apply(std::span<const double> signal) const {
    std::vector<double> out(signal.begin(), signal.end());
    for (const Biquad& section : sections) {
        double state1 = 0.0;
        double state2 = 0.0;
        for (double& sample : out) {
            const double x = sample * section.gain;
            const double y = x + state1;
            state1 = state2 - section.a1 * y;
            state2 = -x - section.a2 * y;
            sample = y;
        }
    }
    return out;
}

std::size_t OctaveFilterBank::add(const OctaveBandFilter& filter) {
    const std::size_t lane = count++;
    for (std::size_t s = 0; s < OctaveBandFilter::kSections; ++s) {
        const OctaveBandFilter::Biquad& biquad = filter.biquads()[s];
        sections[s].gain[lane] = biquad.gain;
        sections[s].a1[lane] = biquad.a1;
        sections[s].a2[lane] = biquad.a2;
    }
    return lane;
}

double OctaveBandFilter::magnitudeAt(double frequencyHz) const {
    const Complex zInverse = std::polar(1.0, -2.0 * std::numbers::pi * frequencyHz / sampleRate);
    Complex response = 1.0;
    for (const Biquad& section : sections) {
        const Complex numerator = section.gain * (1.0 - zInverse * zInverse);
        const Complex denominator = 1.0 + section.a1 * zInverse + section.a2 * zInverse * zInverse;
        response *= numerator / denominator;
    }
    return std::abs(response);
}

} // namespace quenvale::analysis
