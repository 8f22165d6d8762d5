// Cost of the reverb per stereo frame, the fast engine next to the plain
// reference build of the same arithmetic and next to another reverb plug-in,
// all driven alike: 512-frame blocks of stereo noise, default parameters.
//
// Counters: ns_per_frame (wall-clock nanoseconds per stereo frame, per
// instance), x_realtime (seconds of audio per second of processing), and for
// the spike run the slowest and the 99.9th-percentile block over the median
// block, by the wall clock and by the thread's processor time.
#include "engine/reverb_engine.h"
#include "engine/simd_variant.h"
#include "product/parameters.h"
#include "ratio_report.h"
#include "reference/reverb_engine.h"
#include "tools/host/plugin_host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBlockFrames = 512;
constexpr int kWarmUpBlocks = 200;
constexpr quenvale::DitherSeeds kSeeds{4294950001u, 4294960002u};
const char* const kDragonflyHall = "/usr/lib/lxvst/DragonflyHallReverb-vst.so";

template <typename Sample> struct StereoBlock {
    std::vector<Sample> left, right, outLeft, outRight;
    Sample* inputs[2];
    Sample* outputs[2];

    StereoBlock()
        : left(kBlockFrames), right(kBlockFrames), outLeft(kBlockFrames),
          outRight(kBlockFrames), inputs{left.data(), right.data()}, outputs{outLeft.data(),
                                                                             outRight.data()} {
        std::mt19937 random(1234);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int i = 0; i < kBlockFrames; ++i) {
            left[i] = noise(random);
            right[i] = noise(random);
        }
    }
};

struct Setting {
    quenvale::ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    float sampleRate = 44100.0f;
};

Setting withDerez(float derez) {
    Setting setting;
    setting.parameters.derez = derez;
    return setting;
}

// Knobs above 0.5 run both clocks in their fractional mode: Derez 0.53 ticks
// on about 47% of the frames and Filter 0.57 on about 86% of the Derez ticks,
// in patterns that never repeat (so the ticks cannot be predicted).
Setting withFractionalClocks() {
    Setting setting;
    setting.parameters.derez = 0.53f;
    setting.parameters.filter = 0.57f;
    return setting;
}

Setting at96k() {
    Setting setting;
    setting.sampleRate = 96000.0f;
    return setting;
}

// The fast engine, with the variant the dispatch picks or a given one.
struct FastEngine {
    quenvale::ReverbEngine engine;

    explicit FastEngine(quenvale::SimdVariant variant) : engine(kSeeds, variant) {}

    template <typename Sample> void process(StereoBlock<Sample>& block, const Setting& setting) {
        engine.process(block.inputs, block.outputs, kBlockFrames, setting.parameters,
                       setting.sampleRate);
    }
};

struct ReferenceEngine {
    quenvale::reference::ReverbEngine engine{kSeeds};

    template <typename Sample> void process(StereoBlock<Sample>& block, const Setting& setting) {
        engine.process(block.inputs, block.outputs, kBlockFrames, setting.parameters,
                       setting.sampleRate);
    }
};

std::unique_ptr<FastEngine> makeFast() {
    return std::make_unique<FastEngine>(quenvale::bestSimdVariant());
}

std::unique_ptr<ReferenceEngine> makeReference() {
    return std::make_unique<ReferenceEngine>();
}

void setRateCounters(benchmark::State& state, double frames, Clock::duration elapsed,
                     float sampleRate) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.counters["ns_per_frame"] = seconds * 1e9 / frames;
    state.counters["x_realtime"] = frames / sampleRate / seconds;
}

// One instance, block after block, with the tail already running.
template <typename Sample, typename Make>
void singleInstance(benchmark::State& state, Make make, Setting setting) {
    auto engine = make();
    StereoBlock<Sample> block;
    for (int i = 0; i < kWarmUpBlocks; ++i) {
        engine->process(block, setting);
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        engine->process(block, setting);
        benchmark::DoNotOptimize(block.outLeft.data());
        benchmark::ClobberMemory();
    }
    setRateCounters(state, static_cast<double>(state.iterations()) * kBlockFrames,
                    Clock::now() - start, setting.sampleRate);
}

// A host with 64 inserts on one thread: each instance in turn gets its block.
// Their state (64 x 1.2 MB) no longer fits in the caches.
template <typename Make> void roundRobin(benchmark::State& state, Make make) {
    constexpr int kInstances = 64;
    const Setting setting;
    std::vector<decltype(make())> engines;
    StereoBlock<float> block;
    for (int i = 0; i < kInstances; ++i) {
        engines.push_back(make());
        for (int b = 0; b < kWarmUpBlocks / 4; ++b) {
            engines.back()->process(block, setting);
        }
    }
    const auto start = Clock::now();
    for (auto _ : state) {
        for (auto& engine : engines) {
            engine->process(block, setting);
        }
        benchmark::ClobberMemory();
    }
    setRateCounters(state, static_cast<double>(state.iterations()) * kBlockFrames * kInstances,
                    Clock::now() - start, setting.sampleRate);
}

// Nanoseconds of processor time this thread has used; unlike the wall clock
// it does not count the time the thread was preempted.
double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

struct BlockTimes {
    std::vector<double> ns;

    void setCounters(benchmark::State& state, const std::string& prefix) {
        std::sort(ns.begin(), ns.end());
        const double median = ns[ns.size() / 2];
        state.counters[prefix + "median_block_ns"] = median;
        state.counters[prefix + "max_over_median"] = ns.back() / median;
        state.counters[prefix + "p999_over_median"] = ns[ns.size() * 999 / 1000] / median;
    }
};

// The slowest block of a long run against the median block, by the wall
// clock and by the thread's processor time (the machine is shared: a
// preempted block is slow by the wall clock only).
void spikes(benchmark::State& state) {
    auto engine = makeFast();
    const Setting setting;
    StereoBlock<float> block;
    for (int i = 0; i < kWarmUpBlocks; ++i) {
        engine->process(block, setting);
    }
    BlockTimes wall;
    BlockTimes cpu;
    for (auto _ : state) {
        const auto wallStart = Clock::now();
        const double cpuStart = threadCpuNs();
        engine->process(block, setting);
        benchmark::ClobberMemory();
        cpu.ns.push_back(threadCpuNs() - cpuStart);
        wall.ns.push_back(
            std::chrono::duration<double, std::nano>(Clock::now() - wallStart).count());
    }
    wall.setCounters(state, "wall_");
    cpu.setCounters(state, "cpu_");
}

// Debian's Dragonfly Hall Reverb through our VST 2.4 host, driven alike.
void dragonflyHall(benchmark::State& state) {
    std::string error;
    const auto module = quenvale::host::PluginModule::load(kDragonflyHall, error);
    vst2::AEffect* effect = module ? module->instantiate() : nullptr;
    if (effect == nullptr) {
        state.SkipWithError(module ? "Dragonfly Hall Reverb declined to start" : error.c_str());
        return;
    }
    {
        quenvale::host::PluginInstance instance(effect);
        instance.start(44100.0f, kBlockFrames);
        StereoBlock<float> block;
        for (int i = 0; i < kWarmUpBlocks; ++i) {
            instance.processReplacing(block.inputs, block.outputs, kBlockFrames);
        }
        const auto start = Clock::now();
        for (auto _ : state) {
            instance.processReplacing(block.inputs, block.outputs, kBlockFrames);
            benchmark::DoNotOptimize(block.outLeft.data());
            benchmark::ClobberMemory();
        }
        setRateCounters(state, static_cast<double>(state.iterations()) * kBlockFrames,
                        Clock::now() - start, 44100.0f);
    }
}

template <typename Make> void registerSingleInstance(const std::string& name, Make make) {
    const struct {
        const char* name;
        Setting setting;
    } settings[] = {{"defaults_44k1", {}},
                    {"derez0_44k1", withDerez(0.0f)},
                    {"fractional_clocks_44k1", withFractionalClocks()},
                    {"defaults_96k", at96k()}};
    for (const auto& s : settings) {
        benchmark::RegisterBenchmark((name + "/float/" + s.name).c_str(),
                                     [make, setting = s.setting](benchmark::State& state) {
                                         singleInstance<float>(state, make, setting);
                                     });
        benchmark::RegisterBenchmark((name + "/double/" + s.name).c_str(),
                                     [make, setting = s.setting](benchmark::State& state) {
                                         singleInstance<double>(state, make, setting);
                                     });
    }
}

void registerAll() {
    std::printf("Kernel picked by the dispatch: %s\n",
                quenvale::simdVariantName(quenvale::bestSimdVariant()));
    registerSingleInstance("reference", makeReference);
    registerSingleInstance("fast", makeFast);
    // Every other kernel this processor runs, as fast_<name>.
    for (const quenvale::KernelVariant& row : quenvale::kernelVariants()) {
        if (row.supported() && row.variant != quenvale::bestSimdVariant()) {
            registerSingleInstance(std::string("fast_") + row.name, [variant = row.variant] {
                return std::make_unique<FastEngine>(variant);
            });
        }
    }
    benchmark::RegisterBenchmark("fast/float/64_instances_round_robin",
                                 [](benchmark::State& state) { roundRobin(state, makeFast); })
        ->MinTime(2.0);
    benchmark::RegisterBenchmark("fast/float/spikes_512_frame_blocks", spikes)->Iterations(50000);
    if (std::filesystem::exists(kDragonflyHall)) {
        benchmark::RegisterBenchmark("dragonfly_hall/float/defaults_44k1", dragonflyHall);
    } else {
        std::printf("%s is not installed: its benchmark is skipped\n", kDragonflyHall);
    }
}

} // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    quenvale::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
