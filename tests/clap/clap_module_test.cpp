// The built Quenvale.clap as a CLAP host sees it: loaded with the dynamic
// loader, reached through clap_entry alone and driven through the interface
// by the project's CLAP host. Its audio against the VST 2.4 plug-in's is the
// business of clap_matches_vst2_test.cpp.

#include "clap_plugin_fixture.h"
#include "product/parameters.h"
#include "product/tail.h"
#include "stereo_signal.h"
#include "tests/support/exported_symbols.h"
#include "tools/host/allocation_tripwire.h"
#include "tools/host/clap_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace clap;
using quenvale::host::ClapInstance;
using quenvale::host::ClapParameterEvent;
using quenvale::test::ClapPlugin;
using quenvale::test::expectIdentical;
using quenvale::test::StereoSignal;

using quenvale::test::kClapPluginId;
constexpr double kSampleRate = 48000.0;
// CLAP counts and ids are 32-bit. As ids run from 0, this value also serves below as the first
// index and id that must be refused.
constexpr auto kParameterCount = static_cast<uint32_t>(quenvale::product::kParameterCount);

TEST(ClapModule, ExportsExactlyTheEntryObject) {
    const auto symbols = quenvale::test::exportedSymbols(QUENVALE_NM, QUENVALE_CLAP_PATH);
    // Asserted first, because at() below would throw if the entry were absent.
    ASSERT_EQ(symbols.size(), 1u) << "the module exports more than clap_entry";
    ASSERT_EQ(symbols.count("clap_entry"), 1u);
    // nm prints D for a global symbol in initialised data; a function would show as T.
    EXPECT_EQ(symbols.at("clap_entry").kind, "D") << "clap_entry is a constant data object";
}

// One block of noise through a started instance.
StereoSignal<float> renderNoise(ClapInstance& plugin, uint32_t frames) {
    // Failures here are EXPECTs, since an ASSERT cannot be used in a function that returns a
    // value. The instance is not stopped afterwards, and the reset test relies on that: it resets
    // the instance while it is still started.
    auto input = StereoSignal<float>::noise(frames);
    StereoSignal<float> output(frames);
    EXPECT_TRUE(plugin.start(kSampleRate, 1, frames));
    EXPECT_EQ(plugin.process(input.channelsFrom(0), output.channelsFrom(0), frames),
              kProcessContinue);
    return output;
}

// No value equals the default 0.5, so a setting that gets lost shows. All the events carry 0 as
// their first member, so sent with a block they can be compared with a flush made before it.
const ClapParameterEvent kSettings[] = {
    {0, 0, 0.8}, {0, 1, 0.3}, {0, 2, 0.6}, {0, 3, 0.9}, {0, 4, 0.2}, {0, 5, 0.7f},
};

TEST_F(ClapPlugin, DescribesAStereoReverbWithSixAutomatableParameters) {
    const clap_plugin_descriptor* descriptor = module->firstDescriptor();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->id, kClapPluginId);
    EXPECT_STREQ(descriptor->name, "Quenvale");
    EXPECT_STREQ(descriptor->vendor, "morvantic");
    EXPECT_TRUE(isCompatible(descriptor->clap_version));
    std::vector<std::string> features;
    // The list ends with a null pointer. Copying into strings makes the comparison one of
    // contents, not addresses, and the order counts too.
    for (const char* const* feature = descriptor->features; *feature != nullptr; ++feature) {
        features.emplace_back(*feature);
    }
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "reverb", "stereo"}));
    // Without a host, no instance may be made, even for the right id.
    EXPECT_EQ(module->factory().create_plugin(&module->factory(), nullptr, kClapPluginId), nullptr);

    const auto* ports = plugin->extension<clap_plugin_audio_ports>(kAudioPortsExtension);
    ASSERT_NE(ports, nullptr);
    for (const bool isInput : {true, false}) {
        ASSERT_EQ(ports->count(&plugin->plugin(), isInput), 1u);
        clap_audio_port_info info{};
        ASSERT_TRUE(ports->get(&plugin->plugin(), 0, isInput, &info));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, kStereoPortType);
        EXPECT_TRUE(info.flags & kPortIsMain);
        // Names port 0 of the other direction as partner, so a host may pass one buffer as both
        // input and output, as the heap test below does.
        EXPECT_EQ(info.in_place_pair, 0u);
        EXPECT_FALSE(ports->get(&plugin->plugin(), 1, isInput, &info));
    }

    const auto* params = plugin->extension<clap_plugin_params>(kParamsExtension);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(&plugin->plugin()), kParameterCount);
    for (uint32_t index = 0; index < kParameterCount; ++index) {
        clap_param_info info{};
        ASSERT_TRUE(params->get_info(&plugin->plugin(), index, &info));
        // Other tests use index and id interchangeably, which holds only while the two are equal.
        EXPECT_EQ(info.id, index);
        EXPECT_STREQ(info.name, quenvale::product::kParameters[index].name);
        EXPECT_TRUE(info.flags & kParamIsAutomatable);
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, 1.0);
        EXPECT_EQ(info.default_value, 0.5);
        // A fresh instance must really hold the default it declares; 0.5 has no rounding as a
        // float, so the comparison is exact.
        EXPECT_EQ(plugin->value(index), 0.5);
    }
    clap_param_info info{};
    EXPECT_FALSE(params->get_info(&plugin->plugin(), kParameterCount, &info));
    EXPECT_EQ(plugin->value(kParameterCount), std::nullopt);

    // The tail is counted in frames and so depends on the rate; it is asked for only once a rate
    // is set.
    ASSERT_TRUE(plugin->start(kSampleRate, 1, 1024));
    const auto* latency = plugin->extension<clap_plugin_latency>(kLatencyExtension);
    const auto* tail = plugin->extension<clap_plugin_tail>(kTailExtension);
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(latency->get(&plugin->plugin()), 0u);
    // The product is not truncated here, so this can hold only if the tail is a whole number of
    // frames at 48000 Hz.
    EXPECT_EQ(tail->get(&plugin->plugin()), quenvale::product::kTailSeconds * kSampleRate);
    EXPECT_EQ(plugin->extension<void>("clap.gui"), nullptr);
}

TEST_F(ClapPlugin, TextsOutsideTheParametersRulesAreRefused) {
    // A number must fill the whole text: a trailing letter or a decimal comma refuses it. "nan"
    // and "inf" are refused although strtod would accept them.
    for (const char* text : {"", " ", "abc", "0.5x", "0,5", "nan", "inf", "--1"}) {
        EXPECT_EQ(plugin->textToValue(0, text), std::nullopt) << '"' << text << '"';
    }
    EXPECT_EQ(plugin->textToValue(kParameterCount, "0.5"), std::nullopt);
    // Blanks around a number are allowed, though blanks alone are not. A number beyond the range
    // is limited instead of refused: 7 becomes 1 and -3 becomes 0.
    EXPECT_EQ(plugin->textToValue(0, " 0.25 "), 0.25);
    EXPECT_EQ(plugin->textToValue(0, "7"), 1.0);
    EXPECT_EQ(plugin->textToValue(0, "-3"), 0.0);
    // A short buffer gets the text cut, and terminated.
    EXPECT_EQ(plugin->valueToText(0, 0.25, 4), "0.2");
    EXPECT_EQ(plugin->valueToText(kParameterCount, 0.25), std::nullopt);
}

TEST_F(ClapPlugin, StateLoadsOnlyWholeBlobsAndLimitsTheirValues) {
    // Moves the values off their defaults, so a refused load that fell back to defaults would be
    // noticed below.
    plugin->flush(kSettings);
    const auto before = plugin->saveState();
    ASSERT_TRUE(before.has_value());
    // Six parameters of four bytes each, with no room for a header or version.
    ASSERT_EQ(before->size(), 24u);
    // A blob one byte short is refused and changes nothing.
    EXPECT_FALSE(plugin->loadState({before->begin(), before->end() - 1}));
    // Compares all 24 bytes, so a load that stored the first five values before finding the sixth
    // incomplete would fail.
    EXPECT_EQ(plugin->saveState(), before);
    // Six floats -1, 2, 0.25, 1, 0, 0.75 load as 0, 1, 0.25, 1, 0, 0.75; bytes
    // after the blob are left alone.
    std::vector<unsigned char> blob = {0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x00, 0x40, 0x00,
                                       0x00, 0x80, 0x3e, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x40, 0x3f, 0xde, 0xad};
    ASSERT_TRUE(plugin->loadState(blob, 5));
    // Each of these is exact in both float and double, so no tolerance is needed.
    const double expected[] = {0.0, 1.0, 0.25, 1.0, 0.0, 0.75};
    for (uint32_t id = 0; id < kParameterCount; ++id) {
        EXPECT_EQ(plugin->value(id), expected[id]) << "id " << id;
    }
}

// A host that offers its side of clap.params and notes each rescan.
struct ListeningHost {
    std::vector<uint32_t> rescans;
    clap_host host{};
    clap_host_params params{};

    // Stores its own address in host_data, so the object must stay where it was built: a copy's
    // callbacks would record into the original.
    ListeningHost() {
        // A lambda without captures converts to the plain function pointer CLAP wants; the
        // listener is therefore reached through host_data.
        params.rescan = [](const clap_host* self, uint32_t flags) {
            static_cast<ListeningHost*>(self->host_data)->rescans.push_back(flags);
        };
        params.clear = [](const clap_host*, clap_id, uint32_t) {};
        params.request_flush = [](const clap_host*) {};
        host.clap_version = kDeclaredVersion;
        host.host_data = this;
        host.name = "listening host";
        host.version = "1";
        host.get_extension = [](const clap_host* self, const char* id) -> const void* {
            auto* listener = static_cast<ListeningHost*>(self->host_data);
            // Compared by contents, since the plug-in's id string lies at another address than the
            // test's. Any other extension is answered with null.
            return std::string_view(id) == kParamsExtension ? &listener->params : nullptr;
        };
        host.request_restart = host.request_process =
            host.request_callback = [](const clap_host*) {};
    }
};

TEST_F(ClapPlugin, ALoadedStateIsAnnouncedToTheHostAsNewValues) {
    ListeningHost listener;
    // The listener is declared first and so destroyed last; the instance keeps a valid host until
    // it is gone.
    auto listened = ClapInstance::create(*module, kClapPluginId, &listener.host);
    ASSERT_NE(listened, nullptr);
    plugin->flush(kSettings);
    const auto blob = plugin->saveState();
    ASSERT_TRUE(blob.has_value());
    EXPECT_FALSE(listened->loadState({blob->begin(), blob->begin() + 10}));
    EXPECT_TRUE(listener.rescans.empty()) << "a refused state changed nothing";
    ASSERT_TRUE(listened->loadState(*blob));
    // Exactly one rescan with the values flag alone: one call for each of the six parameters, or
    // an additional flag, would fail.
    EXPECT_EQ(listener.rescans, std::vector<uint32_t>{kRescanValues});
    // The value passes through a float on its way, and 0.8 as a float differs from 0.8 as a
    // double, hence the cast.
    EXPECT_EQ(listened->value(0), static_cast<float>(kSettings[0].value));
}

// What runs on the audio thread (process in both precisions with events,
// flush while not processing, reset, the tail) makes no heap call.
TEST_F(ClapPlugin, AudioThreadCallsMakeNoHeapCall) {
    constexpr uint32_t kFrames = 512;
    ASSERT_TRUE(plugin->start(kSampleRate, 1, kFrames));
    // The buffers and the extension pointer are obtained before the tripwire is armed, as vectors
    // allocate.
    auto floats = StereoSignal<float>::noise(kFrames);
    StereoSignal<double> doubles(kFrames);
    const auto* tail = plugin->extension<clap_plugin_tail>(kTailExtension);
    const clap_plugin& object = plugin->plugin();
    quenvale::host::resetAllocationTripwire();
    {
        quenvale::host::ArmedAllocationTripwire armed;
        // Input and output are the same channels, so this also covers processing in place.
        plugin->process(floats.channelsFrom(0), floats.channelsFrom(0), kFrames, kSettings);
        plugin->process(doubles.channelsFrom(0), doubles.channelsFrom(0), kFrames, kSettings);
        // Puts the instance into the state active but not processing, in which the flush and the
        // reset below are made.
        object.stop_processing(&object);
        plugin->flush(kSettings);
        object.reset(&object);
        tail->get(&object);
        object.start_processing(&object);
    }
    EXPECT_EQ(quenvale::host::allocationTripwireCount(), 0u);
}

// Two instances made alike: the same seeds (see clap_matches_vst2_test.cpp).
class TwoClapPlugins : public ClapPlugin {
protected:
    std::unique_ptr<ClapInstance> newInstance() const {
        // Must come directly before create, for every instance: a second one made without it would
        // draw the next numbers of the sequence and dither differently. It also cancels whatever
        // the fixture's own instance drew.
        std::srand(1);
        auto instance = ClapInstance::create(*module, kClapPluginId);
        EXPECT_NE(instance, nullptr);
        return instance;
    }
};

TEST_F(TwoClapPlugins, FlushWhileActiveButNotProcessingReachesTheNextBlock) {
    constexpr uint32_t kFrames = 6000;
    auto flushed = newInstance();
    ASSERT_TRUE(flushed->start(kSampleRate, 1, kFrames));
    // Only processing stops; the plug-in stays active, so the flush is the sole way for the values
    // to arrive.
    flushed->plugin().stop_processing(&flushed->plugin());
    flushed->flush(kSettings);
    for (const auto& setting : kSettings) {
        EXPECT_EQ(flushed->value(setting.id), static_cast<float>(setting.value));
    }
    ASSERT_TRUE(flushed->plugin().start_processing(&flushed->plugin()));
    const auto output = renderNoise(*flushed, kFrames);

    auto sent = newInstance();
    auto input = StereoSignal<float>::noise(kFrames);
    StereoSignal<float> expected(kFrames);
    ASSERT_TRUE(sent->start(kSampleRate, 1, kFrames));
    // The same settings arrive as events with the block instead of by flush. The comparison relies
    // on noise() giving both instances the same input for the same frame count.
    sent->process(input.channelsFrom(0), expected.channelsFrom(0), kFrames, kSettings);
    expectIdentical(output, expected);
}

TEST_F(TwoClapPlugins, ResetForgetsTheTailAndKeepsTheValues) {
    constexpr uint32_t kFrames = 6000;
    auto played = newInstance();
    played->flush(kSettings);
    // The output is dropped; this block only fills the reverb, so that there is a tail to forget.
    renderNoise(*played, kFrames);
    played->plugin().reset(&played->plugin());
    auto fresh = newInstance();
    fresh->flush(kSettings);
    // One comparison proves both halves of the test's name: a leftover tail would add to the
    // played output, and values reset to their defaults would make it differ from the fresh
    // instance's settings.
    expectIdentical(renderNoise(*played, kFrames), renderNoise(*fresh, kFrames));
}

} // namespace
