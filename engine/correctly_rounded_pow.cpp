#include "correctly_rounded_pow.h"
#include "engine/bit_cast.h"

#include <array>
#include <cstdint>
#include <limits>

namespace quenvale {

namespace {

// A value carried as the unevaluated sum hi + lo with |lo| <= ulp(hi) / 2:
// about 106 significant bits from ordinary double operations.
struct DoubleDouble {
    double hi = 0.0;
    double lo = 0.0;
};

// The exact sum of two doubles as a rounded sum and its rounding error.
constexpr DoubleDouble twoSum(double a, double b) {
    const double sum = a + b;
    const double bPart = sum - a;
    const double aPart = sum - bPart;
    return {sum, (a - aPart) + (b - bPart)};
}

// As twoSum, for |a| >= |b| (or a == 0).
constexpr DoubleDouble fastTwoSum(double a, double b) {
    const double sum = a + b;
    return {sum, b - (sum - a)};
}

// Splits a into two halves of 26 bits each, so that the product of two halves
// is exact in a double. No fused multiply-add is involved anywhere.
constexpr DoubleDouble split(double a) {
    const double scaled = 134217729.0 * a; // 2^27 + 1
    const double high = scaled - (scaled - a);
    return {high, a - high};
}

// The exact product of two doubles as a rounded product and its error.
constexpr DoubleDouble twoProduct(double a, double b) {
    const double product = a * b;
    const DoubleDouble as = split(a);
    const DoubleDouble bs = split(b);
    const double error =
        ((as.hi * bs.hi - product) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {product, error};
}

constexpr DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble high = twoSum(a.hi, b.hi);
    const DoubleDouble low = twoSum(a.lo, b.lo);
    const DoubleDouble partial = fastTwoSum(high.hi, high.lo + low.hi);
    return fastTwoSum(partial.hi, partial.lo + low.lo);
}

constexpr DoubleDouble negate(DoubleDouble a) {
    return {-a.hi, -a.lo};
}

constexpr DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble product = twoProduct(a.hi, b.hi);
    return fastTwoSum(product.hi, product.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr DoubleDouble multiply(DoubleDouble a, double b) {
    const DoubleDouble product = twoProduct(a.hi, b);
    return fastTwoSum(product.hi, product.lo + a.lo * b);
}

// Long division: three quotient digits, each correcting the remainder of the
// previous ones.
constexpr DoubleDouble divide(DoubleDouble a, DoubleDouble b) {
    const double first = a.hi / b.hi;
    const DoubleDouble remainder = add(a, negate(multiply(b, first)));
    const double second = remainder.hi / b.hi;
    const DoubleDouble rest = add(remainder, negate(multiply(b, second)));
    const double third = rest.hi / b.hi;
    return add(fastTwoSum(first, second), DoubleDouble{third, 0.0});
}

// ln 2 in three parts, 159 bits in all: the reductions below multiply it by
// exponents up to about 1100 and must keep 100 bits after that.
constexpr double kLn2High = 0x1.62e42fefa39efp-1;
constexpr double kLn2Mid = 0x1.abc9e3b39803fp-56;
constexpr double kLn2Low = 0x1.7b57a079a1934p-111;

// n * ln 2 for an integer n of at most 11 bits, to about 2^-150 absolute.
constexpr DoubleDouble multipleOfLn2(double n) {
    const DoubleDouble high = twoProduct(n, kLn2High);
    const DoubleDouble mid = twoProduct(n, kLn2Mid);
    return add(high, add(mid, DoubleDouble{n * kLn2Low, 0.0}));
}

// The series of atanh in t^2 converges by a factor 0.0295 a term for
// |t| <= 3 - 2 sqrt(2); 21 terms reach 2^-107.
constexpr int kAtanhTerms = 21;
// exp on |r| <= ln 2 / 2: the 24th term is below 2^-116 of the first.
constexpr int kExpTerms = 24;

constexpr std::array<DoubleDouble, kAtanhTerms> oddReciprocals() {
    std::array<DoubleDouble, kAtanhTerms> table{};
    for (int k = 0; k < kAtanhTerms; ++k) {
        table[k] = divide({1.0, 0.0}, {2.0 * k + 1.0, 0.0});
    }
    return table;
}

constexpr std::array<DoubleDouble, kExpTerms> inverseFactorials() {
    std::array<DoubleDouble, kExpTerms> table{};
    table[0] = {1.0, 0.0};
    for (int n = 1; n < kExpTerms; ++n) {
        table[n] = divide(table[n - 1], {static_cast<double>(n), 0.0});
    }
    return table;
}

// Worked out by the compiler: no start-up code and nothing to initialise on
// the audio thread.
constexpr std::array<DoubleDouble, kAtanhTerms> kOddReciprocals = oddReciprocals();
constexpr std::array<DoubleDouble, kExpTerms> kInverseFactorials = inverseFactorials();

// 2^n for -1022 <= n <= 1023, built from its bits.
double powerOfTwo(int n) {
    return bitCast<double>(static_cast<uint64_t>(n + 1023) << 52);
}

// Splits a positive normal or subnormal x into m * 2^e, sqrt(1/2) <= m < sqrt(2).
void splitExponent(double x, double& mantissa, int& exponent) {
    exponent = 0;
    if (x < std::numeric_limits<double>::min()) {
        x *= powerOfTwo(54);
        exponent = -54;
    }
    const uint64_t bits = bitCast<uint64_t>(x);
    exponent += static_cast<int>(bits >> 52) - 1023;
    mantissa = bitCast<double>((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1023} << 52));
    if (mantissa > 1.4142135623730951) {
        mantissa *= 0.5;
        exponent += 1;
    }
}

// ln x = e ln 2 + 2 atanh((m - 1) / (m + 1)) for x = m 2^e.
DoubleDouble logarithm(double x) {
    double mantissa = 0.0;
    int exponent = 0;
    splitExponent(x, mantissa, exponent);
    // m - 1 is exact for m in [1/2, 2]; m + 1 is kept exactly as a pair.
    const DoubleDouble t = divide({mantissa - 1.0, 0.0}, twoSum(mantissa, 1.0));
    const DoubleDouble t2 = multiply(t, t);
    DoubleDouble series = kOddReciprocals[kAtanhTerms - 1];
    for (int k = kAtanhTerms - 2; k >= 0; --k) {
        series = add(multiply(series, t2), kOddReciprocals[k]);
    }
    const DoubleDouble atanh2 = multiply(multiply(t, series), 2.0);
    return add(multipleOfLn2(static_cast<double>(exponent)), atanh2);
}

// Rounds 2^k * (v.hi + v.lo) to the subnormal grid (multiples of 2^-1074)
// once, ties to even; v is about 1 and the result below 2^-1022.
double roundToSubnormal(DoubleDouble v, int k) {
    const double scale = powerOfTwo(k + 1074); // k + 1074 lies in [-3, 52]
    const double units = v.hi * scale;         // exact: the grid in units of 1
    const double unitsLow = v.lo * scale;
    const double twoTo52 = 4503599627370496.0;
    double whole = (units + twoTo52) - twoTo52; // nearest integer, ties to even
    const double excess = units - whole;        // exact, in [-1/2, 1/2]
    if (unitsLow > 0.5 - excess) {
        whole += 1.0;
    } else if (unitsLow < -0.5 - excess) {
        whole -= 1.0;
    } else if (unitsLow != 0.0 && (unitsLow == 0.5 - excess || unitsLow == -0.5 - excess)) {
        // An exact tie between the pair's parts: to even.
        const double other = whole + (unitsLow > 0.0 ? 1.0 : -1.0);
        whole = (static_cast<uint64_t>(other) % 2 == 0) ? other : whole;
    }
    return whole * std::numeric_limits<double>::denorm_min();
}

// e^z = 2^k e^r with r = z - k ln 2, |r| <= ln 2 / 2, rounded once at the end.
double exponential(DoubleDouble z) {
    if (z.hi > 710.0) {
        return std::numeric_limits<double>::infinity();
    }
    if (z.hi < -746.0) {
        return 0.0;
    }
    const double k = static_cast<double>(
        static_cast<int>(z.hi * 1.4426950408889634 + (z.hi < 0.0 ? -0.5 : 0.5)));
    const DoubleDouble r = add(z, negate(multipleOfLn2(k)));
    DoubleDouble series = kInverseFactorials[kExpTerms - 1];
    for (int n = kExpTerms - 2; n >= 0; --n) {
        series = add(multiply(series, r), kInverseFactorials[n]);
    }
    const int exponent = static_cast<int>(k);
    if (exponent > -1022) {
        // Normal, or overflowing to infinity: scaling in two steps is exact.
        const int half = exponent / 2;
        return series.hi * powerOfTwo(half) * powerOfTwo(exponent - half);
    }
    if (series.hi * powerOfTwo(exponent + 1074) >= 4503599627370496.0) {
        return series.hi * powerOfTwo(exponent + 1074) * std::numeric_limits<double>::denorm_min();
    }
    return roundToSubnormal(series, exponent);
}

// The correctly rounded sum of four doubles: the exact sum is first turned
// into partials that do not overlap (smallest first), which are then added
// from the largest down, with a final look at whether the first inexact
// addition was a tie that the rest of the partials break.
double roundedSum(const std::array<double, 4>& terms) {
    std::array<double, 4> partials{};
    int count = 0;
    for (double value : terms) {
        int kept = 0;
        for (int j = 0; j < count; ++j) {
            const DoubleDouble sum = twoSum(value, partials[j]);
            if (sum.lo != 0.0) {
                partials[kept++] = sum.lo;
            }
            value = sum.hi;
        }
        partials[kept++] = value;
        count = kept;
    }
    int next = count - 1;
    double high = partials[next];
    double low = 0.0;
    while (next > 0) {
        const double previous = high;
        const double addend = partials[--next];
        high = previous + addend;
        low = addend - (high - previous);
        if (low != 0.0) {
            break;
        }
    }
    if (next > 0 &&
        ((low < 0.0 && partials[next - 1] < 0.0) || (low > 0.0 && partials[next - 1] > 0.0))) {
        const double doubled = low * 2.0;
        const double away = high + doubled;
        if (doubled == away - high) {
            high = away;
        }
    }
    return high;
}

// x^3 for 2^-300 <= x <= 2^300 from its exact value, four doubles long: a
// cube of a short mantissa can lie exactly halfway between two doubles.
double exactCube(double x) {
    const DoubleDouble square = twoProduct(x, x);
    const DoubleDouble high = twoProduct(square.hi, x);
    const DoubleDouble low = twoProduct(square.lo, x);
    return roundedSum({high.hi, high.lo, low.hi, low.lo});
}

} // namespace

double correctlyRoundedPow(double x, double y) {
    const double largest = std::numeric_limits<double>::max();
    if (!(x >= 0.0 && x <= largest && y >= -largest && y <= largest)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (y == 0.0 || x == 1.0) {
        return 1.0;
    }
    if (x == 0.0) {
        return y > 0.0 ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (y == 3.0 && x >= 0x1p-300 && x <= 0x1p300) {
        return exactCube(x);
    }
    return exponential(multiply(logarithm(x), y));
}

} // namespace quenvale
