#pragma once

// What a hostile host hands a plug-in for a sample rate, and a host that
// traps floating-point exceptions, for the tests of every format.

#include <array>
#include <limits>

#if defined(__x86_64__)
#include <cfenv>
#endif

namespace quenvale::test {

// Not rates: zero, negative, not a number, infinite, beyond what the
// engine's float holds, and too small to survive in it.
inline constexpr std::array<double, 9> kRatesThatAreNotRates = {
    0.0,
    -44100.0,
    -0.0,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    1e300,
    1e39,
    std::numeric_limits<double>::denorm_min(),
};

// The rates whose conversion to a float overflows it.
inline constexpr std::array<double, 3> kRatesBeyondAFloat = {1e300, -1e300, 1e39};

// For its lifetime the calling thread traps every floating-point exception,
// as some hosts do to find their own faults: a trap ends the test program
// with SIGFPE. 64-bit ARM processors do not trap, so there it changes
// nothing.
class TrappingHost {
public:
#if defined(__x86_64__)
    TrappingHost() {
        feenableexcept(FE_ALL_EXCEPT);
    }
    ~TrappingHost() {
        fedisableexcept(FE_ALL_EXCEPT);
    }
#else
    TrappingHost() = default;
#endif
    TrappingHost(const TrappingHost&) = delete;
    TrappingHost& operator=(const TrappingHost&) = delete;
};

} // namespace quenvale::test
