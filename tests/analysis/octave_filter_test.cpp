// The octave band-pass filters: their design and the filtering itself.
#include "tools/analysis/octave_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace {

using quenvale::analysis::bandFitsSampleRate;
using quenvale::analysis::OctaveBand;
using quenvale::analysis::OctaveBandFilter;
using quenvale::analysis::reportBands;

// Takes an amplitude ratio, not a power ratio, hence the factor 20: a gain of 1/sqrt(2) comes out
// as -3.0103 dB, the half-power figure expected at the band edges. A gain of 0 gives -inf, which
// still passes a "less than -40 dB" check.
double decibels(double gain) {
    return 20.0 * std::log10(gain);
}

// Gain of the filtered steady state of a sine, skipping the filter's settling.
double measuredGain(const OctaveBandFilter& filter, double frequency, double sampleRate) {
    const auto frames = static_cast<size_t>(sampleRate); // one second
    std::vector<double> sine(frames);
    for (size_t i = 0; i < frames; ++i) {
        sine[i] =
            std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / sampleRate);
    }
    const std::vector<double> out = filter.apply(sine);
    double in = 0.0;
    double filtered = 0.0;
    // Both sums run over the same samples, so their count cancels and the root of the energy ratio
    // is the amplitude gain. A phase shift hardly matters, as half a second holds many periods: 62
    // at 125 Hz.
    for (size_t i = frames / 2; i < frames; ++i) {
        in += sine[i] * sine[i];
        filtered += out[i] * out[i];
    }
    return std::sqrt(filtered / in);
}

TEST(OctaveBandFilter, UnityAtTheCentreHalfPowerAtTheEdgesAndSteepOutside) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        for (const OctaveBand& band : reportBands()) {
            SCOPED_TRACE(testing::Message() << band.label << " at " << rate);
            const OctaveBandFilter filter(band, rate);
            EXPECT_NEAR(decibels(filter.magnitudeAt(band.centreHz)), 0.0, 1e-3);
            EXPECT_NEAR(decibels(filter.magnitudeAt(band.lowerEdgeHz())), -3.0103, 0.01);
            EXPECT_NEAR(decibels(filter.magnitudeAt(band.upperEdgeHz())), -3.0103, 0.01);
            EXPECT_LT(decibels(filter.magnitudeAt(band.centreHz / 4.0)), -40.0);
            // Two octaves up can pass Nyquist, where the gain says nothing about the filter: at
            // 44100 Hz a centre of 8000 Hz would be probed at 32000 Hz, above 22050 Hz.
            if (band.centreHz * 4.0 < rate / 2.0) {
                EXPECT_LT(decibels(filter.magnitudeAt(band.centreHz * 4.0)), -40.0);
            }
        }
    }
}

TEST(OctaveBandFilter, FilteringASineGivesTheDesignedGain) {
    const double rate = 48000.0;
    for (const OctaveBand& band : reportBands()) {
        SCOPED_TRACE(band.label);
        const OctaveBandFilter filter(band, rate);
        // A third of the centre lies below the passband. The tolerance is in dB, so the weak
        // output there is held to the same relative accuracy as the centre.
        for (const double frequency : {band.centreHz, band.upperEdgeHz(), band.centreHz / 3.0}) {
            EXPECT_NEAR(decibels(measuredGain(filter, frequency, rate)),
                        decibels(filter.magnitudeAt(frequency)), 0.05)
                << frequency << " Hz";
        }
    }
}

TEST(OctaveBandFilter, ABandMustLieBelowNyquist) {
    const OctaveBand& top = reportBands().back();
    EXPECT_TRUE(bandFitsSampleRate(top, 44100.0));
    // The argument is the sample rate, so the limit here is 11025 Hz.
    EXPECT_FALSE(bandFitsSampleRate(top, 22050.0));
    EXPECT_TRUE(bandFitsSampleRate(reportBands().front(), 22050.0));
}

} // namespace
