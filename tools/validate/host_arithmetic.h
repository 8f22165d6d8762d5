#pragma once

// The floating-point set-up of the host thread that calls the plug-in. Hosts
// differ: most keep the default (round to nearest, every exception masked),
// many switch on flush-to-zero and denormals-are-zero on their threads, and
// some unmask exceptions to trap their own arithmetic faults. A plug-in must
// work alike under each and leave the thread as it found it.

#include "fault_report.h"
#include "validation.h"

#include <string>

namespace quenvale::validate {

enum class HostArithmetic {
    Default,
    // Every exception the C library can unmask is unmasked (invalid,
    // division by zero, overflow, underflow, inexact): an exception the
    // plug-in raises without masking it first ends the check with SIGFPE.
    TrapsExceptions,
    // Flush-to-zero and denormals-are-zero on (x86-64), flush-to-zero on
    // (64-bit ARM, where it flushes inputs as well).
    FlushesSubnormals,
};

const char* hostArithmeticName(HostArithmetic mode);

// Whether this processor and C library can set the thread up that way.
bool hostArithmeticAvailable(HostArithmetic mode);

// Puts the calling thread into `mode` (with errno at a marker value) for the
// scope's lifetime and returns it to the default afterwards. callReturned(),
// called right after the one call into the plug-in that the scope is for and
// before anything else computes, notes what that call left behind.
class HostArithmeticScope {
public:
    explicit HostArithmeticScope(HostArithmetic mode);
    ~HostArithmeticScope();
    HostArithmeticScope(const HostArithmeticScope&) = delete;
    HostArithmeticScope& operator=(const HostArithmeticScope&) = delete;

    void callReturned();

    // Empty, or what the call changed of the thread's exception masks,
    // rounding, flush-to-zero or denormals-are-zero mode, or (when
    // `errnoMatters`) of errno, as a finding.
    std::string leftovers(bool errnoMatters) const;

private:
    struct Controls {
        int unmaskedExceptions = 0;
        int rounding = 0;
        unsigned subnormalModes = 0;
    };
    static Controls currentControls();

    Controls set;
    Controls after;
    int errnoAfter = 0;
    bool returned = false;
};

// Makes one call into the plug-in, named `call` for reports, from a thread in
// `mode`; throws CheckFailure when it left the thread changed (errno only
// counts when `errnoMatters`: the audio thread's calls must leave it alone).
template <typename Call>
void callIn(HostArithmetic mode, const std::string& call, bool errnoMatters, Call&& makeCall) {
    std::string leftovers;
    {
        HostArithmeticScope arithmetic(mode);
        const NotedCall noted(call);
        makeCall();
        arithmetic.callReturned();
        leftovers = arithmetic.leftovers(errnoMatters);
    }
    require(leftovers.empty(), call + " " + leftovers);
}

} // namespace quenvale::validate
