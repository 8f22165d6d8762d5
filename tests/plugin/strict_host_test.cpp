// What strict and careless hosts do to the shell: save and load state from
// several threads while another processes, call the process callbacks with
// nothing to process, trap floating-point exceptions, and set parameters from
// a thread in flush-to-zero mode.

#include "test_host.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace quenvale::test {
namespace {

using namespace vst2;

using Bytes = std::vector<unsigned char>;

Bytes saveChunk(const host::PluginInstance& plugin) {
    void* data = nullptr;
    const VstIntPtr size = plugin.dispatch(effGetChunk, 0, 0, &data);
    const auto* bytes = static_cast<const unsigned char*>(data);
    return data != nullptr && size > 0 ? Bytes(bytes, bytes + size) : Bytes{};
}

Bytes chunkWithAllParametersAt(float value) {
    auto plugin = makeInstance();
    for (VstInt32 index = 0; index < 6; ++index) {
        plugin->setParameter(index, value);
    }
    return saveChunk(*plugin);
}

// Two threads save the state and read the program name while a third loads
// one of two states and names in turn and the test's thread processes. Every
// save must be one of the two states whole, every name one of the two names.
TEST(ConcurrentState, SavesAndNamesAreNeverTorn) {
    constexpr int kLoads = 4000;
    constexpr int kSaves = 4000;
    const std::array<Bytes, 2> states = {chunkWithAllParametersAt(0.2f),
                                         chunkWithAllParametersAt(0.8f)};
    const std::array<std::string, 2> names = {"A short name", "Another, longer name"};
    auto plugin = makeInstance();
    Bytes first = states[0];
    plugin->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(first.size()), first.data());
    plugin->dispatch(effSetProgramName, 0, 0, const_cast<char*>(names[0].c_str()));
    const auto isState = [&](const Bytes& chunk) {
        return chunk == states[0] || chunk == states[1];
    };
    const auto isName = [&](const std::string& name) {
        return name == names[0] || name == names[1];
    };

    std::thread loader([&] {
        for (int load = 0; load < kLoads; ++load) {
            Bytes state = states[static_cast<size_t>(load % 2)];
            plugin->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), state.data());
            plugin->dispatch(effSetProgramName, 0, 0,
                             const_cast<char*>(names[static_cast<size_t>(load % 2)].c_str()));
        }
    });
    std::array<int, 2> tornStates{};
    std::array<int, 2> tornNames{};
    std::vector<std::thread> savers;
    for (size_t saver = 0; saver < 2; ++saver) {
        savers.emplace_back([&, saver] {
            for (int save = 0; save < kSaves; ++save) {
                tornStates[saver] += isState(saveChunk(*plugin)) ? 0 : 1;
                tornNames[saver] += isName(plugin->text(effGetProgramName)) ? 0 : 1;
            }
        });
    }
    StereoBlock<float> block(64, 0.5f);
    for (int processed = 0; processed < 2000; ++processed) {
        plugin->processReplacing(block.channels(), block.channels(), 64);
    }
    loader.join();
    for (std::thread& saver : savers) {
        saver.join();
    }
    EXPECT_EQ(tornStates[0] + tornStates[1], 0);
    EXPECT_EQ(tornNames[0] + tornNames[1], 0);
    EXPECT_TRUE(block.allFinite());
}

// Hosts send blocks of nothing, with null channel arrays, while they set up.
TEST(EmptyBlocks, ReadNothingAndLeaveTheStateAlone) {
    auto probed = makeInstance(5);
    auto untouched = makeInstance(5);
    StereoBlock<float> floats(16, 0.25f);
    StereoBlock<double> doubles(16, 0.25);
    std::array<float*, 2> nullFloats{};
    std::array<double*, 2> nullDoubles{};
    for (VstInt32 frames : {0, -1, -64, std::numeric_limits<VstInt32>::min()}) {
        probed->processReplacing(nullptr, nullptr, frames);
        probed->processDoubleReplacing(nullptr, nullptr, frames);
        probed->processReplacing(nullFloats.data(), nullFloats.data(), frames);
        probed->processDoubleReplacing(nullDoubles.data(), nullDoubles.data(), frames);
        probed->processReplacing(floats.channels(), floats.channels(), frames);
        probed->processDoubleReplacing(doubles.channels(), doubles.channels(), frames);
    }
    // Null arrays with frames to process: nothing is read or written either.
    probed->processReplacing(nullptr, nullptr, 16);
    probed->processDoubleReplacing(nullptr, nullptr, 16);
    probed->processReplacing(nullFloats.data(), floats.channels(), 16);
    probed->processDoubleReplacing(doubles.channels(), nullDoubles.data(), 16);
    EXPECT_EQ(floats.left, StereoBlock<float>(16, 0.25f).left) << "an empty block wrote output";
    EXPECT_EQ(doubles.right, StereoBlock<double>(16, 0.25).right) << "an empty block wrote output";

    StereoBlock<float> afterProbing(512, 0.5f);
    StereoBlock<float> reference(512, 0.5f);
    probed->processReplacing(afterProbing.channels(), afterProbing.channels(), 512);
    untouched->processReplacing(reference.channels(), reference.channels(), 512);
    EXPECT_EQ(afterProbing.left, reference.left) << "an empty block changed the engine's state";
    EXPECT_EQ(afterProbing.right, reference.right);
}

#if defined(__x86_64__)

// What a call left behind on the thread that made it: the SSE control and
// status register and errno, both of which must be as the host had them.
struct Leftovers {
    unsigned controlBefore = 0;
    unsigned controlAfter = 0;
    int errnoAfter = 0;
};

constexpr int kHostErrno = EILSEQ;

// Runs `call` as a host that traps every floating-point exception does: a
// trap ends the test program with SIGFPE. The call must not compute here.
template <typename Call> Leftovers callTrappingExceptions(Call call) {
    Leftovers leftovers;
    feenableexcept(FE_ALL_EXCEPT);
    errno = kHostErrno;
    leftovers.controlBefore = _mm_getcsr();
    call();
    leftovers.controlAfter = _mm_getcsr();
    leftovers.errnoAfter = errno;
    fedisableexcept(FE_ALL_EXCEPT);
    return leftovers;
}

void expectHostStateKept(const Leftovers& leftovers, const std::string& call) {
    EXPECT_EQ(leftovers.controlAfter, leftovers.controlBefore)
        << call << " changed the host's floating-point control and status register";
    EXPECT_EQ(leftovers.errnoAfter, kHostErrno) << call << " changed errno";
}

// The knob settings whose block set-up underflows (a clock knob at or near 1)
// and a NaN at each parameter, at the rates where each fault first showed.
TEST(FloatingPointTraps, NoCallThatComputesRaisesOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float sampleRate : {44100.0f, 48000.0f, 96000.0f}) {
        for (VstInt32 index = 0; index < 6; ++index) {
            for (float value : {0.999f, 1.0f, 0.0f, nan}) {
                auto plugin = makeInstance();
                plugin->dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
                const std::string setting = "parameter " + std::to_string(index) + " at " +
                                            std::to_string(value) + ", " +
                                            std::to_string(sampleRate) + " Hz";
                expectHostStateKept(
                    callTrappingExceptions([&] { plugin->setParameter(index, value); }),
                    "setParameter, " + setting);
                StereoBlock<float> floats(64, nan);
                StereoBlock<double> doubles(64, 0.5);
                expectHostStateKept(callTrappingExceptions([&] {
                                        plugin->processReplacing(floats.channels(),
                                                                 floats.channels(), 64);
                                    }),
                                    "processReplacing of a NaN, " + setting);
                expectHostStateKept(callTrappingExceptions([&] {
                                        plugin->processDoubleReplacing(doubles.channels(),
                                                                       doubles.channels(), 64);
                                    }),
                                    "processDoubleReplacing, " + setting);
            }
        }
    }
}

TEST(FloatingPointTraps, ChunkLoadAndDisplayRaiseNone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    auto plugin = makeInstance();
    std::array<float, 6> values = {nan,  -nan, std::numeric_limits<float>::infinity(),
                                   tiny, 0.7f, -1.0f};
    Bytes chunk(24);
    std::memcpy(chunk.data(), values.data(), chunk.size());
    expectHostStateKept(
        callTrappingExceptions([&] { plugin->dispatch(effSetChunk, 0, 24, chunk.data()); }),
        "effSetChunk with NaN, infinite and subnormal values");
    for (VstInt32 index = 0; index < 6; ++index) {
        std::array<char, kVstMaxParamStrLen + 1> text{};
        expectHostStateKept(callTrappingExceptions([&] {
                                plugin->dispatch(effGetParamDisplay, index, 0, text.data());
                            }),
                            "effGetParamDisplay index " + std::to_string(index));
    }
}

// A host's UI thread in flush-to-zero and denormals-are-zero mode sets a
// subnormal value, which lies within 0..1: it is stored as sent, so the host
// reads back and saves what it set, whatever its thread's mode.
TEST(SubnormalParameter, IsStoredAsSentUnderDenormalsAreZero) {
    constexpr unsigned kFlushToZero = 1u << 15;
    constexpr unsigned kDenormalsAreZero = 1u << 6;
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float smallest = std::numeric_limits<float>::min() / 2.0f;
    auto plugin = makeInstance();
    Bytes chunk(24);
    const std::array<float, 6> loaded = {smallest, tiny, 0.5f, 0.5f, 0.5f, 0.5f};
    std::memcpy(chunk.data(), loaded.data(), chunk.size());

    const unsigned hostControl = _mm_getcsr();
    _mm_setcsr(hostControl | kFlushToZero | kDenormalsAreZero);
    plugin->setParameter(2, tiny);
    plugin->setParameter(3, smallest);
    const float readBack[2] = {plugin->getParameter(2), plugin->getParameter(3)};
    plugin->dispatch(effSetChunk, 0, 24, chunk.data());
    const std::array<float, 2> chunkRead = {plugin->getParameter(0), plugin->getParameter(1)};
    _mm_setcsr(hostControl);

    EXPECT_EQ(std::bit_cast<uint32_t>(readBack[0]), std::bit_cast<uint32_t>(tiny));
    EXPECT_EQ(std::bit_cast<uint32_t>(readBack[1]), std::bit_cast<uint32_t>(smallest));
    EXPECT_EQ(std::bit_cast<uint32_t>(chunkRead[0]), std::bit_cast<uint32_t>(smallest));
    EXPECT_EQ(std::bit_cast<uint32_t>(chunkRead[1]), std::bit_cast<uint32_t>(tiny));
}

#endif

} // namespace
} // namespace quenvale::test
