// The built Quenvale.clap as a CLAP host sees it: loaded with the dynamic
// loader and reached through clap_entry alone. Its audio, parameter texts
// and state are held against the VST 2.4 plug-in (Quenvale.so, loaded into
// the same process) on the same session.
//
// Dither. Each plug-in draws its dither seeds from the C library's rand()
// when an instance is made, the VST 2.4 plug-in in its constructor, the CLAP
// plug-in in create_plugin. Both modules use the process's one C library, so
// srand(1) before each instance (glibc's state at start-up) gives each the
// same seeds, and the float path's output can be compared bit for bit.

#include "product/parameters.h"
#include "tools/host/clap_host.h"
#include "tools/host/plugin_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace clap;
using quenvale::host::ClapInstance;
using quenvale::host::ClapModule;
using quenvale::host::ClapParameterEvent;
using quenvale::host::PluginInstance;
using quenvale::host::PluginModule;

constexpr const char* kPluginId = "example.morvantic.quenvale";
constexpr double kSampleRate = 48000.0;
constexpr uint32_t kParameterCount = 6;

// Kind and name of every symbol the module defines in its dynamic table.
std::map<std::string, std::string> exportedSymbols() {
    const std::string command =
        std::string(QUENVALE_NM) + " -D --defined-only " + QUENVALE_CLAP_PATH;
    std::map<std::string, std::string> symbols;
    FILE* listing = popen(command.c_str(), "r");
    if (listing == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return symbols;
    }
    char line[512];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        symbols[name] = kind;
    }
    EXPECT_EQ(pclose(listing), 0) << command;
    return symbols;
}

TEST(ClapModule, ExportsExactlyTheEntryObject) {
    const auto symbols = exportedSymbols();
    ASSERT_EQ(symbols.size(), 1u) << "the module exports more than clap_entry";
    ASSERT_EQ(symbols.count("clap_entry"), 1u);
    EXPECT_EQ(symbols.at("clap_entry"), "D") << "clap_entry is a constant data object";
}

// Stereo noise that decays over the first third of the session, then
// silence, so that the tail and the denormal guard are part of every render.
struct Session {
    uint32_t frames;
    uint32_t blockSize;
    // Sorted by absolute frame.
    std::vector<ClapParameterEvent> changes;
};

template <typename Sample> struct StereoSignal {
    std::vector<Sample> left, right;

    explicit StereoSignal(uint32_t frames) : left(frames), right(frames) {}

    static StereoSignal noise(uint32_t frames) {
        StereoSignal signal(frames);
        uint32_t state = 12345;
        for (uint32_t frame = 0; frame < frames; ++frame) {
            const double envelope = frame < frames / 3 ? 1.0 - 3.0 * frame / frames : 0.0;
            state = state * 1664525u + 1013904223u;
            signal.left[frame] = static_cast<Sample>(envelope * ((state >> 8) / 8388608.0 - 1.0));
            state = state * 1664525u + 1013904223u;
            signal.right[frame] = static_cast<Sample>(envelope * ((state >> 8) / 8388608.0 - 1.0));
        }
        return signal;
    }
};

class ClapAgainstVst2 : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        clapModule = ClapModule::load(QUENVALE_CLAP_PATH, error);
        ASSERT_NE(clapModule, nullptr) << error;
        vst2Module = PluginModule::load(QUENVALE_VST2_PATH, error);
        ASSERT_NE(vst2Module, nullptr) << error;
    }

    std::unique_ptr<ClapInstance> newClap() const {
        std::srand(1);
        auto instance = ClapInstance::create(*clapModule, kPluginId);
        EXPECT_NE(instance, nullptr);
        return instance;
    }

    std::unique_ptr<PluginInstance> newVst2() const {
        std::srand(1);
        vst2::AEffect* effect = vst2Module->instantiate();
        EXPECT_NE(effect, nullptr);
        return std::make_unique<PluginInstance>(effect);
    }

    // The session through the CLAP plug-in: each change as a PARAM_VALUE
    // event at its frame within the host's block.
    template <typename Sample>
    static StereoSignal<Sample> render(ClapInstance& plugin, const Session& session) {
        const auto input = StereoSignal<Sample>::noise(session.frames);
        StereoSignal<Sample> output(session.frames);
        EXPECT_TRUE(plugin.start(kSampleRate, 1, session.blockSize));
        size_t next = 0;
        for (uint32_t start = 0; start < session.frames; start += session.blockSize) {
            const uint32_t frames = std::min(session.blockSize, session.frames - start);
            std::vector<ClapParameterEvent> events;
            for (; next < session.changes.size() && session.changes[next].frame < start + frames;
                 ++next) {
                ClapParameterEvent event = session.changes[next];
                event.frame -= start;
                events.push_back(event);
            }
            Sample* in[2] = {const_cast<Sample*>(input.left.data() + start),
                             const_cast<Sample*>(input.right.data() + start)};
            Sample* out[2] = {output.left.data() + start, output.right.data() + start};
            EXPECT_EQ(plugin.process(in, out, frames, events), CLAP_PROCESS_CONTINUE);
        }
        return output;
    }

    // The same session as a VST 2.4 host plays it: the host's blocks cut
    // where a parameter changes, the change set between the two calls.
    template <typename Sample>
    static StereoSignal<Sample> render(PluginInstance& plugin, const Session& session) {
        const auto input = StereoSignal<Sample>::noise(session.frames);
        StereoSignal<Sample> output(session.frames);
        plugin.start(static_cast<float>(kSampleRate), static_cast<int>(session.blockSize));
        size_t next = 0;
        for (uint32_t start = 0; start < session.frames;) {
            uint32_t end =
                std::min(start + session.blockSize - start % session.blockSize, session.frames);
            for (; next < session.changes.size() && session.changes[next].frame <= start; ++next) {
                plugin.setParameter(static_cast<int>(session.changes[next].id),
                                    static_cast<float>(session.changes[next].value));
            }
            if (next < session.changes.size()) {
                end = std::min(end, session.changes[next].frame);
            }
            Sample* in[2] = {const_cast<Sample*>(input.left.data() + start),
                             const_cast<Sample*>(input.right.data() + start)};
            Sample* out[2] = {output.left.data() + start, output.right.data() + start};
            if constexpr (sizeof(Sample) == sizeof(float)) {
                plugin.processReplacing(in, out, static_cast<int>(end - start));
            } else {
                plugin.processDoubleReplacing(in, out, static_cast<int>(end - start));
            }
            start = end;
        }
        return output;
    }

    std::unique_ptr<ClapModule> clapModule;
    std::unique_ptr<PluginModule> vst2Module;
};

template <typename Sample>
void expectIdentical(const StereoSignal<Sample>& actual, const StereoSignal<Sample>& expected) {
    ASSERT_EQ(actual.left.size(), expected.left.size());
    for (size_t frame = 0; frame < actual.left.size(); ++frame) {
        ASSERT_EQ(std::memcmp(&actual.left[frame], &expected.left[frame], sizeof(Sample)), 0)
            << "left channel differs first at frame " << frame;
        ASSERT_EQ(std::memcmp(&actual.right[frame], &expected.right[frame], sizeof(Sample)), 0)
            << "right channel differs first at frame " << frame;
    }
}

struct SessionCase {
    const char* name;
    Session session;
};

// Changes inside blocks, on their first and last frames, two at one frame,
// one at the session's first frame, and values outside 0..1 that both
// formats limit alike.
const SessionCase kSessions[] = {
    {"defaults", {24000, 512, {}}},
    {"changes_within_blocks",
     {24000,
      256,
      {{0, 0, 0.8},
       {100, 1, 0.3},
       {1000, 5, 0.9},
       {1000, 2, 0.7f},
       {1279, 4, 0.1},
       {1280, 3, 0.95},
       {5003, 1, 0.61},
       {9000, 0, 1.0},
       {15000, 5, 0.25}}}},
    {"odd_blocks_and_limits",
     {9000, 1001, {{1, 0, 1.5}, {999, 1, -0.25}, {1001, 2, 0.0}, {4321, 3, 1.0}}}},
};

void PrintTo(const SessionCase& session, std::ostream* out) {
    *out << session.name;
}

class ClapSessions : public ClapAgainstVst2, public testing::WithParamInterface<SessionCase> {};

TEST_P(ClapSessions, FloatPathRendersTheVst2PluginsBits) {
    auto clapPlugin = newClap();
    auto vst2Plugin = newVst2();
    const auto clapOutput = render<float>(*clapPlugin, GetParam().session);
    const auto vst2Output = render<float>(*vst2Plugin, GetParam().session);
    expectIdentical(clapOutput, vst2Output);
}

TEST_P(ClapSessions, DoublePathRendersTheVst2PluginsBits) {
    auto clapPlugin = newClap();
    auto vst2Plugin = newVst2();
    const auto clapOutput = render<double>(*clapPlugin, GetParam().session);
    const auto vst2Output = render<double>(*vst2Plugin, GetParam().session);
    expectIdentical(clapOutput, vst2Output);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ClapSessions, testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<unsigned char> vst2Chunk(PluginInstance& plugin) {
    void* data = nullptr;
    const auto size = plugin.dispatch(vst2::effGetChunk, 0, 0, &data);
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + size);
}

const std::vector<ClapParameterEvent> kSettings = {
    {0, 0, 0.8}, {0, 1, 0.3}, {0, 2, 0.6}, {0, 3, 0.9}, {0, 4, 0.2}, {0, 5, 0.7f},
};

TEST_F(ClapAgainstVst2, StateIsTheVst2ChunkAndCrossesBothWays) {
    const Session session{12000, 480, {}};
    // Saved by VST 2.4, loaded into CLAP (one byte per read), same audio.
    auto vst2Saver = newVst2();
    for (const auto& setting : kSettings) {
        vst2Saver->setParameter(static_cast<int>(setting.id), static_cast<float>(setting.value));
    }
    const std::vector<unsigned char> chunk = vst2Chunk(*vst2Saver);
    auto clapLoader = newClap();
    ASSERT_TRUE(clapLoader->loadState(chunk, 1));
    expectIdentical(render<float>(*clapLoader, session), render<float>(*vst2Saver, session));

    // Saved by CLAP (set by flush, written one byte per call), the same
    // bytes, loaded into VST 2.4, same audio.
    auto clapSaver = newClap();
    clapSaver->flush(kSettings);
    const auto blob = clapSaver->saveState(1);
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(*blob, chunk);
    auto vst2Loader = newVst2();
    vst2Loader->dispatch(vst2::effSetChunk, 0, static_cast<vst2::VstIntPtr>(blob->size()),
                         const_cast<unsigned char*>(blob->data()));
    expectIdentical(render<float>(*vst2Loader, session), render<float>(*clapSaver, session));
}

TEST_F(ClapAgainstVst2, DisplayTextsAreTheVst2PluginsAndParseBack) {
    auto clapPlugin = newClap();
    auto vst2Plugin = newVst2();
    // Values the host may send, including ones outside 0..1 and a NaN, which
    // both formats store limited.
    const double values[] = {0.0, 0.25, 0.5, 0.3f, 0.7f, 1.0, 1e-7, 0.999999, 1.5, -0.2, NAN};
    for (uint32_t id = 0; id < kParameterCount; ++id) {
        for (const double value : values) {
            vst2Plugin->setParameter(static_cast<int>(id), static_cast<float>(value));
            const std::string vst2Text = vst2Plugin->text(vst2::effGetParamDisplay, id);
            EXPECT_EQ(clapPlugin->valueToText(id, value), vst2Text) << "id " << id << " " << value;
        }
    }
    // Every display text of a fine grid parses to a value that shows the
    // same text again.
    for (int step = 0; step <= 1000; ++step) {
        const double value = static_cast<float>(step / 1000.0);
        const auto text = clapPlugin->valueToText(0, value);
        ASSERT_TRUE(text.has_value());
        const auto parsed = clapPlugin->textToValue(0, text->c_str());
        ASSERT_TRUE(parsed.has_value()) << *text;
        EXPECT_EQ(clapPlugin->valueToText(0, *parsed), *text);
    }
}

TEST_F(ClapAgainstVst2, FlushWhileNotProcessingReachesTheNextBlock) {
    const Session session{6000, 500, {}};
    auto vst2Plugin = newVst2();
    for (const auto& setting : kSettings) {
        vst2Plugin->setParameter(static_cast<int>(setting.id), static_cast<float>(setting.value));
    }
    // Flushed while active but not processing, as a host does between
    // transport runs.
    auto clapPlugin = newClap();
    ASSERT_TRUE(clapPlugin->start(kSampleRate, 1, 500));
    clapPlugin->plugin().stop_processing(&clapPlugin->plugin());
    clapPlugin->flush(kSettings);
    ASSERT_TRUE(clapPlugin->plugin().start_processing(&clapPlugin->plugin()));
    for (const auto& setting : kSettings) {
        EXPECT_EQ(clapPlugin->value(setting.id), static_cast<float>(setting.value));
    }
    expectIdentical(render<float>(*clapPlugin, session), render<float>(*vst2Plugin, session));
}

TEST_F(ClapAgainstVst2, ResetForgetsTheTailAndKeepsTheValues) {
    const Session session{6000, 600, {}};
    auto played = newClap();
    played->flush(kSettings);
    render<float>(*played, session);
    played->plugin().reset(&played->plugin());
    auto fresh = newClap();
    fresh->flush(kSettings);
    expectIdentical(render<float>(*played, session), render<float>(*fresh, session));
}

class ClapPlugin : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = ClapModule::load(QUENVALE_CLAP_PATH, error);
        ASSERT_NE(module, nullptr) << error;
        plugin = ClapInstance::create(*module, kPluginId);
        ASSERT_NE(plugin, nullptr);
    }

    std::unique_ptr<ClapModule> module;
    std::unique_ptr<ClapInstance> plugin;
};

TEST_F(ClapPlugin, DescribesAStereoReverbWithSixAutomatableParameters) {
    const clap_plugin_descriptor* descriptor = module->firstDescriptor();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->id, kPluginId);
    EXPECT_STREQ(descriptor->name, "Quenvale");
    EXPECT_STREQ(descriptor->vendor, "morvantic");
    EXPECT_TRUE(clap_version_is_compatible(descriptor->clap_version));
    std::vector<std::string> features;
    for (const char* const* feature = descriptor->features; *feature != nullptr; ++feature) {
        features.emplace_back(*feature);
    }
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "reverb", "stereo"}));
    EXPECT_EQ(module->factory().create_plugin(&module->factory(), nullptr, kPluginId), nullptr);

    const auto* ports = plugin->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE(ports, nullptr);
    for (const bool isInput : {true, false}) {
        ASSERT_EQ(ports->count(&plugin->plugin(), isInput), 1u);
        clap_audio_port_info info{};
        ASSERT_TRUE(ports->get(&plugin->plugin(), 0, isInput, &info));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
        EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_EQ(info.in_place_pair, 0u);
        EXPECT_FALSE(ports->get(&plugin->plugin(), 1, isInput, &info));
    }

    const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(&plugin->plugin()), kParameterCount);
    for (uint32_t index = 0; index < kParameterCount; ++index) {
        clap_param_info info{};
        ASSERT_TRUE(params->get_info(&plugin->plugin(), index, &info));
        EXPECT_EQ(info.id, index);
        EXPECT_STREQ(info.name, quenvale::product::kParameters[index].name);
        EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, 1.0);
        EXPECT_EQ(info.default_value, 0.5);
        EXPECT_EQ(plugin->value(index), 0.5);
    }
    clap_param_info info{};
    EXPECT_FALSE(params->get_info(&plugin->plugin(), kParameterCount, &info));
    EXPECT_EQ(plugin->value(kParameterCount), std::nullopt);

    ASSERT_TRUE(plugin->start(kSampleRate, 1, 1024));
    const auto* latency = plugin->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    const auto* tail = plugin->extension<clap_plugin_tail>(CLAP_EXT_TAIL);
    ASSERT_NE(latency, nullptr);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(latency->get(&plugin->plugin()), 0u);
    EXPECT_EQ(tail->get(&plugin->plugin()), 60u * 48000u);
    EXPECT_EQ(plugin->extension<void>("clap.gui"), nullptr);
}

TEST_F(ClapPlugin, TextsOutsideTheParametersRulesAreRefused) {
    for (const char* text : {"", " ", "abc", "0.5x", "0,5", "nan", "inf", "--1"}) {
        EXPECT_EQ(plugin->textToValue(0, text), std::nullopt) << '"' << text << '"';
    }
    EXPECT_EQ(plugin->textToValue(kParameterCount, "0.5"), std::nullopt);
    EXPECT_EQ(plugin->textToValue(0, " 0.25 "), 0.25);
    EXPECT_EQ(plugin->textToValue(0, "7"), 1.0);
    EXPECT_EQ(plugin->textToValue(0, "-3"), 0.0);
    // A short buffer gets the text cut, and terminated.
    EXPECT_EQ(plugin->valueToText(0, 0.25, 4), "0.2");
    EXPECT_EQ(plugin->valueToText(kParameterCount, 0.25), std::nullopt);
}

TEST_F(ClapPlugin, StateLoadsOnlyWholeBlobsAndLimitsTheirValues) {
    plugin->flush(kSettings);
    const auto before = plugin->saveState();
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->size(), 24u);
    // A blob one byte short is refused and changes nothing.
    EXPECT_FALSE(plugin->loadState({before->begin(), before->end() - 1}));
    EXPECT_EQ(plugin->saveState(), before);
    // Six floats -1, 2, 0.25, 1, 0, 0.75 load as 0, 1, 0.25, 1, 0, 0.75; bytes
    // after the blob are left alone.
    std::vector<unsigned char> blob = {0x00, 0x00, 0x80, 0xbf, 0x00, 0x00, 0x00, 0x40, 0x00,
                                       0x00, 0x80, 0x3e, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x40, 0x3f, 0xde, 0xad};
    ASSERT_TRUE(plugin->loadState(blob, 5));
    const double expected[] = {0.0, 1.0, 0.25, 1.0, 0.0, 0.75};
    for (uint32_t id = 0; id < kParameterCount; ++id) {
        EXPECT_EQ(plugin->value(id), expected[id]) << "id " << id;
    }
}

} // namespace
