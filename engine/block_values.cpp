#include "block_values.h"

#include "engine/correctly_rounded_pow.h"
#include "engine/delay_lengths.h"
#include "engine/network_gains.h"

#include <cerrno>
#include <cmath>

namespace quenvale {

namespace {

// The rate the knob laws are stated for: a host rate becomes rateScale, its
// ratio to this rate, by a multiplication with the reciprocal.
constexpr double kReferenceRatePeriod = 1.0 / 44100.0;

// The clocks never run slower than one tick in 2000 frames (or ticks).
constexpr double kSlowestClockRate = 0.0005;

// The reverb's bits should not depend on the platform's C library. The
// reference renders were made with glibc's pow, which Linux keeps. Other
// runtimes' pow (mingw-w64's, for one) misses glibc's by an ulp at about one
// knob setting in fifty; our correctly rounded pow misses it only where glibc
// itself is not correctly rounded, about one argument in five thousand.
double power(double x, double y) {
#if defined(__GLIBC__)
    return std::pow(x, y);
#else
    return correctlyRoundedPow(x, y);
#endif
}

// Both knobs run from a slow clock at 0 to the fastest at 0.5 and back to a
// slow one at 1: fold the doubled value about 1.
double foldedKnob(double value) {
    double x = value + value;
    if (x > 1.0) {
        x = 1.0 - (x - 1.0);
    }
    return x;
}

double clampRate(double rate) {
    return std::fmin(std::fmax(rate, kSlowestClockRate), 1.0);
}

// Integer mode: the clock period is a whole number N of frames (or ticks).
ClockSettings integerClock(double rate) {
    const int n = static_cast<int>(1.0 / rate);
    const double periods = static_cast<double>(n);
    return {true, 1.0 / periods, 1.0 - (periods / (periods + 1.0)) * (1.0 / periods)};
}

double fractionalInterpScale(double halfStep) {
    return 1.0 - power(halfStep, 1.0 / halfStep);
}

ClockSettings derezClock(double derez, double rateScale) {
    const bool integerMode = derez + derez <= 1.0;
    const double rate = clampRate(foldedKnob(derez) / rateScale);
    if (integerMode) {
        return integerClock(rate);
    }
    const double step = rate / (2.0 / power(rateScale, 0.5 - (rateScale - 1.0) * 0.0375));
    return {false, step, fractionalInterpScale(step * 0.5)};
}

ClockSettings filterClock(double filter) {
    const bool integerMode = filter + filter <= 1.0;
    const double rate = clampRate(foldedKnob(filter));
    if (integerMode) {
        return integerClock(rate);
    }
    return {false, rate, fractionalInterpScale(rate * 0.5)};
}

} // namespace

float limitToUnitRange(float value) {
    if (!(value >= 0.0f)) {
        return 0.0f;
    }
    return value > 1.0f ? 1.0f : value;
}

BlockValues computeBlockValues(const ReverbParameters& parameters, double sampleRate) {
    // glibc's pow reports an underflow (Derez or Filter near 1) through
    // errno, which belongs to the host's thread: it is left as it was found.
    const int hostErrno = errno;
    BlockValues values;
    values.rateScale = sampleRate * kReferenceRatePeriod;
    const double regen = limitToUnitRange(parameters.regen);
    values.regenCoefficient = (1.0 - power(1.0 - regen, 3.0)) * kLargestRegenCoefficient;
    values.derez = derezClock(limitToUnitRange(parameters.derez), values.rateScale);
    values.filter = filterClock(limitToUnitRange(parameters.filter));
    values.earlyRF = limitToUnitRange(parameters.earlyRF);
    values.dryWet = limitToUnitRange(parameters.dryWet);
    const double position = limitToUnitRange(parameters.position);
    // The knob's range spreads over every window start, 0..kMaxPositionIndex.
    const int first = static_cast<int>(position * kMaxPositionIndex);
    for (int k = 0; k < kPositionWindowSize; ++k) {
        values.positionWindow[k] = kDelayLengths[first + k];
    }
    values.dryGain = 1.0 - values.dryWet;
    errno = hostErrno;
    return values;
}

} // namespace quenvale
