// Cost of writing a render's output, per stereo frame: libsndfile's own
// float samples next to the renderer's rounding to 16 bits, with and without
// TPDF dither, each into an unnamed file as a render writes it.
#include "tools/render/output_file.h"
#include "tools/render/sound_file_writer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace {

using namespace quenvale::render;

constexpr int kBlockFrames = 512;
constexpr int kBlocks = 256;

void writeBlocks(benchmark::State& state, int format, Dither dither) {
    std::vector<float> left(kBlockFrames);
    std::vector<float> right(kBlockFrames);
    for (int frame = 0; frame < kBlockFrames; ++frame) {
        left[frame] = 0.5f * std::sin(0.01f * static_cast<float>(frame));
        right[frame] = -left[frame];
    }
    const std::string target =
        (std::filesystem::temp_directory_path() / "quenvale-render-bench.wav").string();
    OutputFormat output;
    output.format = SF_FORMAT_WAV | format;
    for (auto _ : state) {
        PendingFile pending(target, target, true);
        SoundFileWriter writer(pending, output, 48000, dither);
        for (int block = 0; block < kBlocks; ++block) {
            writer.write(left.data(), right.data(), kBlockFrames);
        }
        writer.finish();
    }
    // Frames per second of wall-clock time.
    state.SetItemsProcessed(state.iterations() * kBlocks * kBlockFrames);
}

void BM_WriteFloat(benchmark::State& state) {
    writeBlocks(state, SF_FORMAT_FLOAT, Dither::off);
}
void BM_WriteSixteenBitRounded(benchmark::State& state) {
    writeBlocks(state, SF_FORMAT_PCM_16, Dither::off);
}
void BM_WriteSixteenBitDithered(benchmark::State& state) {
    writeBlocks(state, SF_FORMAT_PCM_16, Dither::tpdf);
}

BENCHMARK(BM_WriteFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSixteenBitRounded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSixteenBitDithered)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
