// Decay analysis on synthetic responses whose decay is known.
#include "tools/analysis/decay_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using quenvale::analysis::analyzeChannel;
using quenvale::analysis::ChannelAnalysis;
using quenvale::analysis::DecayMeasures;

constexpr double kRate = 48000.0;

struct DecayingNoise {
    double t60;
    double seconds;
    double delaySeconds = 0.0;
    // Level of a steady background noise relative to the decay's start, in
    // dB of RMS; none when absent.
    std::optional<double> backgroundDb = std::nullopt;
    unsigned seed = 1;
};

// Gaussian noise whose amplitude falls by 60 dB in t60, after an exact delay.
std::vector<double> render(const DecayingNoise& decaying) {
    const auto frames = static_cast<size_t>(decaying.seconds * kRate);
    const auto delay = static_cast<size_t>(decaying.delaySeconds * kRate);
    std::mt19937 random(decaying.seed);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::vector<double> response(frames);
    const double background =
        decaying.backgroundDb ? std::pow(10.0, *decaying.backgroundDb / 20.0) : 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate - decaying.delaySeconds;
        const double decay = i >= delay ? std::pow(10.0, -3.0 * t / decaying.t60) : 0.0;
        response[i] = noise(random) * decay + noise(random) * background;
    }
    return response;
}

void expectWithin(const std::optional<double>& measured, double expected, double tolerance,
                  const char* what) {
    ASSERT_TRUE(measured.has_value()) << what << " is n/a";
    EXPECT_NEAR(*measured / expected, 1.0, tolerance) << what << " = " << *measured;
}

TEST(DecayAnalysis, DecayingNoiseMeasuresItsT60Broadband) {
    const DecayingNoise cases[] = {
        {.t60 = 1.0, .seconds = 2.5},
        {.t60 = 0.3, .seconds = 1.5, .delaySeconds = 0.05, .seed = 2},
        {.t60 = 2.0, .seconds = 5.0, .backgroundDb = -80.0, .seed = 3},
        // The floor lies 50 dB down: T30 still has 15 dB to spare.
        {.t60 = 1.5, .seconds = 4.0, .backgroundDb = -50.0, .seed = 4},
        {.t60 = 4.0, .seconds = 9.0, .backgroundDb = -70.0, .seed = 5},
        // Long enough for the energy windows to have doubled seven times.
        {.t60 = 60.0, .seconds = 130.0, .backgroundDb = -70.0, .seed = 6},
    };
    for (const DecayingNoise& decaying : cases) {
        SCOPED_TRACE(testing::Message() << "T60 " << decaying.t60 << " background "
                                        << decaying.backgroundDb.value_or(-999.0));
        const DecayMeasures measured = analyzeChannel(render(decaying), kRate).broadband;
        expectWithin(measured.t30, decaying.t60, 0.03, "T30");
        expectWithin(measured.t20, decaying.t60, 0.03, "T20");
        expectWithin(measured.edt, decaying.t60, 0.06, "EDT");
    }
}

// A band holds few degrees of freedom of the noise (the 125 Hz band is 88 Hz
// wide), so one realisation scatters by several percent around the truth; the
// mean over a dozen shows whether the filters and the fit bias it.
TEST(DecayAnalysis, DecayingNoiseMeasuresItsT60InEveryOctaveBand) {
    constexpr unsigned kRealisations = 12;
    for (const double t60 : {1.0, 2.5}) {
        std::vector<double> t30Sum(7, 0.0);
        std::vector<double> t20Sum(7, 0.0);
        for (unsigned seed = 1; seed <= kRealisations; ++seed) {
            const ChannelAnalysis analysis =
                analyzeChannel(render({.t60 = t60, .seconds = 2.5 * t60, .seed = seed}), kRate);
            ASSERT_EQ(analysis.bands.size(), 7u);
            for (size_t b = 0; b < 7; ++b) {
                const auto& measures = analysis.bands[b].measures;
                ASSERT_TRUE(measures && measures->t30 && measures->t20);
                t30Sum[b] += *measures->t30;
                t20Sum[b] += *measures->t20;
            }
        }
        for (size_t b = 0; b < 7; ++b) {
            SCOPED_TRACE(testing::Message()
                         << quenvale::analysis::reportBands()[b].label << ", T60 " << t60);
            expectWithin(t30Sum[b] / kRealisations, t60, 0.04, "mean T30");
            expectWithin(t20Sum[b] / kRealisations, t60, 0.04, "mean T20");
        }
    }
}

TEST(DecayAnalysis, APureDelayGivesItsPreDelayExactly) {
    for (const size_t delay : {0u, 1u, 480u, 12345u}) {
        for (const double amplitude : {1.0, -0.25}) {
            std::vector<double> response(48000, 0.0);
            // A residue far below the impulse, like the denormal guard's.
            for (size_t i = 0; i < response.size(); ++i) {
                response[i] = 1e-12 * static_cast<double>(i % 7);
            }
            response[delay] = amplitude;
            const ChannelAnalysis analysis = analyzeChannel(response, kRate);
            ASSERT_TRUE(analysis.preDelaySeconds.has_value());
            EXPECT_EQ(*analysis.preDelaySeconds, static_cast<double>(delay) / kRate);
            EXPECT_NEAR(analysis.peakDb, 20.0 * std::log10(std::fabs(amplitude)), 1e-12);
            // One sample has no decay to measure.
            EXPECT_FALSE(analysis.broadband.edt.has_value());
        }
    }
}

TEST(DecayAnalysis, AnOnsetAfterASlowRiseIsTheFirstSampleWithin20DbOfThePeak) {
    // A ramp from 0 up to 0.5, then (in the second case) a louder click: the
    // onset moves up the ramp from about sample 1100 to about 1720, though
    // the analysis no longer holds the ramp when the click arrives.
    std::vector<double> response(20000, 0.0);
    for (size_t i = 0; i < 10000; ++i) {
        response[100 + i] = 0.5 * static_cast<double>(i) / 10000.0;
    }
    for (const double click : {0.0, -0.81}) {
        response[15000] = click;
        double peak = 0.0;
        for (const double x : response) {
            peak = std::max(peak, std::fabs(x));
        }
        const double threshold = peak * std::pow(10.0, -20.0 / 20.0);
        const auto onset = std::find_if(response.begin(), response.end(),
                                        [&](double x) { return std::fabs(x) >= threshold; }) -
                           response.begin();
        EXPECT_NEAR(static_cast<double>(onset), click == 0.0 ? 1100.0 : 1720.0, 1.0);
        EXPECT_EQ(*analyzeChannel(response, kRate).preDelaySeconds,
                  static_cast<double>(onset) / kRate);
    }
}

TEST(DecayAnalysis, DcOffsetIsTheMeanOfAllSamples) {
    const std::pair<double, double> cases[] = {{0.0, 0.0}, {0.25, 0.25}, {-0.01, -0.01}};
    for (const auto& [offset, expected] : cases) {
        // Whole periods of a sine around the offset.
        std::vector<double> response(48000);
        for (size_t i = 0; i < response.size(); ++i) {
            response[i] = offset + 0.5 * std::sin(2.0 * std::numbers::pi * 100.0 *
                                                  static_cast<double>(i) / kRate);
        }
        EXPECT_NEAR(analyzeChannel(response, kRate).dcOffset, expected, 1e-12) << offset;
    }
}

TEST(DecayAnalysis, RangesNotReachedAboveTheNoiseAreNotAvailable) {
    // The floor 28 dB down: the decay curve gets below -25 dB but not -35 dB.
    const DecayMeasures noisy =
        analyzeChannel(render({.t60 = 1.0, .seconds = 3.0, .backgroundDb = -28.0}), kRate)
            .broadband;
    EXPECT_FALSE(noisy.t30.has_value());
    EXPECT_FALSE(noisy.t30Fit.has_value());
    expectWithin(noisy.edt, 1.0, 0.1, "EDT");
    EXPECT_NEAR(noisy.noiseFloorDb, -20.0 - 28.0, 1.0); // the noise's RMS is 0.1

    // A response cut off long before it decays.
    const DecayMeasures cut = analyzeChannel(render({.t60 = 3.0, .seconds = 0.2}), kRate).broadband;
    EXPECT_FALSE(cut.t20.has_value());
    EXPECT_FALSE(cut.t30.has_value());
    EXPECT_FALSE(cut.tailLevelDb.has_value());

    const ChannelAnalysis silent = analyzeChannel(std::vector<double>(96000, 0.0), kRate);
    EXPECT_FALSE(silent.preDelaySeconds.has_value());
    EXPECT_FALSE(silent.broadband.edt.has_value());
    EXPECT_FALSE(silent.broadband.tailLevelDb.has_value());
}

TEST(DecayAnalysis, ABurstThatStopsDeadDecaysWithinItsLastMoments) {
    // Steady noise for half a second, then a floor 100 dB down: the energy
    // left falls linearly to nothing at the end of the burst, so the curve
    // reaches -5 dB at 0.34 s and -35 dB within the last millisecond; the
    // lines through that bent curve give about 0.73 s (T30) and 3.2 s (EDT).
    // Were the floor taken for a decay still to come, the curve would level
    // out and neither could be measured.
    std::vector<double> response = render({.t60 = 1e9, .seconds = 0.6});
    for (size_t i = static_cast<size_t>(0.5 * kRate); i < response.size(); ++i) {
        response[i] *= 1e-5;
    }
    const DecayMeasures measured = analyzeChannel(response, kRate).broadband;
    ASSERT_TRUE(measured.t30 && measured.edt);
    EXPECT_NEAR(*measured.t30, 0.73, 0.05);
    EXPECT_NEAR(*measured.edt, 3.2, 0.2);
    EXPECT_NEAR(measured.truncationSeconds, 0.5, 0.011);
}

TEST(DecayAnalysis, TailLevelIsTheRmsLevelFromOneSecondOn) {
    // Steady noise of RMS 0.1 is at -20 dB re full scale wherever it is measured.
    const DecayMeasures steady =
        analyzeChannel(render({.t60 = 1e9, .seconds = 1.2}), kRate).broadband;
    ASSERT_TRUE(steady.tailLevelDb.has_value());
    EXPECT_NEAR(*steady.tailLevelDb, -20.0, 0.2);

    // A decay of 60 dB per second is 60 dB (and a bit over the window) down at 1 s.
    const DecayMeasures decaying =
        analyzeChannel(render({.t60 = 1.0, .seconds = 2.0}), kRate).broadband;
    ASSERT_TRUE(decaying.tailLevelDb.has_value());
    EXPECT_NEAR(*decaying.tailLevelDb, -20.0 - 60.0 - 3.0, 0.6);
}

} // namespace
