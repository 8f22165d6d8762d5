#include "product/decimals_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iomanip>
#include <limits>
#include <string>

namespace {

constexpr size_t kDisplayLength = 8;
constexpr char kUntouched = '#';

struct DisplayCase {
    float value;
    const char* text;
};

// Writes into a buffer wider than the limit so a write past the limit and
// its terminator shows up as a changed byte.
std::string display(float value, size_t maxLength = kDisplayLength) {
    std::array<char, 32> buffer;
    buffer.fill(kUntouched);
    quenvale::product::decimalsText(value, buffer.data(), maxLength);
    for (size_t i = maxLength + 1; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], kUntouched) << "byte " << i << " written for " << value;
    }
    return buffer.data();
}

void PrintTo(const DisplayCase& display, std::ostream* out) {
    *out << std::setprecision(9) << display.value;
}

class DisplayText : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayText, TruncatesTheExactValueToEightCharacters) {
    EXPECT_EQ(display(GetParam().value), GetParam().text);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(Values, DisplayText,
                         testing::Values(
                             // The range hosts send: always one digit, the point and six decimals.
                             DisplayCase{0.5f, "0.500000"}, DisplayCase{0.0f, "0.000000"},
                             DisplayCase{1.0f, "1.000000"}, DisplayCase{0.25f, "0.250000"},
                             DisplayCase{0.3f, "0.300000"}, // nearest float lies just above 0.3
                             DisplayCase{0.7f, "0.699999"}, // nearest float lies just below 0.7
                             DisplayCase{0.9999999f,
                                         "0.999999"}, // truncated, never rounded up to 1
                             DisplayCase{0.1234567f, "0.123456"}, DisplayCase{1e-7f, "0.000000"},
                             DisplayCase{1e-45f, "0.000000"}, // the smallest denormal
                             DisplayCase{-0.0f, "0.000000"},
                             // Outside 0..1: every integer digit, decimals up to eight characters.
                             DisplayCase{1.5f, "1.500000"}, DisplayCase{12.5f, "12.50000"},
                             DisplayCase{-0.5f, "-0.50000"}, DisplayCase{-1e-30f, "-0.00000"},
                             DisplayCase{-12.25f, "-12.2500"}, DisplayCase{1234567.0f, "1234567."},
                             DisplayCase{-123456.0f, "-123456."},
                             // No room for the point: too wide to show as a number.
                             DisplayCase{12345678.0f, "Huge"}, DisplayCase{-1234567.0f, "-Huge"},
                             DisplayCase{3e38f, "Huge"}, DisplayCase{kInfinity, "Huge"},
                             DisplayCase{-kInfinity, "-Huge"},
                             DisplayCase{std::numeric_limits<float>::quiet_NaN(), "NaN"}));

TEST(DisplayTextLength, FollowsTheLimitItIsGiven) {
    EXPECT_EQ(display(0.7f, 4), "0.69");
    EXPECT_EQ(display(0.5f, 2), "0.");
    EXPECT_EQ(display(5.0f, 1), "H");
    EXPECT_EQ(display(0.5f, 0), "");
    // Longer limits stop at nine decimals, the last ones that are exact.
    EXPECT_EQ(display(0.7f, 20), "0.699999988");
}

} // namespace
