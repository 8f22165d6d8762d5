// Cost of the reverb per stereo frame. Reported counters: ns per frame and
// the realtime factor (seconds of audio per second of CPU) at the given rate.
#include "engine/reverb_engine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace {

using quenvale::ReverbEngine;
using quenvale::ReverbParameters;

constexpr int kBlockFrames = 512;

template <typename Sample> struct StereoBlock {
    std::vector<Sample> left, right, outLeft, outRight;

    StereoBlock()
        : left(kBlockFrames), right(kBlockFrames), outLeft(kBlockFrames), outRight(kBlockFrames) {
        std::mt19937 random(1234);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int i = 0; i < kBlockFrames; ++i) {
            left[i] = noise(random);
            right[i] = noise(random);
        }
    }
};

template <typename Sample>
void runReverb(benchmark::State& state, ReverbParameters parameters, float sampleRate) {
    auto engine = std::make_unique<ReverbEngine>(quenvale::DitherSeeds{4294950001u, 4294960002u});
    StereoBlock<Sample> block;
    const Sample* inputs[2] = {block.left.data(), block.right.data()};
    Sample* outputs[2] = {block.outLeft.data(), block.outRight.data()};
    // Fill the network so the measurement sees a running tail.
    for (int i = 0; i < 200; ++i) {
        engine->process(inputs, outputs, kBlockFrames, parameters, sampleRate);
    }
    for (auto _ : state) {
        engine->process(inputs, outputs, kBlockFrames, parameters, sampleRate);
        benchmark::DoNotOptimize(block.outLeft.data());
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(state.iterations()) * kBlockFrames;
    state.counters["ns_per_frame"] = benchmark::Counter(
        frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}

ReverbParameters withDerez(float derez) {
    ReverbParameters parameters;
    parameters.derez = derez;
    return parameters;
}

void floatPath(benchmark::State& state, ReverbParameters parameters, float sampleRate) {
    runReverb<float>(state, parameters, sampleRate);
}

void doublePath(benchmark::State& state, ReverbParameters parameters, float sampleRate) {
    runReverb<double>(state, parameters, sampleRate);
}

// The defaults are also the busiest clock: Derez 0.5 ticks every second frame.
BENCHMARK_CAPTURE(floatPath, defaults_44k1, ReverbParameters{}, 44100.0f);
BENCHMARK_CAPTURE(doublePath, defaults_44k1, ReverbParameters{}, 44100.0f);
BENCHMARK_CAPTURE(floatPath, derez0_44k1, withDerez(0.0f), 44100.0f);
BENCHMARK_CAPTURE(doublePath, derez0_44k1, withDerez(0.0f), 44100.0f);
BENCHMARK_CAPTURE(floatPath, defaults_96k, ReverbParameters{}, 96000.0f);
BENCHMARK_CAPTURE(doublePath, defaults_96k, ReverbParameters{}, 96000.0f);

} // namespace
