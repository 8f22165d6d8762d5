// The built Quenvale.clap against a host that hands it what no host should:
// a NULL channel inside a valid port, a NULL port array with a count of 1,
// and sample rates that are not rates.

#include "clap_plugin_fixture.h"
#include "product/tail.h"
#include "tests/support/trapping_host.h"
#include "tools/host/clap_host.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace clap;

// Exactly representable as a float, so outputs can be compared with ==, and a zero written by the
// plug-in shows as clearly as any other sample.
constexpr float kUntouched = 12345.0f;
constexpr uint32_t kFrames = 64;

class ClapHostileHost : public quenvale::test::ClapPlugin {
protected:
    uint32_t tail() const {
        const auto* extension = plugin->extension<clap_plugin_tail>(kTailExtension);
        return extension->get(&plugin->plugin());
    }

    // Four channels of the untouched value, two for each port.
    struct Channels {
        // Channels 0 and 1 serve the input port, 2 and 3 the output port. The pointers refer to
        // this object's own vectors, so a copy would still point at the original's samples.
        std::array<std::vector<float>, 4> samples;
        std::array<float*, 4> pointers{};
        Channels() {
            for (size_t channel = 0; channel < 4; ++channel) {
                samples[channel].assign(kFrames, kUntouched);
                pointers[channel] = samples[channel].data();
            }
        }
        // Looks at the vectors, not the pointers, so a channel whose pointer a test has set to
        // NULL is still compared.
        bool outputsUntouched() const {
            const std::vector<float> untouched(kFrames, kUntouched);
            return samples[2] == untouched && samples[3] == untouched;
        }
    };

    // Calls the plug-in's own process function with the pointers exactly as given. The port counts
    // stay 1 even for a NULL array, which is the contradiction under test; members not set here
    // are zero or null.
    clap_process_status process(const clap_audio_buffer* inputs, clap_audio_buffer* outputs) {
        clap_process block{};
        block.frames_count = kFrames;
        block.audio_inputs = inputs;
        block.audio_outputs = outputs;
        block.audio_inputs_count = 1;
        block.audio_outputs_count = 1;
        return plugin->plugin().process(&plugin->plugin(), &block);
    }
};

TEST_F(ClapHostileHost, ANullChannelInAValidPortIsNeitherReadNorWritten) {
    ASSERT_TRUE(plugin->start(48000.0, 1, kFrames));
    // Rounds 0 and 1 drop an input channel, 2 and 3 an output channel. With channel 3 missing,
    // channel 2 is still valid and must stay untouched too: the block is refused whole, not half
    // rendered.
    for (size_t missing = 0; missing < 4; ++missing) {
        Channels channels;
        channels.pointers[missing] = nullptr;
        clap_audio_buffer input{};
        clap_audio_buffer output{};
        input.data32 = &channels.pointers[0];
        output.data32 = &channels.pointers[2];
        input.channel_count = output.channel_count = 2;
        EXPECT_EQ(process(&input, &output), kProcessError) << "channel " << missing << " NULL";
        EXPECT_TRUE(channels.outputsUntouched()) << "channel " << missing << " NULL";
    }
}

TEST_F(ClapHostileHost, ANullPortArrayWithACountOfOneIsNeitherReadNorWritten) {
    ASSERT_TRUE(plugin->start(48000.0, 1, kFrames));
    Channels channels;
    clap_audio_buffer input{};
    clap_audio_buffer output{};
    input.data32 = &channels.pointers[0];
    output.data32 = &channels.pointers[2];
    input.channel_count = output.channel_count = 2;
    // Here the output is valid memory, so a write is detectable. In the reverse case below there
    // is no output to inspect and the status alone decides.
    EXPECT_EQ(process(nullptr, &output), kProcessError);
    EXPECT_TRUE(channels.outputsUntouched());
    EXPECT_EQ(process(&input, nullptr), kProcessError);
}

// Refused, and the tail stays that of the rate the engine runs at.
TEST_F(ClapHostileHost, ActivateRefusesRatesThatAreNotRates) {
    ASSERT_TRUE(plugin->start(48000.0, 1, kFrames));
    const auto expected = static_cast<uint32_t>(quenvale::product::kTailSeconds * 48000.0);
    // Fixes the baseline before any bad rate is tried; without it the later comparisons would
    // prove nothing.
    ASSERT_EQ(tail(), expected);
    plugin->stop();
    for (double rate : quenvale::test::kRatesThatAreNotRates) {
        EXPECT_FALSE(plugin->start(rate, 1, kFrames)) << "rate " << rate;
        // Asked after each refusal, so a rate that slipped into the tail is named by the round
        // that caused it.
        EXPECT_EQ(tail(), expected) << "after rate " << rate;
    }
}

TEST_F(ClapHostileHost, ActivateRaisesNoTrapAtRatesBeyondAFloat) {
    for (double rate : quenvale::test::kRatesBeyondAFloat) {
        // Made before activate and destroyed at the end of the round, so it spans the call. The
        // result of activate is dropped: accepting and refusing the rate both pass.
        const quenvale::test::TrappingHost traps;
        plugin->plugin().activate(&plugin->plugin(), rate, 1, kFrames);
    }
}

} // namespace
