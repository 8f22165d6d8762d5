// The VST3 object against a host that hands it what no host should: a NULL
// channel inside a valid bus array, NULL arguments to queryInterface, sample
// rates that are not rates, and such rates with the floating-point traps on.

#include "product/tail.h"
#include "tests/support/trapping_host.h"
#include "vst3/shell/quenvale.h"
#include "vst3_object_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace vst3;
using quenvale::vst3_shell::factory;

// What a buffer the plug-in may not touch holds.
constexpr float kUntouched = 12345.0f;
constexpr int32 kFrames = 64;

class Vst3HostileHost : public quenvale::test::Vst3Object {
protected:
    tresult setup(double rate) {
        ProcessSetup settings{kRealtime, kSample32, kFrames, rate};
        return processor->setupProcessing(&settings);
    }
};

// Each of the four channel pointers NULL in turn, the buses otherwise valid:
// the block reads nothing and writes nothing it was given.
TEST_F(Vst3HostileHost, ANullChannelInAValidBusArrayIsNeitherReadNorWritten) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    ASSERT_EQ(component->setActive(1), kResultOk);
    for (size_t missing = 0; missing < 4; ++missing) {
        std::array<std::vector<float>, 4> channels;
        std::array<float*, 4> pointers{};
        for (size_t channel = 0; channel < 4; ++channel) {
            channels[channel].assign(kFrames, kUntouched);
            pointers[channel] = channel == missing ? nullptr : channels[channel].data();
        }
        AudioBusBuffers input{};
        AudioBusBuffers output{};
        input.numChannels = output.numChannels = 2;
        input.channelBuffers32 = &pointers[0];
        output.channelBuffers32 = &pointers[2];
        ProcessData data{};
        data.symbolicSampleSize = kSample32;
        data.numSamples = kFrames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        processor->process(&data);
        for (size_t channel = 2; channel < 4; ++channel) {
            EXPECT_EQ(channels[channel], std::vector<float>(kFrames, kUntouched))
                << "output " << channel - 2 << " written with channel " << missing << " NULL";
        }
    }
}

TEST_F(Vst3HostileHost, QueryInterfaceWithANullArgumentAnswersAnErrorAndTouchesNothing) {
    FUnknown* objects[] = {component, &factory()};
    for (FUnknown* object : objects) {
        EXPECT_NE(object->queryInterface(FUnknown::iid.data(), nullptr), kResultOk);
        void* untouched = &untouched;
        EXPECT_NE(object->queryInterface(nullptr, &untouched), kResultOk);
        EXPECT_EQ(untouched, &untouched);
    }
}

// Refused, and the tail stays that of the rate the engine runs at.
TEST_F(Vst3HostileHost, SetupProcessingRefusesRatesThatAreNotRates) {
    ASSERT_EQ(setup(48000.0), kResultOk);
    const auto tail = static_cast<uint32>(quenvale::product::kTailSeconds * 48000.0);
    ASSERT_EQ(processor->getTailSamples(), tail);
    for (double rate : quenvale::test::kRatesThatAreNotRates) {
        EXPECT_EQ(setup(rate), kResultFalse) << "rate " << rate;
        EXPECT_EQ(processor->getTailSamples(), tail) << "after rate " << rate;
    }
}

TEST_F(Vst3HostileHost, SetupProcessingRaisesNoTrapAtRatesBeyondAFloat) {
    for (double rate : quenvale::test::kRatesBeyondAFloat) {
        const quenvale::test::TrappingHost traps;
        setup(rate);
    }
}

} // namespace
