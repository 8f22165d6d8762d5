/*
 * Sets the calling thread's exception masks and subnormal handling, then compares them, the
 * rounding mode and errno with what a call left behind. The platform branches supply the same few
 * helpers, with inert versions where a control is missing, so HostArithmeticScope needs no
 * conditions of its own. The constructor records a baseline, callReturned takes the second
 * snapshot and leftovers words the difference. The destructor sets fixed defaults rather than the
 * thread's earlier state.
 */
#include "host_arithmetic.h"

#include <cerrno>
#include <cfenv>
#include <cstdint>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace quenvale::validate {

namespace {

// errno as the host left it before the call; no C library call sets it.
constexpr int kHostErrno = EILSEQ;

#if defined(__SSE2__)
// Flush-to-zero (bit 15) and denormals-are-zero (bit 6) of the SSE register.
constexpr unsigned kSubnormalModes = (1u << 15) | (1u << 6);
unsigned subnormalModes() {
    return _mm_getcsr() & kSubnormalModes;
}
// Replaces just the two mode bits; the exception masks and rounding bits in the same register are
// kept.
void setSubnormalModes(unsigned modes) {
    _mm_setcsr((_mm_getcsr() & ~kSubnormalModes) | modes);
}
#elif defined(__aarch64__)
// Flush-to-zero (bit 24) of FPCR, which flushes subnormal inputs and results.
constexpr unsigned kSubnormalModes = 1u << 24;
unsigned subnormalModes() {
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return static_cast<unsigned>(fpcr) & kSubnormalModes;
}
void setSubnormalModes(unsigned modes) {
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    fpcr = (fpcr & ~uint64_t{kSubnormalModes}) | modes;
    asm volatile("msr fpcr, %0" ::"r"(fpcr));
}
#else
// Zero makes hostArithmeticAvailable answer false for FlushesSubnormals.
constexpr unsigned kSubnormalModes = 0;
unsigned subnormalModes() {
    return 0;
}
void setSubnormalModes(unsigned) {}
#endif

// Unmasking exceptions is a GNU C library call, and a processor without
// traps answers it with -1.
#if defined(__GLIBC__)
const bool kTrapsAvailable = [] {
    // Tried once during static initialisation, then masked again so that the probe leaves no traps
    // enabled.
    const bool trapping = feenableexcept(FE_ALL_EXCEPT) != -1;
    fedisableexcept(FE_ALL_EXCEPT);
    return trapping;
}();
void unmaskExceptions(bool unmasked) {
    if (unmasked) {
        feenableexcept(FE_ALL_EXCEPT);
    } else {
        fedisableexcept(FE_ALL_EXCEPT);
    }
}
int unmaskedExceptions() {
    return fegetexcept();
}
#else
const bool kTrapsAvailable = false;
void unmaskExceptions(bool) {}
int unmaskedExceptions() {
    return 0;
}
#endif

// The values are printed as raw decimal numbers: on SSE, switching on flush-to-zero alone reads
// "from 0 to 32768", and both modes together give 32832.
std::string describeChange(const char* what, long before, long after) {
    return std::string(what) + " from " + std::to_string(before) + " to " + std::to_string(after);
}

} // namespace

const char* hostArithmeticName(HostArithmetic mode) {
    switch (mode) {
    case HostArithmetic::Default:
        return "the default floating-point mode";
    case HostArithmetic::TrapsExceptions:
        return "every floating-point exception unmasked";
    case HostArithmetic::FlushesSubnormals:
        return "flush-to-zero and denormals-are-zero on";
    }
    return "?";
}

bool hostArithmeticAvailable(HostArithmetic mode) {
    switch (mode) {
    case HostArithmetic::Default:
        return true;
    case HostArithmetic::TrapsExceptions:
        return kTrapsAvailable;
    case HostArithmetic::FlushesSubnormals:
        return kSubnormalModes != 0;
    }
    return false;
}

HostArithmeticScope::HostArithmeticScope(HostArithmetic mode) {
    // Cleared before unmasking, because an x87 flag left raised by earlier arithmetic would trap
    // at the next floating-point instruction.
    feclearexcept(FE_ALL_EXCEPT);
    if (mode == HostArithmetic::TrapsExceptions) {
        unmaskExceptions(true);
    } else if (mode == HostArithmetic::FlushesSubnormals) {
        setSubnormalModes(kSubnormalModes);
    }
    // The baseline is read back from the thread, not assumed from the mode. errno is set last so
    // that none of the calls above can disturb the marker.
    set = currentControls();
    errno = kHostErrno;
}

HostArithmeticScope::~HostArithmeticScope() {
    // Masked first, so that nothing in the rest of the clean-up can trap. This also runs when the
    // call throws, and undoes any rounding change the plug-in made.
    unmaskExceptions(false);
    feclearexcept(FE_ALL_EXCEPT);
    fesetround(FE_TONEAREST);
    setSubnormalModes(0);
}

void HostArithmeticScope::callReturned() {
    // Saved before the control reads, whose library calls might alter errno.
    errnoAfter = errno;
    after = currentControls();
    returned = true;
}

HostArithmeticScope::Controls HostArithmeticScope::currentControls() {
    return {unmaskedExceptions(), fegetround(), subnormalModes()};
}

std::string HostArithmeticScope::leftovers(bool errnoMatters) const {
    // Without callReturned there is no second snapshot, and comparing against the zeroed one would
    // report false changes.
    if (!returned) {
        return {};
    }
    std::string changes;
    const auto note = [&changes](const std::string& change) {
        changes += (changes.empty() ? "" : ", ") + change;
    };
    if (after.unmaskedExceptions != set.unmaskedExceptions) {
        note(describeChange("the unmasked exceptions (fegetexcept)", set.unmaskedExceptions,
                            after.unmaskedExceptions));
    }
    if (after.rounding != set.rounding) {
        note(describeChange("the rounding mode (fegetround)", set.rounding, after.rounding));
    }
    if (after.subnormalModes != set.subnormalModes) {
        note(describeChange("the flush-to-zero and denormals-are-zero bits", set.subnormalModes,
                            after.subnormalModes));
    }
    // A call that sets errno to the marker value itself cannot be told from one that leaves it
    // alone. On Linux, an ERANGE left behind reads "errno from 84 to 34".
    if (errnoMatters && errnoAfter != kHostErrno) {
        note(describeChange("errno", kHostErrno, errnoAfter));
    }
    return changes.empty() ? changes : "changed the host thread's " + changes;
}

} // namespace quenvale::validate
