#pragma once

// Turning a plug-in's fatal fault into a finding. Each check runs in a
// process of its own; when the plug-in writes into a page the validator
// protected around a buffer, or a floating-point trap fires, the signal
// handler reports the call in progress and what it did as the check's
// verdict, instead of leaving a bare "died of signal N" (or, for a write past
// a heap buffer, a later abort of the C library that names nothing). The
// protected pages are the host's guarded memory (tools/host/guarded_memory.h).

#include <cstddef>
#include <string>

namespace quenvale::validate {

// Installs the handlers in a check's process; a report is written to
// `resultPipe` as a failed verdict and ends the process. Faults the handlers
// do not recognise (a write anywhere else, say) go on to the handler that
// was installed before, or end the process with the signal as before.
void reportFaultsTo(int resultPipe);

// Names the call into the plug-in in progress for the scope's lifetime, for
// a report of a fault during it ("processReplacing block of 32 frames ...").
class NotedCall {
public:
    explicit NotedCall(const std::string& call);
    ~NotedCall();
    NotedCall(const NotedCall&) = delete;
    NotedCall& operator=(const NotedCall&) = delete;
};

} // namespace quenvale::validate
