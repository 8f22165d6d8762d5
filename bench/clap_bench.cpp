// Cost of the CLAP plug-in per stereo frame, loaded through its clap_entry
// and driven by the project's CLAP host as a CLAP host drives it: 512-frame
// blocks of stereo noise at 44.1 kHz, default parameters, without and with
// parameter events inside each block (each event splits the block there).
// Read against fast/float/defaults_44k1, the engine alone: what the wrapper
// and the split blocks cost.

#include "tools/host/clap_host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrames = 512;
constexpr uint32_t kWarmUpBlocks = 200;
constexpr double kSampleRate = 44100.0;

// Eight changes spread over the block, each setting a knob to its default
// again, so that the sound (and its cost) stays that of the default setting.
std::vector<quenvale::host::ClapParameterEvent> eventsPerBlock(uint32_t count) {
    std::vector<quenvale::host::ClapParameterEvent> events;
    for (uint32_t index = 0; index < count; ++index) {
        events.push_back({(index + 1) * kFrames / (count + 1), index % 6, 0.5});
    }
    return events;
}

void clapPlugin(benchmark::State& state, uint32_t eventCount) {
    std::string error;
    const auto module = quenvale::host::ClapModule::load(QUENVALE_CLAP_PATH, error);
    const auto* descriptor = module ? module->firstDescriptor() : nullptr;
    auto plugin =
        descriptor ? quenvale::host::ClapInstance::create(*module, descriptor->id) : nullptr;
    if (!plugin || !plugin->start(kSampleRate, 1, kFrames)) {
        state.SkipWithError(module ? "the CLAP plug-in did not start" : error.c_str());
        return;
    }
    std::vector<float> left(kFrames), right(kFrames), outLeft(kFrames), outRight(kFrames);
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (uint32_t i = 0; i < kFrames; ++i) {
        left[i] = noise(random);
        right[i] = noise(random);
    }
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const auto events = eventsPerBlock(eventCount);
    for (uint32_t i = 0; i < kWarmUpBlocks; ++i) {
        plugin->process(inputs, outputs, kFrames, events);
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        plugin->process(inputs, outputs, kFrames, events);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.counters["ns_per_frame"] = seconds * 1e9 / frames;
    state.counters["x_realtime"] = frames / kSampleRate / seconds;
}

BENCHMARK_CAPTURE(clapPlugin, defaults_44k1, 0)->Name("clap/float/defaults_44k1");
BENCHMARK_CAPTURE(clapPlugin, events_44k1, 8)->Name("clap/float/8_events_per_block_44k1");

} // namespace
