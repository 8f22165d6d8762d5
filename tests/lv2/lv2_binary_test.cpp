// The bundle's binary driven directly through the LV2 core interface, the way
// a host does it, for what lilv's tools cannot show: its exports, the reset
// that an activation promises and processing in place.

#include "test_support.h"
#include "tests/support/trapping_host.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

using quenvale::test::expectIdenticalSamples;
using quenvale::test::noiseBurst;
using quenvale::test::quoted;
using quenvale::test::runCommand;

const std::string kBinary = std::string(QUENVALE_LV2_BUNDLE) + "/" + QUENVALE_LV2_BINARY;

class Lv2Binary : public testing::Test {
protected:
    void SetUp() override {
        library = dlopen(kBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
    }
    void TearDown() override {
        if (library) {
            dlclose(library);
        }
    }

    void* library = nullptr;
    LV2_Descriptor_Function entry = nullptr;
};

TEST(Lv2BinaryExports, OnlyTheDescriptorFunction) {
    const auto symbols =
        runCommand("nm -D --defined-only --format=posix " + quoted(kBinary) + " | cut -d' ' -f1");
    ASSERT_EQ(symbols.exitCode, 0);
    EXPECT_EQ(symbols.output, "lv2_descriptor\n");
}

TEST_F(Lv2Binary, DescribesOnePluginUnderItsUri) {
    const LV2_Descriptor* descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, QUENVALE_LV2_URI);
    EXPECT_EQ(entry(1), nullptr);
}

// Runs one activation over `signal` (planar, left then right) in blocks of
// 256 frames and returns the output; in place when `inPlace`.
std::vector<float> renderActivation(const LV2_Descriptor& descriptor, LV2_Handle instance,
                                    std::vector<float> signal, bool inPlace) {
    const int frames = static_cast<int>(signal.size() / 2);
    std::vector<float> separate(signal.size());
    std::vector<float>& output = inPlace ? signal : separate;
    descriptor.activate(instance);
    for (int start = 0; start < frames; start += 256) {
        const auto count = static_cast<uint32_t>(std::min(256, frames - start));
        descriptor.connect_port(instance, 0, signal.data() + start);
        descriptor.connect_port(instance, 1, signal.data() + frames + start);
        descriptor.connect_port(instance, 2, output.data() + start);
        descriptor.connect_port(instance, 3, output.data() + frames + start);
        descriptor.run(instance, count);
    }
    if (descriptor.deactivate) {
        descriptor.deactivate(instance);
    }
    return output;
}

TEST_F(Lv2Binary, EachActivationStartsAfreshAndInPlaceBuffersGiveTheSameOutput) {
    const LV2_Descriptor& descriptor = *entry(0);
    LV2_Handle instance = descriptor.instantiate(&descriptor, 48000.0, "", nullptr);
    ASSERT_NE(instance, nullptr);
    float controls[6] = {0.8f, 0.3f, 0.6f, 0.9f, 0.2f, 0.7f};
    for (uint32_t port = 4; port < 10; ++port) {
        descriptor.connect_port(instance, port, &controls[port - 4]);
    }
    const auto signal = noiseBurst(3000);

    const auto first = renderActivation(descriptor, instance, signal, false);
    const auto inPlace = renderActivation(descriptor, instance, signal, true);
    const auto again = renderActivation(descriptor, instance, signal, false);
    descriptor.cleanup(instance);

    // The tail must still sound at the end of the left channel, 2000 frames
    // after the burst, or the comparisons prove little.
    EXPECT_GT(std::fabs(first[2999]), 1e-3f);
    EXPECT_NE(first, signal);
    // Planar buffers: compared as one channel, frames counted over both halves.
    expectIdenticalSamples(inPlace, first, 1);
    expectIdenticalSamples(again, first, 1);
}

// Some hosts run an instance before activating it, or with a port still
// connected to NULL, while they set up: such a run reads and writes nothing,
// and the instance works normally once it is set up.
TEST_F(Lv2Binary, RunBeforeActivateOrWithANullPortDoesNothing) {
    const LV2_Descriptor& descriptor = *entry(0);
    LV2_Handle instance = descriptor.instantiate(&descriptor, 48000.0, "", nullptr);
    ASSERT_NE(instance, nullptr);
    descriptor.run(instance, 64);

    constexpr uint32_t kFrames = 64;
    constexpr size_t kSamples = 2 * size_t{kFrames};
    std::vector<float> input(kSamples, 0.5f);
    const std::vector<float> untouched(kSamples, 0.25f);
    std::vector<float> output = untouched;
    float controls[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const auto connectAll = [&] {
        descriptor.connect_port(instance, 0, input.data());
        descriptor.connect_port(instance, 1, input.data() + kFrames);
        descriptor.connect_port(instance, 2, output.data());
        descriptor.connect_port(instance, 3, output.data() + kFrames);
        for (uint32_t port = 4; port < 10; ++port) {
            descriptor.connect_port(instance, port, &controls[port - 4]);
        }
    };
    connectAll();
    descriptor.run(instance, kFrames);
    EXPECT_EQ(output, untouched) << "a run before activate wrote output";

    descriptor.activate(instance);
    for (uint32_t port = 0; port < 10; ++port) {
        connectAll();
        descriptor.connect_port(instance, port, nullptr);
        descriptor.run(instance, kFrames);
        EXPECT_EQ(output, untouched) << "a run with port " << port << " at NULL wrote output";
    }
    connectAll();
    descriptor.run(instance, kFrames);
    EXPECT_NE(output, untouched) << "the instance did not process once set up";
    descriptor.cleanup(instance);
}

// A host that traps floating-point exceptions may still hand over a rate
// that is none: no trap fires, and such a rate gives no instance.
TEST_F(Lv2Binary, InstantiateRefusesRatesThatAreNotRatesAndRaisesNoTrap) {
    const LV2_Descriptor& descriptor = *entry(0);
    for (double rate : quenvale::test::kRatesBeyondAFloat) {
        const quenvale::test::TrappingHost traps;
        LV2_Handle instance = descriptor.instantiate(&descriptor, rate, "", nullptr);
        EXPECT_EQ(instance, nullptr) << "rate " << rate;
        if (instance != nullptr) {
            descriptor.cleanup(instance);
        }
    }
    for (double rate : quenvale::test::kRatesThatAreNotRates) {
        LV2_Handle instance = descriptor.instantiate(&descriptor, rate, "", nullptr);
        EXPECT_EQ(instance, nullptr) << "rate " << rate;
        if (instance != nullptr) {
            descriptor.cleanup(instance);
        }
    }
}

} // namespace
