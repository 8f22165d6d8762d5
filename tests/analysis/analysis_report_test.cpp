// The printed and the JSON analysis of a stereo response.
#include "tools/analysis/analysis_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <vector>

namespace {

using quenvale::analysis::analyzeChannels;
using quenvale::analysis::AnalyzedChannel;
using quenvale::analysis::ChannelSignal;
using quenvale::analysis::formatAnalysisJson;
using quenvale::analysis::formatAnalysisText;
using quenvale::analysis::ResponseDescription;

// Left: decaying noise (T60 1 s) after 10 ms; right: silence. At 22050 Hz the
// 8 kHz band does not fit below Nyquist.
struct StereoFixture {
    static constexpr double kRate = 22050.0;
    std::vector<double> left, right;
    std::vector<AnalyzedChannel> analyzed;

    // The right channel takes its length from the left, so left must stay declared first. Two
    // seconds make 44100 samples.
    StereoFixture() : left(static_cast<size_t>(2.0 * kRate)), right(left.size(), 0.0) {
        std::mt19937 random(5);
        std::normal_distribution<double> noise(0.0, 0.1);
        for (size_t i = 0; i < left.size(); ++i) {
            // Time runs from the onset, negative before it. The factor 10^(-3t) is 1 at the onset,
            // -30 dB after half a second and -60 dB after one.
            const double t = static_cast<double>(i) / kRate - 0.01;
            left[i] = t < 0.0 ? 0.0 : noise(random) * std::pow(10.0, -3.0 * t);
        }
        // 220.5 truncates to sample 220, the last one the loop left silent. At nine standard
        // deviations of the noise, 0.9 also sets the peak.
        left[static_cast<size_t>(0.01 * kRate)] = 0.9; // an exact onset
        const ChannelSignal channels[] = {{"left", left}, {"right", right}};
        analyzed = analyzeChannels(channels, kRate);
    }
};

TEST(AnalysisReport, JsonCarriesEveryMeasureWithNullForWhatCannotBeMeasured) {
    const StereoFixture fixture;
    const ResponseDescription description{
        "Quenvale impulse response \"test\"", {{"Regen", 0.5}, {"Dry/Wet", 1.0}}, "22050 Hz"};
    // Parsing throws on malformed JSON, so the quotes in the title also test the escaping.
    const auto json =
        nlohmann::json::parse(formatAnalysisJson(description, fixture.kRate, fixture.analyzed));

    EXPECT_EQ(json["title"], "Quenvale impulse response \"test\"");
    EXPECT_EQ(json["sampleRate"], 22050);
    EXPECT_EQ(json["settings"]["Dry/Wet"], 1.0);
    // An ASSERT, because indexing a const json value past its end is not checked; the lines below
    // must not run with fewer channels.
    ASSERT_EQ(json["channels"].size(), 2u);

    const auto& left = json["channels"][0];
    EXPECT_EQ(left["name"], "left");
    EXPECT_NEAR(left["preDelaySeconds"].get<double>(), 220.0 / fixture.kRate, 1e-6);
    // Compared with the analysed value and not a literal, since the sequence
    // std::normal_distribution yields differs between standard libraries.
    EXPECT_NEAR(left["broadband"]["t30"].get<double>(), *fixture.analyzed[0].analysis.broadband.t30,
                1e-5);
    // In octaves from 125 Hz, index 3 is 1 kHz and index 6 is 8 kHz, whose upper edge of about
    // 11314 Hz passes the 11025 Hz limit.
    ASSERT_EQ(left["bands"].size(), 7u);
    EXPECT_EQ(left["bands"][0]["label"], "125 Hz");
    EXPECT_EQ(left["bands"][0]["centreHz"], 125);
    EXPECT_TRUE(left["bands"][3]["measures"]["t30"].is_number());
    EXPECT_TRUE(left["bands"][6]["measures"].is_null()); // 8 kHz above Nyquist

    const auto& right = json["channels"][1];
    EXPECT_TRUE(right["preDelaySeconds"].is_null());
    EXPECT_TRUE(right["broadband"]["t30"].is_null());
    EXPECT_TRUE(right["broadband"]["noiseFloorDb"].is_null());
}

TEST(AnalysisReport, TextShowsATablePerChannelWithNaWhereNothingCanBeMeasured) {
    const StereoFixture fixture;
    const std::string text = formatAnalysisText(fixture.analyzed);
    // 20 log10(0.9) is -0.92, shown as -0.9, and 220 / 22050 s is 9.98 ms. The offset depends on
    // the noise, so the match stops before it.
    EXPECT_NE(text.find("left: peak -0.9 dB FS, pre-delay 9.98 ms, DC offset "), std::string::npos)
        << text;
    char t30[16];
    std::snprintf(t30, sizeof t30, "%.3f", *fixture.analyzed[0].analysis.broadband.t30);
    EXPECT_NE(text.find("  broadband "), std::string::npos);
    EXPECT_NE(text.find(t30), std::string::npos) << text;
    // Matches the padding too, so a change of column width must be made here as well.
    EXPECT_NE(text.find("  8 kHz           n/a      n/a      n/a          n/a\n"),
              std::string::npos)
        << text;
    // Silence has no level in decibels and no onset, but its mean is a true 0 and prints as a
    // number.
    EXPECT_NE(text.find("right: peak n/a dB FS, pre-delay n/a ms, DC offset 0\n"),
              std::string::npos)
        << text;
}

} // namespace
