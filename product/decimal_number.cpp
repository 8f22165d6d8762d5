#include "product/decimal_number.h"

#include "engine/bit_cast.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace quenvale::product {

namespace {

// Significant digits kept of a longer number. Every value the reader compares
// a number with (a double's rounding boundary) has fewer significant digits
// than this, so a number cut to these digits, with one nonzero digit added
// where it had more, compares with each of them as the whole number does.
constexpr size_t kKeptDigits = 840;

// The largest decimal exponent read; a number beyond it is out of every
// range whatever its digits.
constexpr int64_t kExponentLimit = 1'000'000'000'000'000;

// A natural number of up to kWords 32-bit words, least significant first:
// enough for every product the comparisons below form (at most about 4000
// bits), without allocating.
class Natural {
public:
    static constexpr size_t kWords = 160;

    explicit Natural(uint64_t value) {
        words[0] = static_cast<uint32_t>(value);
        words[1] = static_cast<uint32_t>(value >> 32);
        used = 2;
        trim();
    }

    void multiplyAdd(uint32_t factor, uint32_t addend) {
        uint64_t carry = addend;
        for (size_t i = 0; i < used; ++i) {
            const uint64_t product = uint64_t{words[i]} * factor + carry;
            words[i] = static_cast<uint32_t>(product);
            carry = product >> 32;
        }
        if (carry != 0) {
            words[used++] = static_cast<uint32_t>(carry);
        }
    }

    void multiplyByPowerOfFive(int64_t exponent) {
        constexpr uint32_t kFiveToThe13 = 1220703125; // the largest power of five in 32 bits
        for (; exponent >= 13; exponent -= 13) {
            multiplyAdd(kFiveToThe13, 0);
        }
        for (; exponent > 0; --exponent) {
            multiplyAdd(5, 0);
        }
    }

    void shiftLeft(int64_t bits) {
        const auto wordShift = static_cast<size_t>(bits / 32);
        const auto bitShift = static_cast<unsigned>(bits % 32);
        if (bitShift != 0) {
            words[used++] = 0;
            for (size_t i = used - 1; i > 0; --i) {
                words[i] = (words[i] << bitShift) | (words[i - 1] >> (32 - bitShift));
            }
            words[0] <<= bitShift;
        }
        if (wordShift != 0) {
            std::copy_backward(words.begin(), words.begin() + static_cast<ptrdiff_t>(used),
                               words.begin() + static_cast<ptrdiff_t>(used + wordShift));
            std::fill_n(words.begin(), wordShift, 0u);
            used += wordShift;
        }
        trim();
    }

    // Negative, zero or positive as a is below, equal to or above b.
    friend int compare(const Natural& a, const Natural& b) {
        if (a.used != b.used) {
            return a.used < b.used ? -1 : 1;
        }
        for (size_t i = a.used; i > 0; --i) {
            if (a.words[i - 1] != b.words[i - 1]) {
                return a.words[i - 1] < b.words[i - 1] ? -1 : 1;
            }
        }
        return 0;
    }

private:
    void trim() {
        while (used > 0 && words[used - 1] == 0) {
            --used;
        }
    }

    std::array<uint32_t, kWords> words{};
    size_t used = 0;
};

// A positive decimal: its digits as an integer times ten to the exponent.
struct Decimal {
    std::array<char, kKeptDigits + 1> digits{}; // no leading zero; empty for zero
    size_t digitCount = 0;
    int64_t exponent = 0;
    bool negative = false;

    // The power of ten of the leading digit: the number lies in
    // [10^magnitude, 10^(magnitude + 1)).
    int64_t magnitude() const { return static_cast<int64_t>(digitCount) - 1 + exponent; }
};

class DecimalReader {
public:
    explicit DecimalReader(std::string_view text) : text(text) {}

    std::optional<Decimal> read() {
        Decimal number;
        number.negative = take('-');
        const size_t integerDigits = takeDigits(number, 0);
        size_t fractionDigits = 0;
        if (take('.')) {
            fractionDigits = takeDigits(number, 1);
        }
        if (integerDigits + fractionDigits == 0) {
            return std::nullopt;
        }
        if (position < text.size() && (text[position] == 'e' || text[position] == 'E')) {
            ++position;
            const bool negativeExponent = take('-');
            if (!negativeExponent) {
                take('+');
            }
            int64_t written = 0;
            size_t exponentDigits = 0;
            for (; position < text.size() && isDigit(text[position]); ++position) {
                // Beyond this the number is out of every range anyway.
                written = std::min<int64_t>(written * 10 + (text[position] - '0'), kExponentLimit);
                ++exponentDigits;
            }
            if (exponentDigits == 0) {
                return std::nullopt;
            }
            number.exponent += negativeExponent ? -written : written;
        }
        if (position != text.size()) {
            return std::nullopt;
        }
        if (droppedNonzero) {
            number.digits[number.digitCount++] = '1';
            --number.exponent;
        }
        return number;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool take(char wanted) {
        if (position < text.size() && text[position] == wanted) {
            ++position;
            return true;
        }
        return false;
    }

    // Takes a run of digits into the number. A digit after the point (a
    // weight of 1) moves the exponent down by one, a dropped digit before it
    // moves the exponent up. Returns the run's length.
    size_t takeDigits(Decimal& number, int weight) {
        const size_t start = position;
        for (; position < text.size() && isDigit(text[position]); ++position) {
            const char digit = text[position];
            const bool leadingZero = number.digitCount == 0 && digit == '0';
            if (!leadingZero && number.digitCount < kKeptDigits) {
                number.digits[number.digitCount++] = digit;
                number.exponent -= weight;
            } else if (!leadingZero) {
                droppedNonzero = droppedNonzero || digit != '0';
                number.exponent += 1 - weight;
            } else {
                number.exponent -= weight; // a leading zero only moves the point
            }
        }
        return position - start;
    }

    std::string_view text;
    size_t position = 0;
    bool droppedNonzero = false;
};

// Negative, zero or positive as the decimal is below, equal to or above
// mantissa * 2^binaryExponent, exactly.
int compareWithDyadic(const Decimal& number, uint64_t mantissa, int64_t binaryExponent) {
    Natural digits(0);
    for (size_t i = 0; i < number.digitCount; ++i) {
        digits.multiplyAdd(10, static_cast<uint32_t>(number.digits[i] - '0'));
    }
    Natural bound(mantissa);
    // digits * 5^e * 2^e against mantissa * 2^binaryExponent: the power of
    // five goes to the side where it is positive, then the smaller power of
    // two is cancelled from both.
    if (number.exponent >= 0) {
        digits.multiplyByPowerOfFive(number.exponent);
    } else {
        bound.multiplyByPowerOfFive(-number.exponent);
    }
    if (number.exponent >= binaryExponent) {
        digits.shiftLeft(number.exponent - binaryExponent);
    } else {
        bound.shiftLeft(binaryExponent - number.exponent);
    }
    return compare(digits, bound);
}

// Numbers at or above this round to an infinite double: the largest double
// plus half its last place, (2^54 - 1) * 2^970, which rounds to even, up.
bool roundsToInfinity(const Decimal& number) {
    constexpr int64_t kLargestMagnitude = 308; // 1.79e308
    if (number.magnitude() != kLargestMagnitude) {
        return number.magnitude() > kLargestMagnitude;
    }
    return compareWithDyadic(number, (uint64_t{1} << 54) - 1, 970) >= 0;
}

// Nonzero numbers at or below 2^-1075 (half the smallest double, which rounds
// to even, down) round to zero.
bool roundsToZero(const Decimal& number) {
    constexpr int64_t kSmallestMagnitude = -324; // 2.47e-324
    if (number.magnitude() != kSmallestMagnitude) {
        return number.magnitude() < kSmallestMagnitude;
    }
    return compareWithDyadic(number, 1, -1075) <= 0;
}

// The smallest float f of 0 to 1 whose double holds the number's nearest
// double at or below it: the first f whose rounding boundary, f plus half a
// double's last place at f, is at or above the number (a number on the
// boundary rounds to f, whose double mantissa is even).
float smallestFloatAtOrAbove(const Decimal& number) {
    uint32_t below = 0;           // bits of a float whose boundary is below the number
    uint32_t above = 0x3f800000u; // bits of 1.0f: the number is below 1
    while (above - below > 1) {
        const uint32_t middle = below + (above - below) / 2;
        // middle's float = m * 2^q with a 24-bit m; the boundary is value + 2^(e - 53)
        // where 2^e <= value < 2^(e + 1).
        const uint32_t biased = middle >> 23;
        const uint64_t m = biased == 0 ? (middle & 0x7fffffu) : ((middle & 0x7fffffu) | 0x800000u);
        const int64_t q = biased == 0 ? -149 : static_cast<int64_t>(biased) - 150;
        int64_t e = q;
        for (uint64_t rest = m; rest > 1; rest >>= 1) {
            ++e;
        }
        const int64_t shift = q - (e - 53);
        if (compareWithDyadic(number, (m << shift) + 1, e - 53) <= 0) {
            above = middle;
        } else {
            below = middle;
        }
    }
    return bitCast<float>(above);
}

} // namespace

std::optional<float> readUnitFloatAtOrAbove(std::string_view text) {
    const std::optional<Decimal> number = DecimalReader(text).read();
    if (!number) {
        return std::nullopt;
    }
    if (number->digitCount == 0) {
        return number->negative ? -0.0f : 0.0f;
    }
    if (roundsToInfinity(*number) || roundsToZero(*number)) {
        return std::nullopt;
    }
    if (number->negative) {
        return 0.0f;
    }
    if (number->magnitude() >= 0) {
        return 1.0f;
    }
    return smallestFloatAtOrAbove(*number);
}

} // namespace quenvale::product
