// Cost of the renderer's analysis per stereo frame, next to the reverb that
// renders the frames: 512-frame blocks of the engine's own output at the
// default settings, 48 kHz, through the streaming analysis (--analyze) and
// through it with the spectrogram (--plot). The analysis keeps up to 65536
// energy windows however long it runs, so each run is long enough for the
// windows to have doubled several times.
//
// Counter: ns_per_frame (wall-clock nanoseconds per stereo frame). The last
// lines give the analysis's cost over the engine's from the medians.
#include "engine/reverb_engine.h"
#include "engine/simd_variant.h"
#include "tools/analysis/response_stream.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlockFrames = 512;
constexpr float kSampleRate = 48000.0f;
// A minute of audio per run: the windows have doubled ten times by its end.
constexpr int kBlocksPerRun = 60 * 48000 / kBlockFrames;
constexpr quenvale::DitherSeeds kSeeds{4294950001u, 4294960002u};

// A minute of the reverb's output to the same noise, rendered once.
struct RenderedMinute {
    std::vector<std::array<std::vector<double>, 2>> blocks;

    RenderedMinute() {
        quenvale::ReverbEngine engine(kSeeds, quenvale::bestSimdVariant());
        std::mt19937 random(1234);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        std::vector<double> left(kBlockFrames), right(kBlockFrames);
        std::vector<double> outLeft(kBlockFrames), outRight(kBlockFrames);
        double* inputs[2] = {left.data(), right.data()};
        double* outputs[2] = {outLeft.data(), outRight.data()};
        for (int block = 0; block < kBlocksPerRun; ++block) {
            for (int i = 0; i < kBlockFrames; ++i) {
                left[i] = noise(random);
                right[i] = noise(random);
            }
            engine.process(inputs, outputs, kBlockFrames, {}, kSampleRate);
            blocks.push_back({outLeft, outRight});
        }
    }
};

const RenderedMinute& renderedMinute() {
    static const RenderedMinute minute;
    return minute;
}

void setNsPerFrame(benchmark::State& state, Clock::duration elapsed, int64_t blocks) {
    state.counters["ns_per_frame"] = std::chrono::duration<double, std::nano>(elapsed).count() /
                                     static_cast<double>(blocks * kBlockFrames);
}

void engine(benchmark::State& state) {
    quenvale::ReverbEngine reverb(kSeeds, quenvale::bestSimdVariant());
    std::vector<double> left(kBlockFrames, 0.1), right(kBlockFrames, -0.1);
    std::vector<double> outLeft(kBlockFrames), outRight(kBlockFrames);
    double* inputs[2] = {left.data(), right.data()};
    double* outputs[2] = {outLeft.data(), outRight.data()};
    const auto start = Clock::now();
    for (auto _ : state) {
        reverb.process(inputs, outputs, kBlockFrames, {}, kSampleRate);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    setNsPerFrame(state, Clock::now() - start, state.iterations());
}

void analysis(benchmark::State& state, bool withSpectrogram) {
    const RenderedMinute& minute = renderedMinute();
    Clock::duration elapsed{};
    int64_t blocks = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        quenvale::analysis::ResponseStream stream({"left", "right"}, kSampleRate, withSpectrogram);
        for (const auto& block : minute.blocks) {
            const std::array<const double*, 2> channels = {block[0].data(), block[1].data()};
            stream.take(channels, kBlockFrames);
        }
        const quenvale::analysis::AnalyzedResponse response = stream.finish();
        benchmark::DoNotOptimize(response.channels.data());
        elapsed += Clock::now() - start;
        blocks += static_cast<int64_t>(minute.blocks.size());
    }
    setNsPerFrame(state, elapsed, blocks);
}

// The console report, then each analysis's cost over the engine's.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto counter = run.counters.find("ns_per_frame");
            const bool median = run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median"
                                                                  : run.repetitions <= 1;
            if (!run.error_occurred && counter != run.counters.end() && median) {
                nsPerFrame[run.run_name.function_name] = counter->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto engineCost = nsPerFrame.find("engine/double/defaults_48k");
        if (engineCost == nsPerFrame.end()) {
            return;
        }
        std::printf("\nCost over the engine's (ns per frame, medians):\n");
        for (const auto& [name, cost] : nsPerFrame) {
            if (name != engineCost->first) {
                std::printf("  %-40s %6.2f\n", name.c_str(), cost / engineCost->second);
            }
        }
    }

private:
    std::map<std::string, double> nsPerFrame;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("engine/double/defaults_48k", engine);
    benchmark::RegisterBenchmark("analysis/analyze",
                                 [](benchmark::State& state) { analysis(state, false); });
    benchmark::RegisterBenchmark("analysis/analyze_and_plot",
                                 [](benchmark::State& state) { analysis(state, true); });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
