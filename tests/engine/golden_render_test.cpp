// The reference renders: fixed input, parameters, seeds and block schedule,
// expected output bit for bit, in both precisions.
#include "engine/reverb_engine.h"
#include "engine/simd_variant.h"
#include "product/parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quenvale::DitherSeeds;
using quenvale::ReverbEngine;
using quenvale::ReverbParameters;

// One row of cases.tsv. The product defaults are only a starting point: readCases overwrites the
// six parameters it reads, so a row fixes those itself.
struct GoldenCase {
    std::string name;
    std::string path;
    float sampleRate;
    ReverbParameters parameters = quenvale::product::defaultReverbParameters();
    DitherSeeds seeds;
    int frames;
    int block;
};

std::vector<GoldenCase> readCases() {
    std::ifstream table(std::string(QUENVALE_GOLDEN_DIR) + "/cases.tsv");
    std::vector<GoldenCase> cases;
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        GoldenCase c;
        fields >> c.name >> c.path >> c.sampleRate >> c.parameters.regen >> c.parameters.derez >>
            c.parameters.filter >> c.parameters.earlyRF >> c.parameters.position >>
            c.parameters.dryWet >> c.seeds.left >> c.seeds.right >> c.frames >> c.block;
        // A blank or short row, or one with a field that does not parse, is dropped without a
        // message; the count check in the test notices it.
        if (fields) {
            cases.push_back(c);
        }
    }
    return cases;
}

// Returns all of left, then all of right: with 1000 frames, right starts at index 1000. A file
// that is too short fails the test without stopping it, and the samples not read stay zero.
template <typename Sample> std::vector<Sample> readPlanar(const std::string& file, int frames) {
    std::vector<Sample> samples(2 * static_cast<size_t>(frames));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(Sample)));
    EXPECT_TRUE(in) << "cannot read " << file;
    return samples;
}

template <typename Sample>
void expectGoldenRender(const GoldenCase& c, const char* extension, quenvale::SimdVariant variant) {
    const std::string base = std::string(QUENVALE_GOLDEN_DIR) + "/" + c.name;
    const auto input = readPlanar<Sample>(base + ".in" + extension, c.frames);
    const auto expected = readPlanar<Sample>(base + ".out" + extension, c.frames);
    std::vector<Sample> output(expected.size());

    // One engine serves the whole case, so its state carries over from block to block.
    auto engine = std::make_unique<ReverbEngine>(c.seeds, variant);
    for (int start = 0; start < c.frames; start += c.block) {
        // The last block may be short: 1000 frames in blocks of 300 go as 300, 300, 300, 100. The
        // block size must be above zero, or the loop would not advance.
        const int count = std::min(c.block, c.frames - start);
        const Sample* inputs[2] = {input.data() + start, input.data() + c.frames + start};
        Sample* outputs[2] = {output.data() + start, output.data() + c.frames + start};
        engine->process(inputs, outputs, count, c.parameters, c.sampleRate);
    }
    for (size_t i = 0; i < output.size(); ++i) {
        // Bytes are compared because == would take 0.0 for -0.0. FAIL leaves only this function,
        // so the remaining cases still run. With 1000 frames, index 1203 is reported as channel 1,
        // frame 203.
        if (std::memcmp(&output[i], &expected[i], sizeof(Sample)) != 0) {
            FAIL() << c.name << ": first difference on channel " << i / c.frames << " frame "
                   << i % c.frames << ": " << output[i] << " instead of " << expected[i];
        }
    }
}

// On every instruction-set variant of the engine this processor runs.
TEST(GoldenRender, EveryReferenceCaseMatchesBitForBit) {
    const auto cases = readCases();
    // Without this, a missing table or a dropped row would let the test pass with little or
    // nothing compared. Adding a row means raising the number.
    ASSERT_EQ(cases.size(), 3u);
    for (const quenvale::KernelVariant& row : quenvale::kernelVariants()) {
        const quenvale::SimdVariant variant = row.variant;
        if (!quenvale::simdVariantSupported(variant)) {
            continue;
        }
        SCOPED_TRACE(quenvale::simdVariantName(variant));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.path == "float") {
                expectGoldenRender<float>(c, ".f32", variant);
            } else {
                expectGoldenRender<double>(c, ".f64", variant);
            }
        }
    }
}

} // namespace
