// Behaviour of the whole engine across blocks, buffers and precisions.
#include "engine/dither_seeds.h"
#include "engine/reverb_engine.h"
#include "product/parameters.h"
#include "reference/output_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

using quenvale::DitherSeeds;
using quenvale::ReverbEngine;
using quenvale::ReverbParameters;

// Every fresh engine starts from these seeds, so two renders of the same input can be compared bit
// for bit, dither included. The dither replay below starts from them too.
constexpr DitherSeeds kSeeds{4294950001u, 4294960002u};

// Two channels of equal length. Equality is by bits, so 0.0 and -0.0 differ and NaNs with the same
// bits match; both sides must have the same number of frames, as the byte counts come from the
// left operand.
template <typename Sample> struct Stereo {
    std::vector<Sample> left, right;

    explicit Stereo(size_t frames, Sample fill = 0) : left(frames, fill), right(frames, fill) {}
    size_t frames() const { return left.size(); }
    bool operator==(const Stereo& other) const {
        return std::memcmp(left.data(), other.left.data(), left.size() * sizeof(Sample)) == 0 &&
               std::memcmp(right.data(), other.right.data(), right.size() * sizeof(Sample)) == 0;
    }
};

// A noise burst, then digital silence, so output holds dry signal, reflections,
// tail and the guard's work on silence.
template <typename Sample> Stereo<Sample> burst(size_t frames, unsigned seed = 11) {
    // Only the first quarter is noise: of 20000 frames, 5000. The noise is drawn as float even for
    // double signals, so the same seed gives the same values in both precisions.
    Stereo<Sample> signal(frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (size_t i = 0; i < frames / 4; ++i) {
        signal.left[i] = noise(random);
        signal.right[i] = noise(random);
    }
    return signal;
}

// A new engine for each render keeps the tail and the advanced seeds of one run out of the next.
std::unique_ptr<ReverbEngine> freshEngine() {
    return std::make_unique<ReverbEngine>(kSeeds);
}

// Processes frames start to start + count, which must lie within both signals. The engine keeps
// its state between calls, so consecutive ranges form one stream.
template <typename Sample>
void processRange(ReverbEngine& engine, const Stereo<Sample>& in, Stereo<Sample>& out, size_t start,
                  size_t count, const ReverbParameters& parameters, float sampleRate) {
    const Sample* inputs[2] = {in.left.data() + start, in.right.data() + start};
    Sample* outputs[2] = {out.left.data() + start, out.right.data() + start};
    engine.process(inputs, outputs, static_cast<int32_t>(count), parameters, sampleRate);
}

// Renders the input in consecutive blocks whose sizes cycle through `schedule`.
template <typename Sample>
Stereo<Sample> render(ReverbEngine& engine, const Stereo<Sample>& in,
                      const std::vector<size_t>& schedule, const ReverbParameters& parameters = {},
                      float sampleRate = 44100.0f) {
    Stereo<Sample> out(in.frames());
    size_t start = 0;
    for (size_t block = 0; start < in.frames(); ++block) {
        // The schedule must not be empty or hold a zero, or the render could not proceed. With {7,
        // 512, 1, 3000, 33} and 20000 frames, five cycles of 3553 leave 2235; 7, 512 and 1 follow,
        // and the 3000 is cut to the last 1715.
        const size_t count = std::min(schedule[block % schedule.size()], in.frames() - start);
        processRange(engine, in, out, start, count, parameters, sampleRate);
        start += count;
    }
    return out;
}

TEST(ReverbEngine, BlockBoundariesAreInvisible) {
    const auto in = burst<float>(20000);
    const ReverbParameters varied{0.9f, 0.7f, 0.8f, 0.3f, 0.95f, 0.6f};
    for (const auto& parameters : {quenvale::product::defaultReverbParameters(), varied}) {
        // The whole input as one block is the yardstick. Single frames put a boundary everywhere,
        // and the uneven schedule puts boundaries at irregular places, so state lost or restarted
        // at a block's edge shows up as a difference.
        const auto oneBlock = render(*freshEngine(), in, {in.frames()}, parameters);
        EXPECT_TRUE(render(*freshEngine(), in, {1}, parameters) == oneBlock);
        EXPECT_TRUE(render(*freshEngine(), in, {7, 512, 1, 3000, 33}, parameters) == oneBlock);
    }
}

// The outputs written over the inputs: each over its own channel's input, or
// each over the other channel's (crossed), the block processed in place.
TEST(ReverbEngine, InPlaceAndCrossedBuffersMatchSeparateBuffers) {
    const auto in = burst<float>(8192); // a whole number of 256-frame blocks
    const auto separate = render(*freshEngine(), in, {256});
    const struct {
        const char* name;
        bool crossed;
    } layouts[] = {{"in place", false}, {"crossed", true}};
    for (const auto& layout : layouts) {
        // A copy of the input that the engine overwrites. In the crossed layout the left output
        // lands on the right input, so an engine that wrote a frame before reading both of its
        // channels would feed on its own output.
        auto buffers = in;
        auto engine = freshEngine();
        for (size_t start = 0; start < in.frames(); start += 256) {
            float* left = buffers.left.data() + start;
            float* right = buffers.right.data() + start;
            const float* inputs[2] = {left, right};
            float* outputs[2] = {layout.crossed ? right : left, layout.crossed ? left : right};
            engine->process(inputs, outputs, 256, {}, 44100.0f);
        }
        // Crossed processing leaves the left output in the right buffer; swapping puts each
        // channel back where the separate render has it.
        if (layout.crossed) {
            std::swap(buffers.left, buffers.right);
        }
        EXPECT_TRUE(buffers == separate) << layout.name;
    }
}

// The double path computes the very mix the float path dithers: replaying
// the dither on the double output gives the float output bit for bit, even
// when the two paths alternate from block to block on one instance.
TEST(ReverbEngine, DoublePathIsTheFloatPathBeforeDither) {
    const auto inFloat = burst<float>(12000);
    // Every float converts to double exactly, so both paths get the same input values.
    Stereo<double> inDouble(inFloat.frames());
    std::copy(inFloat.left.begin(), inFloat.left.end(), inDouble.left.begin());
    std::copy(inFloat.right.begin(), inFloat.right.end(), inDouble.right.begin());
    const ReverbParameters parameters{0.7f, 0.6f, 0.3f, 0.8f, 0.2f, 0.7f};

    const auto doubles = render(*freshEngine(), inDouble, {300}, parameters);

    // Float and double blocks share this engine's state. If either precision advanced it
    // differently, the blocks after it would no longer match the all-double render.
    auto alternating = freshEngine();
    Stereo<float> floatOut(inFloat.frames());
    Stereo<double> doubleOut(inFloat.frames());
    for (size_t start = 0, block = 0; start < inFloat.frames(); start += 300, ++block) {
        if (block % 2 == 0) {
            processRange(*alternating, inFloat, floatOut, start, 300, parameters, 44100.0f);
        } else {
            processRange(*alternating, inDouble, doubleOut, start, 300, parameters, 44100.0f);
        }
    }

    DitherSeeds seeds = kSeeds;
    for (size_t frame = 0; frame < inFloat.frames(); ++frame) {
        // Must follow the same 300-frame pattern as the loop above: frames 0 to 299 are float, 300
        // to 599 double, 600 to 899 float again.
        const bool floatBlock = (frame / 300) % 2 == 0;
        if (floatBlock) {
            ASSERT_EQ(floatOut.left[frame],
                      quenvale::reference::ditherToFloat(doubles.left[frame], seeds.left));
            ASSERT_EQ(floatOut.right[frame],
                      quenvale::reference::ditherToFloat(doubles.right[frame], seeds.right));
        } else {
            // Double output carries no dither, yet the engine's seeds still advance once per
            // frame. Without these steps the replay would reach the float block at frame 600 with
            // seeds 300 steps behind.
            seeds.left = quenvale::advanceDitherSeed(seeds.left);
            seeds.right = quenvale::advanceDitherSeed(seeds.right);
            ASSERT_EQ(doubleOut.left[frame], doubles.left[frame]);
            ASSERT_EQ(doubleOut.right[frame], doubles.right[frame]);
        }
    }
    EXPECT_EQ(alternating->ditherSeeds().left, seeds.left);
    EXPECT_EQ(alternating->ditherSeeds().right, seeds.right);
}

TEST(ReverbEngine, ZeroAndNegativeFrameCountsChangeNothing) {
    const auto in = burst<float>(4000);
    const auto expected = render(*freshEngine(), in, {1000});

    auto engine = freshEngine();
    Stereo<float> untouched(4, 123.0f);
    const float* inputs[2] = {in.left.data(), in.right.data()};
    float* outputs[2] = {untouched.left.data(), untouched.right.data()};
    for (const int32_t frames : {0, -1, -512, std::numeric_limits<int32_t>::min()}) {
        engine->process(inputs, outputs, frames, {}, 44100.0f);
        // Null channel pointers show that the engine touches no sample when the frame count is
        // zero or negative.
        double* doubleOutputs[2] = {nullptr, nullptr};
        const double* doubleInputs[2] = {nullptr, nullptr};
        engine->process(doubleInputs, doubleOutputs, frames, {}, 44100.0f);
    }
    EXPECT_TRUE(untouched == Stereo<float>(4, 123.0f));
    EXPECT_EQ(engine->ditherSeeds().left, kSeeds.left);
    // The engine must still render like a fresh one, which shows that the empty calls moved none
    // of the state that affects the output.
    EXPECT_TRUE(render(*engine, in, {1000}) == expected);
}

// A non-finite input sample, or one beyond the float range in the double
// path, counts as silence: the output equals that of a zero at the same
// place, so the tail survives a host glitch.
template <typename Sample>
void expectFaultyInputTreatedAsSilence(const std::vector<Sample>& faults) {
    auto clean = burst<Sample>(10000);
    // These frames lie inside the noise, which runs to frame 2499, and across the block boundary
    // at 1024. They are zeroed in the clean signal, and the dirty one holds faults in the same
    // places.
    for (size_t i = 1000; i < 1100; ++i) {
        clean.left[i] = 0;
        clean.right[i] = 0;
    }
    auto dirty = clean;
    for (size_t i = 1000; i < 1100; ++i) {
        dirty.left[i] = faults[i % faults.size()];
        // Offset by one, so the channels get different faults in the same frame: with {nan, inf,
        // -inf}, frame 1000 has inf on the left and -inf on the right.
        dirty.right[i] = faults[(i + 1) % faults.size()];
    }
    const auto out = render(*freshEngine(), dirty, {512});
    EXPECT_TRUE(out == render(*freshEngine(), clean, {512}));
    // Equality by bits alone would also accept two outputs that hold the same NaN.
    for (size_t i = 0; i < out.frames(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    }
}

TEST(ReverbEngine, NonFiniteAndOutOfRangeInputIsTreatedAsSilence) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    expectFaultyInputTreatedAsSilence<float>({nan, inf, -inf});
    // The last three values are finite doubles beyond the float range, whose limit is about
    // 3.4e38.
    expectFaultyInputTreatedAsSilence<double>(
        {nan, inf, -inf, std::numeric_limits<double>::max(), -1e306, 1e39});
}

TEST(ReverbEngine, UnusableSampleRatesKeepTheLastUsableOne) {
    const auto in = burst<double>(6000);
    const auto expected = render(*freshEngine(), in, {1000}, {}, 48000.0f);

    auto engine = freshEngine();
    Stereo<double> out(in.frames());
    // One rate per block of 1000 frames. The first differs from the 44.1 kHz an engine starts
    // with, so falling back to that instead of keeping 48 kHz would change the output.
    const float rates[] = {48000.0f,
                           0.0f,
                           -44100.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           48000.0f};
    for (size_t block = 0; block < 6; ++block) {
        processRange(*engine, in, out, block * 1000, 1000, {}, rates[block]);
    }
    EXPECT_TRUE(out == expected);
    // Before any usable rate the engine runs at 44.1 kHz.
    EXPECT_TRUE(render(*freshEngine(), in, {1000}, {}, 0.0f) ==
                render(*freshEngine(), in, {1000}, {}, 44100.0f));
}

// The processor's floating-point control register, and its bits for
// flushing denormals to zero (on input and output).
#if defined(__SSE2__)
uint64_t controlRegister() {
    return _mm_getcsr();
}
void setControlRegister(uint64_t value) {
    _mm_setcsr(static_cast<unsigned>(value));
}
constexpr uint64_t kFlushToZero = 0x8040u; // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__)
uint64_t controlRegister() {
    uint64_t value;
    // volatile keeps the read from being dropped or merged with another, and the memory clobber
    // keeps memory accesses from being moved across it.
    asm volatile("mrs %0, fpcr" : "=r"(value)::"memory");
    return value;
}
void setControlRegister(uint64_t value) {
    asm volatile("msr fpcr, %0" ::"r"(value) : "memory");
}
constexpr uint64_t kFlushToZero = uint64_t{1} << 24;
#endif

#if defined(__SSE2__) || defined(__aarch64__)
TEST(ReverbEngine, OutputDoesNotDependOnTheHostsFlushToZeroMode) {
    auto in = burst<float>(30000);
    for (size_t i = 20000; i < 20100; ++i) {
        // The smallest subnormal float times 1 to 100, negated on the right. They come long after
        // the noise ends at frame 7500; a processor that flushes denormals would read them as
        // zero.
        in.left[i] = std::numeric_limits<float>::denorm_min() * static_cast<float>(i - 19999);
        in.right[i] = -in.left[i];
    }
    const ReverbParameters wetOnly{1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f};
    const auto ieee = render(*freshEngine(), in, {512}, wetOnly);

    const uint64_t hostMode = controlRegister();
    // Only the flush bits are added; rounding mode and exception masks stay as the host has them.
    const uint64_t flushing = hostMode | kFlushToZero;
    setControlRegister(flushing);
    const auto flushed = render(*freshEngine(), in, {512}, wetOnly);
    // Read before the mode is put back, to see what the engine left behind. The mode is then
    // restored ahead of the checks, so that neither they nor later tests run with flushing on.
    const uint64_t afterProcessing = controlRegister();
    setControlRegister(hostMode);

    EXPECT_TRUE(flushed == ieee);
    EXPECT_EQ(afterProcessing, flushing) << "the host's mode must be restored";
}
#endif

} // namespace
