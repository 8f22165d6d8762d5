#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quenvale::bench {

// The console report, followed by the comparisons the figures are read for:
// the fast engine against the plain reference and against another reverb,
// the web package's WebAssembly modules in node against the native kernels,
// the double path against the float path, 64 instances against one, and
// 96 kHz against 44.1 kHz per second of audio. Each uses the median of the
// repetitions when the run has several (--benchmark_repetitions), so the
// ratios come from figures measured in one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter();

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    // Nanoseconds per frame by benchmark name (without its run options).
    std::map<std::string, double> nsPerFrame;
};

} // namespace quenvale::bench
