// The display-text reader works in integer arithmetic so that every target
// reads a text to the same float. Here it is held against what the native
// C++ library's from_chars makes of the same texts (a correctly rounded
// double, then the smallest float at or above it), above all at the points
// where that double rounding decides: a float plus half a double's last
// place.

#include "product/decimal_number.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace {

using quenvale::product::readUnitFloatAtOrAbove;

std::optional<float> throughFromChars(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    const double limited = std::clamp(value, 0.0, 1.0);
    float result = static_cast<float>(limited);
    if (static_cast<double>(result) < limited) {
        result = std::nextafter(result, 1.0f);
    }
    return result;
}

// The two readings as text, bits included (a negative zero is not a zero).
std::string shown(std::optional<float> value) {
    if (!value) {
        return "nothing";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%a (bits %08x)", static_cast<double>(*value),
                  std::bit_cast<uint32_t>(*value));
    return text;
}

void expectReadAsFromChars(const std::string& text) {
    EXPECT_EQ(shown(readUnitFloatAtOrAbove(text)), shown(throughFromChars(text)))
        << '"' << text.substr(0, 120) << '"';
}

// The exact decimal of a double, with 1100 decimals: enough for every double
// below 2, whose last binary place is at most 2^-1074.
std::string exactDecimal(double value) {
    std::string text(1200, '\0');
    text.resize(static_cast<size_t>(std::snprintf(text.data(), text.size(), "%.1100f", value)));
    return text;
}

// The sum of two non-negative exact decimals written with the same number of
// decimals.
std::string decimalSum(const std::string& a, const std::string& b) {
    std::string sum = a;
    int carry = 0;
    for (size_t i = sum.size(); i-- > 0;) {
        if (sum[i] == '.') {
            continue;
        }
        const int digit = (a[i] - '0') + (b[i] - '0') + carry;
        sum[i] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    return carry != 0 ? "1" + sum : sum;
}

TEST(DecimalNumber, ReadsSyntaxAndRangeEdgesAsFromChars) {
    const char* const texts[] = {
        "0", "-0", "-0.0", "0.", ".5", "-.5", "5.", "00.5", "0e0", "0e99999999999999999999", "1E5",
        "1e+5", "1e-5", "-1e-5", "0.7", "0.699999", "1", "1.5", "-3", "1e300",
        // below half the smallest double: out of range, even negative
        "1e-400", "-1e-400", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-320",
        "-1e-320", "1e-99999999999999999999",
        // beyond the largest double: out of range
        "1e400", "-1e400", "1.7976931348623158e308", "1.7976931348623159e308",
        "1e99999999999999999999",
        // just below and above 1 and the largest float below it
        "0.99999999999999999999999", "1.0000000000000000000000000000001",
        "0.9999999701976776123046875", "0.99999997019767761230468749999",
        // not numbers in from_chars' syntax
        "", "-", ".", "+1", "1e", "1e+", "0x1p3", " 1", "1 ", "0,5", "0.5x", "--1", "1e5.5", "inf",
        "-inf", "infinity", "nan", "nan(1)", "e5", ".e5"};
    for (const char* text : texts) {
        expectReadAsFromChars(text);
    }
    // More digits than the reader keeps, the deciding one far down.
    const std::string zeros(900, '0');
    for (const std::string& text :
         {"0." + zeros + "1", "0.5" + zeros + "1", "1" + zeros + "e-905", "0.25" + zeros}) {
        expectReadAsFromChars(text);
    }
}

TEST(DecimalNumber, RoundsAtEveryFloatsDoubleBoundaryAsFromChars) {
    std::mt19937 random(2027);
    std::uniform_int_distribution<uint32_t> floatBits(1, 0x3f7fffffu);
    for (int i = 0; i < 3000; ++i) {
        const auto value = static_cast<double>(std::bit_cast<float>(floatBits(random)));
        int exponent = 0;
        std::frexp(value, &exponent);
        // value plus half a double's last place at value: the texts on,
        // just below and just above the point where the nearest double
        // changes from value to the next double.
        const std::string boundary =
            decimalSum(exactDecimal(value), exactDecimal(std::ldexp(1.0, exponent - 54)));
        std::string below = boundary;
        below.erase(below.find_last_not_of('0') + 1);
        below.back() = static_cast<char>(below.back() - 1);
        for (const std::string& text : {boundary, boundary + "1", below + "9999"}) {
            expectReadAsFromChars(text);
        }
        char shortest[40];
        std::snprintf(shortest, sizeof shortest, "%.*g", 1 + i % 17, value);
        expectReadAsFromChars(shortest);
    }
}

} // namespace
