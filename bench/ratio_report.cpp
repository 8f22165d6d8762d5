/*
 * Prints the usual benchmark console output and, once the runs are over, a table comparing the
 * costs of pairs of benchmarks. ReportRuns keeps one ns_per_frame figure per benchmark name in
 * nsPerFrame as results arrive; Finalize then looks up both names of each kRatios row and prints
 * their quotient. The names in the table must equal the registered ones exactly, since a row with
 * either one absent is left out silently.
 */
#include "ratio_report.h"

#include <cstdio>
#include <unistd.h>

namespace quenvale::bench {

namespace {

// The cost of one benchmark over that of another.
struct Ratio {
    const char* what;
    const char* numerator;
    const char* denominator;
    // Frames per second of each side, for comparisons per second of audio.
    double numeratorRate = 1.0;
    double denominatorRate = 1.0;
};

// In rows worded "A vs B" the numerator is B's cost, so a figure above 1 means A is cheaper; rows
// worded "A / B" divide in the order written.
constexpr Ratio kRatios[] = {
    {"fast engine vs plain reference, float", "reference/float/defaults_44k1",
     "fast/float/defaults_44k1"},
    {"fast engine vs plain reference, double", "reference/double/defaults_44k1",
     "fast/double/defaults_44k1"},
    {"fast engine vs Dragonfly Hall, float", "dragonfly_hall/float/defaults_44k1",
     "fast/float/defaults_44k1"},
    {"AVX2 vs SSE2 kernel, float", "fast_sse2/float/defaults_44k1", "fast/float/defaults_44k1"},
    {"portable kernel / SSE2 kernel, float", "fast_portable/float/defaults_44k1",
     "fast_sse2/float/defaults_44k1"},
    {"portable kernel / fastest kernel, float", "fast_portable/float/defaults_44k1",
     "fast/float/defaults_44k1"},
    {"double path cost / float path cost", "fast/double/defaults_44k1", "fast/float/defaults_44k1"},
    {"64 instances round robin / one instance", "fast/float/64_instances_round_robin",
     "fast/float/defaults_44k1"},
    {"96 kHz / 44.1 kHz, per second of audio", "fast/float/defaults_96k",
     "fast/float/defaults_44k1", 96000.0, 44100.0},
    {"CLAP plug-in / engine alone, float", "clap/float/defaults_44k1", "fast/float/defaults_44k1"},
    {"CLAP, 8 events per block / none", "clap/float/8_events_per_block_44k1",
     "clap/float/defaults_44k1"},
    {"WASM SIMD128 in node / portable kernel", "wasm_simd_node/float/defaults_44k1",
     "fast_portable/float/defaults_44k1"},
    {"WASM scalar in node / portable kernel", "wasm_scalar_node/float/defaults_44k1",
     "fast_portable/float/defaults_44k1"},
    {"WASM SIMD128 in node / fastest kernel", "wasm_simd_node/float/defaults_44k1",
     "fast/float/defaults_44k1"},
};

bool isMedianOrSingle(const benchmark::BenchmarkReporter::Run& run) {
    if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
        return run.aggregate_name == "median";
    }
    // A run without repetitions stands for itself; with several, the individual runs are rejected
    // so that they cannot take the median's place.
    return run.repetitions <= 1;
}

} // namespace

// Colours only on a terminal, as the library's own report does.
RatioReporter::RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        const auto counter = run.counters.find("ns_per_frame");
        if (!run.error_occurred && counter != run.counters.end() && isMedianOrSingle(run)) {
            // The function name lacks suffixes such as the minimum time, so benchmarks registered
            // with such options still match the table.
            nsPerFrame[run.run_name.function_name] = counter->second.value;
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    std::printf("\nRatios of the cost (ns per frame; the 96 kHz line per second of audio):\n");
    for (const Ratio& ratio : kRatios) {
        const auto numerator = nsPerFrame.find(ratio.numerator);
        const auto denominator = nsPerFrame.find(ratio.denominator);
        if (numerator == nsPerFrame.end() || denominator == nsPerFrame.end()) {
            continue;
        }
        // Nanoseconds per frame times frames per second: 10 ns at both 96 kHz and 44.1 kHz would
        // give 960000 / 441000, about 2.18x. The default rates of 1.0 leave the plain quotient.
        const double cost = numerator->second * ratio.numeratorRate;
        const double baseline = denominator->second * ratio.denominatorRate;
        // The two costs are printed unscaled, so with rates set their quotient differs from the
        // ratio shown.
        std::printf("  %-44s %8.2f / %8.2f = %6.2fx\n", ratio.what, numerator->second,
                    denominator->second, cost / baseline);
    }
}

} // namespace quenvale::bench
