// The fast engine against the plain reference build, bit for bit, for every
// instruction-set variant this processor runs: random parameter sets, sample
// rates from 22050 to 192000, block schedules from 1 frame to thousands,
// in-place and crossed buffers, float and double blocks alternating, and
// parameters and rates changing mid-stream.
#include "engine/input_guard.h"
#include "engine/kernels/lanes_plain.h"
#include "engine/kernels/reverb_kernel.h"
#include "engine/reverb_engine.h"
#include "engine/simd_variant.h"
#include "reference/output_stage.h"
#include "reference/reverb_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using quenvale::SimdVariant;

std::vector<SimdVariant> supportedVariants() {
    std::vector<SimdVariant> variants;
    for (const quenvale::KernelVariant& row : quenvale::kernelVariants()) {
        const quenvale::SimdVariant variant = row.variant;
        if (quenvale::simdVariantSupported(variant)) {
            variants.push_back(variant);
        }
    }
    return variants;
}

template <typename Sample>
bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

// A knob value: mostly anywhere in 0..1, sometimes an edge of the folds and
// modes, now and then something a careless host might send.
float randomKnob(std::mt19937& random) {
    static const float edges[] = {0.0f,
                                  0.25f,
                                  0.5f,
                                  0.50001f,
                                  0.75f,
                                  1.0f,
                                  0.1f,
                                  0.2f,
                                  -0.5f,
                                  1.5f,
                                  std::numeric_limits<float>::quiet_NaN()};
    if (random() % 6 == 0) {
        return edges[random() % std::size(edges)];
    }
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
}

float randomRate(std::mt19937& random) {
    static const float common[] = {22050.0f, 44100.0f,  48000.0f, 88200.0f,
                                   96000.0f, 176400.0f, 192000.0f};
    static const float unusable[] = {0.0f, -44100.0f, std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN()};
    const auto pick = random() % 10;
    if (pick == 0) {
        return unusable[random() % std::size(unusable)];
    }
    if (pick < 5) {
        return common[random() % std::size(common)];
    }
    return std::uniform_real_distribution<float>(22050.0f, 192000.0f)(random);
}

quenvale::ReverbParameters randomParameters(std::mt19937& random) {
    return {randomKnob(random), randomKnob(random), randomKnob(random),
            randomKnob(random), randomKnob(random), randomKnob(random)};
}

// Input of one block: noise of some level, silence, values around the
// denormal guard's threshold, now and then a non-finite sample.
template <typename Sample> std::vector<Sample> randomInput(std::mt19937& random, int samples) {
    std::vector<Sample> input(static_cast<size_t>(samples), Sample(0));
    const auto kind = random() % 5;
    if (kind == 0) {
        return input;
    }
    const double level = kind == 1 ? 1.18e-23 : std::pow(10.0, -static_cast<double>(random() % 7));
    std::uniform_real_distribution<double> noise(-level * 2, level * 2);
    for (auto& sample : input) {
        sample = static_cast<Sample>(noise(random));
        if (random() % 4000 == 0) {
            sample = random() % 2 ? std::numeric_limits<Sample>::quiet_NaN()
                                  : -std::numeric_limits<Sample>::infinity();
        }
    }
    return input;
}

// Both engines from the same seeds, fed the same blocks.
class EnginePair {
public:
    EnginePair(quenvale::DitherSeeds seeds, SimdVariant variant)
        : fast(std::make_unique<quenvale::ReverbEngine>(seeds, variant)),
          plain(std::make_unique<quenvale::reference::ReverbEngine>(seeds)) {}

    // How the buffers are laid out for the fast engine: apart, in place, or
    // in place with the channels crossed.
    enum class Buffers { separate, inPlace, crossed };

    template <typename Sample>
    void expectSameBlock(const std::vector<Sample>& input, int frames,
                         const quenvale::ReverbParameters& p, float rate, Buffers buffers) {
        const size_t n = static_cast<size_t>(frames > 0 ? frames : 0);
        // One sample more than the block, which nothing may touch.
        std::vector<Sample> expected(2 * n + 1, Sample(7));
        const Sample* plainIn[2] = {input.data(), input.data() + n};
        Sample* plainOut[2] = {expected.data(), expected.data() + n};
        plain->process(plainIn, plainOut, frames, p, rate);

        std::vector<Sample> buffer(2 * n + 1, Sample(7));
        const Sample* fastIn[2] = {input.data(), input.data() + n};
        if (buffers != Buffers::separate) {
            std::copy(input.begin(), input.end(), buffer.begin());
            fastIn[0] = buffer.data();
            fastIn[1] = buffer.data() + n;
        }
        Sample* fastOut[2] = {buffer.data(), buffer.data() + n};
        if (buffers == Buffers::crossed) {
            std::swap(fastOut[0], fastOut[1]);
            std::swap_ranges(expected.begin(), expected.begin() + static_cast<long>(n),
                             expected.begin() + static_cast<long>(n));
        }
        fast->process(fastIn, fastOut, frames, p, rate);
        ASSERT_TRUE(sameBits(buffer, expected));
        ASSERT_EQ(fast->ditherSeeds().left, plain->ditherSeeds().left);
        ASSERT_EQ(fast->ditherSeeds().right, plain->ditherSeeds().right);
    }

private:
    std::unique_ptr<quenvale::ReverbEngine> fast;
    std::unique_ptr<quenvale::reference::ReverbEngine> plain;
};

// Block sizes from a single frame to a few thousand, with a bias towards
// the short ones that cut batches in odd places; sometimes none at all.
int randomBlockSize(std::mt19937& random) {
    switch (random() % 8) {
    case 0:
        return 1 + static_cast<int>(random() % 3);
    case 1:
        return static_cast<int>(random() % 3) - 1; // -1, 0 or 1
    case 2:
        return 1 + static_cast<int>(random() % 5000);
    default:
        return 1 + static_cast<int>(random() % 700);
    }
}

void runSession(unsigned session, SimdVariant variant, int totalFrames) {
    std::mt19937 random(session);
    const quenvale::DitherSeeds seeds{4294934529u + static_cast<uint32_t>(random() % 32767),
                                      4294934529u + static_cast<uint32_t>(random() % 32767)};
    EnginePair pair(seeds, variant);
    auto parameters = randomParameters(random);
    float rate = randomRate(random);
    for (int done = 0; done < totalFrames;) {
        if (random() % 4 == 0) {
            parameters = randomParameters(random);
        }
        if (random() % 8 == 0) {
            rate = randomRate(random);
        }
        const int frames = randomBlockSize(random);
        const auto buffers = static_cast<EnginePair::Buffers>(random() % 3);
        SCOPED_TRACE(testing::Message() << "session " << session << " frame " << done << " block "
                                        << frames << " rate " << rate);
        if (random() % 2 == 0) {
            pair.expectSameBlock(randomInput<float>(random, 2 * std::max(frames, 0)), frames,
                                 parameters, rate, buffers);
        } else {
            pair.expectSameBlock(randomInput<double>(random, 2 * std::max(frames, 0)), frames,
                                 parameters, rate, buffers);
        }
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        done += std::max(frames, 1);
    }
}

TEST(ReferenceMatch, RandomSessionsMatchBitForBitOnEveryVariant) {
    for (const auto variant : supportedVariants()) {
        SCOPED_TRACE(quenvale::simdVariantName(variant));
        for (unsigned session = 1; session <= 60; ++session) {
            runSession(session, variant, 40000);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

// Long enough for every delay line to wrap many times and the tail to build
// up, at the settings where the network ticks most often.
TEST(ReferenceMatch, LongRunsAtTheFastestClockMatchOnEveryVariant) {
    for (const auto variant : supportedVariants()) {
        SCOPED_TRACE(quenvale::simdVariantName(variant));
        EnginePair pair({4294950001u, 4294960002u}, variant);
        std::mt19937 random(99);
        const quenvale::ReverbParameters full{1.0f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f};
        for (int block = 0; block < 400; ++block) {
            pair.expectSameBlock(randomInput<float>(random, 2 * 512), 512, full, 44100.0f,
                                 EnginePair::Buffers::separate);
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

// The engine skips the guard for a block in which no sample needs it; the
// check must agree with the guard itself at every edge of its range.
template <typename Sample> void expectGuardCheckAgrees() {
    const double threshold = 1.18e-23;
    const double floatMax = std::numeric_limits<float>::max();
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {
        0.0,
        threshold,
        std::nextafter(threshold, 0.0),
        std::nextafter(threshold, inf),
        static_cast<double>(static_cast<float>(threshold)),
        static_cast<double>(std::nextafter(static_cast<float>(threshold), 0.0f)),
        static_cast<double>(std::nextafter(static_cast<float>(threshold), 1.0f)),
        floatMax,
        std::nextafter(floatMax, inf),
        std::nextafter(floatMax, 0.0),
        1e300,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<float>::denorm_min(),
        0.5,
        inf,
        std::numeric_limits<double>::quiet_NaN()};
    for (const double edge : edges) {
        for (const double value : {edge, -edge}) {
            const auto sample = static_cast<Sample>(value);
            const double widened = static_cast<double>(sample);
            const bool replaced = std::bit_cast<uint64_t>(quenvale::guardDenormal(widened, 1u)) !=
                                  std::bit_cast<uint64_t>(widened);
            EXPECT_EQ(quenvale::needsGuard(&sample, 1), replaced) << "sample " << widened;
        }
    }
}

TEST(ReferenceMatch, BlocksSkipTheGuardOnlyWhenNoSampleNeedsIt) {
    expectGuardCheckAgrees<float>();
    expectGuardCheckAgrees<double>();
}

// Mix values of every kind a mix can take: zero, subnormal floats, values
// that round across a power of two, beyond the float range, non-finite.
std::vector<double> edgeMixValues() {
    const double inf = std::numeric_limits<double>::infinity();
    const double floatMin = std::numeric_limits<float>::min();
    const double floatTiny = std::numeric_limits<float>::denorm_min();
    const double floatMax = std::numeric_limits<float>::max();
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.5,
                                  0.999999999,
                                  1.0 - 1e-17,
                                  floatMin,
                                  floatTiny,
                                  floatTiny / 3,
                                  floatTiny * 1000.0,
                                  floatMin * 0.75,
                                  floatMax,
                                  floatMax * 1.0000001,
                                  1e300,
                                  -1e300,
                                  1e-300,
                                  std::numeric_limits<double>::denorm_min(),
                                  inf,
                                  -inf,
                                  std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(5);
    for (int i = 0; i < 20000; ++i) {
        const int exponent = static_cast<int>(random() % 320) - 160;
        values.push_back(
            std::ldexp(std::uniform_real_distribution<double>(-1, 1)(random), exponent));
        values.push_back(std::bit_cast<double>(random()));
    }
    return values;
}

// The xorshift step run backwards: each x ^= x << k (or >> k) is undone by
// repeating it until the shifted-in bits run out.
uint32_t retreatDitherSeed(uint32_t seed) {
    const auto undoLeft = [](uint32_t y, int k) {
        uint32_t x = y;
        for (int bits = k; bits < 32; bits += k) {
            x = y ^ (x << k);
        }
        return x;
    };
    const auto undoRight = [](uint32_t y, int k) {
        uint32_t x = y;
        for (int bits = k; bits < 32; bits += k) {
            x = y ^ (x >> k);
        }
        return x;
    };
    return undoLeft(undoRight(undoLeft(seed, 5), 17), 13);
}

constexpr uint32_t kEdgeSeeds[] = {1u, 2147483647u, 2147483648u, 4294967295u, 4294950001u};

// The dither's size comes from bits, not from frexp and pow; the two agree.
TEST(ReferenceMatch, DitherWithoutFrexpOrPowMatchesOnEdgeValues) {
    for (const uint32_t seed : kEdgeSeeds) {
        ASSERT_EQ(quenvale::advanceDitherSeed(retreatDitherSeed(seed)), seed);
    }
    using Lane = quenvale::PlainLanes<1>;
    for (const double value : edgeMixValues()) {
        int exponent = 0;
        std::frexp(static_cast<double>(static_cast<float>(value)), &exponent);
        const double expected = std::pow(2.0, static_cast<double>(exponent + 62));
        ASSERT_EQ(Lane::ditherScale(Lane(value)).v[0], expected) << "mix " << value;
    }
}

// The same through each variant's batched output stage: with no wet signal
// and full dry gain its mix is the guarded input itself.
TEST(ReferenceMatch, BatchedDitherMatchesOnEdgeValuesOnEveryVariant) {
    const auto values = edgeMixValues();
    auto frames = std::make_unique<quenvale::FrameBatch>();
    double tickOutputs[3][2] = {};
    std::vector<float> left(quenvale::kMaxBatchFrames);
    std::vector<float> right(quenvale::kMaxBatchFrames);
    for (const auto variant : supportedVariants()) {
        SCOPED_TRACE(quenvale::simdVariantName(variant));
        for (size_t first = 0; first < values.size(); first += quenvale::kMaxBatchFrames - 1) {
            // An odd count, so that the narrow tail of a wide variant runs too.
            frames->count = static_cast<int>(
                std::min<size_t>(quenvale::kMaxBatchFrames - 1, values.size() - first));
            for (int f = 0; f < frames->count; ++f) {
                frames->guarded[f][0] = values[first + static_cast<size_t>(f)];
                frames->guarded[f][1] = -values[first + static_cast<size_t>(f)];
                frames->position[f] = 0.0;
                frames->seeds[f][0] = kEdgeSeeds[f % 5];
                frames->seeds[f][1] = kEdgeSeeds[(f + 2) % 5];
                frames->ticksSoFar[f] = 0;
            }
            double lastInterp[2] = {0.0, 0.0};
            quenvale::reverbKernel(variant).outputFloat(*frames, tickOutputs, lastInterp,
                                                        {0.0, 1.0}, left.data(), right.data());
            for (int f = 0; f < frames->count; ++f) {
                for (int channel = 0; channel < 2; ++channel) {
                    const double mix = 0.0 + frames->guarded[f][channel];
                    // The batch holds the seed after its advance; the
                    // reference advances from the value before.
                    uint32_t seed = retreatDitherSeed(frames->seeds[f][channel]);
                    const float expected = quenvale::reference::ditherToFloat(mix, seed);
                    const float got =
                        channel == 0 ? left[static_cast<size_t>(f)] : right[static_cast<size_t>(f)];
                    ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(expected))
                        << "mix " << mix << " seed " << seed;
                }
            }
        }
    }
}

} // namespace
