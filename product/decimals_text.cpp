#include "product/decimals_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quenvale::product {

namespace {

// The fraction of a float widened to double has at most 24 significant bits,
// and each decimal step (times ten, minus the integer part) adds at most
// three. Up to nine steps therefore stay within a double's 53 bits: every
// digit is a digit of the exact value, cut off, never rounded.
constexpr size_t kMaxExactDecimals = 9;

size_t integerDigitCount(uint64_t integer) {
    size_t count = 1;
    while (integer >= 10) {
        integer /= 10;
        ++count;
    }
    return count;
}

// A word in place of the number, cut to the limit.
void writeWord(char* text, const char* word, size_t maxLength) {
    size_t length = 0;
    for (; length < maxLength && word[length] != '\0'; ++length) {
        text[length] = word[length];
    }
    text[length] = '\0';
}

char* writeInteger(uint64_t integer, char* out, size_t digits) {
    for (size_t position = digits; position > 0; --position) {
        out[position - 1] = static_cast<char>('0' + integer % 10);
        integer /= 10;
    }
    return out + digits;
}

char* writeDecimals(double fraction, char* out, size_t decimals) {
    for (size_t i = 0; i < decimals; ++i) {
        fraction *= 10.0;
        const double digit = std::floor(fraction);
        fraction -= digit;
        *out++ = static_cast<char>('0' + static_cast<int>(digit));
    }
    return out;
}

} // namespace

void decimalsText(float value, char* text, size_t maxLength) {
    const double widened = value;
    if (std::isnan(widened)) {
        writeWord(text, "NaN", maxLength);
        return;
    }
    const bool negative = widened < 0.0;
    const double magnitude = std::fabs(widened);
    const double integerPart = std::floor(magnitude);
    const size_t signLength = negative ? 1 : 0;
    // An integer part of 20 digits or more fits no display anyway.
    const bool countable = integerPart < 1e19;
    const auto integer = countable ? static_cast<uint64_t>(integerPart) : 0;
    const size_t digits = integerDigitCount(integer);
    // The sign, every integer digit and the point must fit.
    if (!countable || signLength + digits + 1 > maxLength) {
        writeWord(text, negative ? "-Huge" : "Huge", maxLength);
        return;
    }
    char* out = text;
    if (negative) {
        *out++ = '-';
    }
    out = writeInteger(integer, out, digits);
    *out++ = '.';
    const size_t room = maxLength - signLength - digits - 1;
    out = writeDecimals(magnitude - integerPart, out, std::min(room, kMaxExactDecimals));
    *out = '\0';
}

} // namespace quenvale::product
