// The engine's own pow stands in for the C library's on platforms other than
// glibc, so it is compared with glibc's pow. That one is not correctly rounded
// everywhere (0.52 ulp at worst, and exact ties are not taken to even), so the
// two differ by an ulp at a small fraction of the arguments (the counts are
// printed); there ours must be the correctly rounded result, as GCC's
// quadruple-precision powq (113 bits) tells unless x^y lies within 2^-105 of a
// midpoint. Each domain of arguments the block set-up can pass is walked with
// a stride; QUENVALE_POW_EXHAUSTIVE=1 walks every float instead (about half a
// minute on four threads: a one-off check, not one for every build).

#include "engine/correctly_rounded_pow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Quadruple precision, for the exact side of the comparisons.
#if defined(__x86_64__)
// From libquadmath, which comes with GCC; declared here rather than through
// its header, which not every compiler that builds the project can read.
using Quad = __float128;
extern "C" __float128 powq(__float128 x, __float128 y);
#else
// Where long double is IEEE binary128 (64-bit ARM Linux), from the C library.
using Quad = long double;
static_assert(std::numeric_limits<long double>::digits == 113,
              "the exact side needs quadruple precision");
inline Quad powq(Quad x, Quad y) {
    return std::pow(x, y);
}
#endif

namespace {

using quenvale::correctlyRoundedPow;

struct PowArguments {
    double x;
    double y;
};

bool exhaustive() {
    const char* setting = std::getenv("QUENVALE_POW_EXHAUSTIVE");
    return setting != nullptr && std::string(setting) == "1";
}

std::string describe(const PowArguments& a) {
    char text[200];
    std::snprintf(text, sizeof text, "pow(%a, %a) = %a; glibc %a; powq %a", a.x, a.y,
                  correctlyRoundedPow(a.x, a.y), std::pow(a.x, a.y),
                  static_cast<double>(powq(a.x, a.y)));
    return text;
}

// Whether `result` is the double nearest to x^y as far as powq can tell: true
// unless powq lies clearly beyond one of the midpoints to its neighbours.
bool roundedToNearest(const PowArguments& a, double result) {
    const Quad exact = powq(a.x, a.y);
    const Quad tolerance = exact * 0x1p-105; // powq errs by an ulp or so, 2^-112
    const Quad value = result;
    const Quad lowMidpoint = (value + std::nextafter(result, -1.0)) / 2;
    const Quad highMidpoint = (value + std::nextafter(result, HUGE_VAL)) / 2;
    return exact >= lowMidpoint - tolerance && exact <= highMidpoint + tolerance;
}

bool withinOneUlp(double a, double b) {
    return a == b || std::nextafter(a, b) == b;
}

// Checks every stride-th value in [first, last]: where the result is not
// glibc's, it must be an ulp away and correctly rounded (so glibc's is not).
// Counts the failures and describes the first few.
class DomainCheck {
public:
    explicit DomainCheck(std::function<PowArguments(uint32_t)> arguments)
        : argumentsOf(std::move(arguments)) {}

    void run(uint32_t first, uint32_t last, uint32_t stride) {
        if (!exhaustive()) {
            checkRange(first, last, stride);
            return;
        }
        const uint32_t threads = 4;
        const uint32_t chunk = (last - first) / threads + 1;
        std::vector<std::thread> workers;
        for (uint32_t t = 0; t < threads; ++t) {
            const uint32_t begin = first + t * chunk;
            const uint32_t end = std::min<uint64_t>(uint64_t{begin} + chunk - 1, last);
            workers.emplace_back([this, begin, end] { checkRange(begin, end, 1); });
        }
        for (auto& worker : workers) {
            worker.join();
        }
    }

    uint64_t checked = 0;
    uint64_t failures = 0;
    uint64_t glibcDiffers = 0;
    std::vector<std::string> firstFailures;

private:
    void checkRange(uint32_t first, uint32_t last, uint32_t stride) {
        uint64_t count = 0;
        uint64_t failed = 0;
        uint64_t differs = 0;
        for (uint64_t index = first; index <= last; index += stride) {
            const PowArguments a = argumentsOf(static_cast<uint32_t>(index));
            const double ours = correctlyRoundedPow(a.x, a.y);
            const double glibc = std::pow(a.x, a.y);
            ++count;
            if (std::bit_cast<uint64_t>(ours) == std::bit_cast<uint64_t>(glibc)) {
                continue;
            }
            ++differs;
            if (!roundedToNearest(a, ours) || !withinOneUlp(ours, glibc)) {
                ++failed;
                const std::lock_guard<std::mutex> lock(guard);
                if (firstFailures.size() < 10) {
                    firstFailures.push_back(describe(a));
                }
            }
        }
        const std::lock_guard<std::mutex> lock(guard);
        checked += count;
        failures += failed;
        glibcDiffers += differs;
    }

    std::function<PowArguments(uint32_t)> argumentsOf;
    std::mutex guard;
};

void expectCorrectlyRounded(DomainCheck& check, uint32_t first, uint32_t last, uint32_t stride) {
    check.run(first, last, stride);
    EXPECT_EQ(check.failures, 0u);
    for (const auto& example : check.firstFailures) {
        ADD_FAILURE() << example;
    }
    std::printf("%llu values, %llu differ from glibc's pow by an ulp\n",
                static_cast<unsigned long long>(check.checked),
                static_cast<unsigned long long>(check.glibcDiffers));
}

float floatFromBits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

const uint32_t kZeroBits = 0;
const uint32_t kHalfBits = std::bit_cast<uint32_t>(0.5f);
const uint32_t kOneBits = std::bit_cast<uint32_t>(1.0f);

// A knob above 1/2 folds to 1 - (2k - 1): the fractional clocks.
double fractionalRate(float knob, double rateScale) {
    const double folded = 1.0 - ((static_cast<double>(knob) * 2.0) - 1.0);
    return std::fmin(std::fmax(folded / rateScale, 0.0005), 1.0);
}

double rateScaleOf(double sampleRate) {
    return static_cast<double>(static_cast<float>(sampleRate)) * 2.2675736961451248e-05;
}

double derezRateExponent(double rateScale) {
    return 0.5 - (rateScale - 1.0) * 0.0375;
}

PowArguments halfStepPower(double halfStep) {
    return {halfStep, 1.0 / halfStep};
}

TEST(CorrectlyRoundedPow, RegenCubes) {
    DomainCheck check([](uint32_t bits) {
        return PowArguments{1.0 - static_cast<double>(floatFromBits(bits)), 3.0};
    });
    expectCorrectlyRounded(check, kZeroBits, kOneBits, 1021);
}

TEST(CorrectlyRoundedPow, DerezRateScalingAtEverySampleRate) {
    DomainCheck check([](uint32_t rate) {
        const double rateScale = rateScaleOf(rate);
        return PowArguments{rateScale, derezRateExponent(rateScale)};
    });
    expectCorrectlyRounded(check, 8000, 384000, 1);
}

TEST(CorrectlyRoundedPow, FractionalFilterHalfSteps) {
    DomainCheck check([](uint32_t bits) {
        return halfStepPower(fractionalRate(floatFromBits(bits), 1.0) * 0.5);
    });
    expectCorrectlyRounded(check, kHalfBits + 1, kOneBits, 8);
}

TEST(CorrectlyRoundedPow, FractionalDerezHalfStepsAtCommonSampleRates) {
    for (const double sampleRate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 22050.0}) {
        SCOPED_TRACE(testing::Message() << "at " << sampleRate << " Hz");
        const double rateScale = rateScaleOf(sampleRate);
        const double stepScale = 2.0 / std::pow(rateScale, derezRateExponent(rateScale));
        DomainCheck check([rateScale, stepScale](uint32_t bits) {
            const double step = fractionalRate(floatFromBits(bits), rateScale) / stepScale;
            return halfStepPower(step * 0.5);
        });
        expectCorrectlyRounded(check, kHalfBits + 1, kOneBits, 48);
    }
}

struct ExactCase {
    PowArguments arguments;
    double expected;
};

TEST(CorrectlyRoundedPow, ExactResultsAndTiesToEven) {
    const ExactCase cases[] = {
        {{0.0, 3.0}, 0.0},
        {{1.0, 0.37}, 1.0},
        {{0.25, 4.0}, 0.00390625},
        {{0.5, 2.0}, 0.25},
        {{2.0, 1023.0}, 0x1p1023},
        {{2.0, 1024.0}, HUGE_VAL},
        {{2.0, -1074.0}, 0x1p-1074},
        {{2.0, -1075.0}, 0.0}, // halfway to the smallest subnormal: to even
        {{0x1.8p-1, 3.0}, 0x1.bp-2},
        // (2^18 - 1)^3 and (2^18 - 3)^3 have 54 bits: exact ties, to even.
        {{0x1.ffff8p-1, 3.0}, 0x1.fffe800060000p-1},
        {{0x1.fffe8p-1, 3.0}, 0x1.fffb80035fff2p-1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::bit_cast<uint64_t>(correctlyRoundedPow(c.arguments.x, c.arguments.y)),
                  std::bit_cast<uint64_t>(c.expected))
            << describe(c.arguments);
    }
}

TEST(CorrectlyRoundedPow, UnderflowOverflowAndSubnormals) {
    const PowArguments cases[] = {
        {0.007, 1.0 / 0.007}, {0.0068, 1.0 / 0.0068}, {1e-310, 0.5},  {1.5, 1750.0},
        {3.0, 646.0},         {0.9, 7000.0},          {1e-300, 1.07},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(roundedToNearest(c, correctlyRoundedPow(c.x, c.y))) << describe(c);
    }
    EXPECT_TRUE(std::isnan(correctlyRoundedPow(-2.0, 3.0)));
    EXPECT_TRUE(std::isnan(correctlyRoundedPow(2.0, std::nan(""))));
}

} // namespace
