#pragma once

// Runs each check in a process of its own, so a plug-in that crashes, hangs,
// or trips a sanitizer or memory checker fails that one check and the run
// goes on with the next.

#include "validation.h"

#include <string>

namespace quenvale::validate {

enum class Verdict { Passed, Failed, Skipped };

struct CheckOutcome {
    Verdict verdict = Verdict::Failed;
    std::string detail;
};

CheckOutcome runIsolated(const Check& check, const ValidationOptions& options);

// The seed of one check: the run's seed mixed with the check's name, so a
// check replays alone exactly as it ran among the others.
uint64_t checkSeed(uint64_t runSeed, const std::string& name);

} // namespace quenvale::validate
