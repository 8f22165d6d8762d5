// The description every format reads: what hosts save of it must never
// change, the state blob's bytes, and the texts shown and typed.

#include "product/display_text.h"
#include "product/parameters.h"
#include "product/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace quenvale::product;

// Hosts store these in sessions and automation (VST 2.4 and LV2 since the
// first release, VST3 and CLAP since theirs): a change breaks saved work.
TEST(ProductDescription, NamesSymbolsAndOptionsAreTheReleasedOnes) {
    struct Released {
        const char* name;
        const char* vst2Name;
        const char* symbol;
        const char* option;
    };
    // The expected texts are written out here, not taken from the description, so a rename there
    // fails. Row order counts too: row 4 is compared with kParameters[4], and the spelling
    // "Positin" must stay as it is.
    const Released released[] = {
        {"Regen", "Regen", "regen", "--regen"},
        {"Derez", "Derez", "derez", "--derez"},
        {"Filter", "Filter", "filter", "--filter"},
        {"Early Reflections", "EarlyRF", "early_rf", "--early-rf"},
        {"Position", "Positin", "position", "--position"},
        {"Dry/Wet", "Dry/Wet", "dry_wet", "--mix"},
    };
    // This stops the test on a mismatch, because the loop below indexes `released` up to
    // kParameterCount and would read past its end.
    ASSERT_EQ(std::size(released), kParameterCount);
    for (size_t index = 0; index < kParameterCount; ++index) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(kParameters[index].name, released[index].name);
        EXPECT_STREQ(kParameters[index].vst2Name, released[index].vst2Name);
        EXPECT_STREQ(kParameters[index].symbol, released[index].symbol);
        EXPECT_STREQ(kParameters[index].renderOption, released[index].option);
        EXPECT_EQ(kParameters[index].defaultValue, 0.5f);
        EXPECT_EQ(indexOfRenderOption(released[index].option), index);
    }
    // A longer word that merely begins with a known option, here "--mix", must not match it.
    EXPECT_EQ(indexOfRenderOption("--mixx"), std::nullopt);
}

TEST(StateBlob, IsTheValuesAsLittleEndianFloatsInIndexOrder) {
    // The -2.0f shows that saving does not limit: its bytes 00 00 00 C0 are expected unchanged.
    // Limiting happens on load.
    const StateBlob blob = saveState({0.5f, 1.0f, 0.0f, 0.25f, -2.0f, 0.75f});
    // Four bytes per value, lowest first: 0.25f is 0x3E800000 and so becomes 00 00 80 3E.
    const std::vector<unsigned char> expected = {
        0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x40, 0x3F,
    };
    EXPECT_EQ(std::vector<unsigned char>(blob.begin(), blob.end()), expected);
}

TEST(StateBlob, LoadsLimitedAndIgnoresTrailingBytesButNotShortOnes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const StateBlob saved = saveState({-1.0f, 2.0f, 0.3f, nan, 1e-45f, 0.7f});
    std::vector<unsigned char> longer(saved.begin(), saved.end());
    // Eight bytes of 0xFF follow the 24 real ones; a loader that took them into account would not
    // return the values below.
    longer.resize(32, 0xFF);
    const auto loaded = loadState(longer.data(), longer.size());
    ASSERT_TRUE(loaded);
    // Out-of-range values go to the nearer end and NaN becomes 0, while the denormal 1e-45f must
    // survive and not be flushed to zero.
    EXPECT_EQ(*loaded, (ParameterValues{0.0f, 1.0f, 0.3f, 0.0f, 1e-45f, 0.7f}));
    EXPECT_FALSE(loadState(saved.data(), kFirstStateSize - 1));
    EXPECT_FALSE(loadState(nullptr, 0));
}

TEST(DisplayText, IsTheVst2TextOfEveryFormat) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.5f, "0.500000"}, {0.0f, "0.000000"}, {1.0f, "1.000000"},
        {0.7f, "0.699999"}, {0.3f, "0.300000"}, {1e-45f, "0.000000"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(displayText(kRegen, c.value).data(), c.text) << c.value;
    }
}

TEST(DisplayText, ParsesNumbersLimitedToTheRangeAndRefusesTheRest) {
    // A text reads as the smallest float at or above it, so a shown text stays stable. The float
    // nearest to 0.699999 lies just below it and would be shown, truncated, as 0.699998.
    const struct {
        const char* text;
        std::optional<float> value;
    } cases[] = {
        {"0.7", std::nextafter(0.7f, 1.0f)}, // 0.7f lies below 0.7
        {" 0.25\t", 0.25f},
        {"0.699999", std::nextafter(0.699999f, 1.0f)},
        {"1e300", 1.0f},
        {"1", 1.0f},
        {"1.5", 1.0f},
        {"-3", 0.0f},
        {"5e-1", 0.5f},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"abc", std::nullopt},
        {"0.5x", std::nullopt},
        {"0,5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDisplayText(c.text), c.value) << '"' << c.text << '"';
    }
}

} // namespace
