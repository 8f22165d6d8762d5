// Quenvale.clap and the VST 2.4 plug-in, Quenvale.so, loaded into one process
// through the project's format-neutral host, play the same sessions and must
// give the same bits: parameter changes within blocks (events at their frame
// for CLAP, blocks cut there for VST 2.4) and knobs turned between blocks
// while processing runs, in both precisions; and the parameters show the
// same texts. (tests/formats holds every format against the others, state
// included.)
//
// Dither. Each plug-in draws its dither seeds from the C library's rand()
// when an instance is made, the VST 2.4 plug-in in its constructor, the CLAP
// plug-in in create_plugin. Both modules use the process's one C library, so
// srand(1) before each instance (glibc's state at start-up) gives each the
// same seeds, and the float path's output can be compared bit for bit.

#include "stereo_signal.h"

#include "product/parameters.h"
#include "tools/host/plugin_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using quenvale::host::HostedPlugin;
using quenvale::host::ParameterChange;
using quenvale::host::PluginLibrary;
using quenvale::host::Precision;
using quenvale::test::expectIdentical;
using quenvale::test::StereoSignal;

constexpr double kSampleRate = 48000.0;

struct Session {
    int32_t frames;
    int32_t blockSize;
    // Sorted by absolute frame. A change on a block's first frame is a knob
    // the host turns between blocks; any other, a change within the block.
    std::vector<ParameterChange> changes;
};

class ClapMatchesVst2 : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        clapLibrary = quenvale::host::loadPlugin(QUENVALE_CLAP_PATH, error);
        ASSERT_NE(clapLibrary, nullptr) << error;
        vst2Library = quenvale::host::loadPlugin(QUENVALE_VST2_PATH, error);
        ASSERT_NE(vst2Library, nullptr) << error;
        ASSERT_STREQ(quenvale::host::formatOf(QUENVALE_CLAP_PATH)->name(), "CLAP");
    }

    static std::unique_ptr<HostedPlugin> instantiate(const PluginLibrary& library) {
        std::srand(1);
        std::string error;
        auto plugin = library.instantiate(error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }
    std::unique_ptr<HostedPlugin> newClap() const { return instantiate(*clapLibrary); }
    std::unique_ptr<HostedPlugin> newVst2() const { return instantiate(*vst2Library); }

    template <typename Sample>
    static StereoSignal<Sample> render(HostedPlugin& plugin, const Session& session) {
        auto input = StereoSignal<Sample>::noise(static_cast<uint32_t>(session.frames));
        StereoSignal<Sample> output(static_cast<uint32_t>(session.frames));
        plugin.start(kSampleRate, session.blockSize,
                     sizeof(Sample) == sizeof(float) ? Precision::float32 : Precision::float64);
        size_t next = 0;
        for (int32_t start = 0; start < session.frames; start += session.blockSize) {
            const int32_t frames = std::min(session.blockSize, session.frames - start);
            for (; next < session.changes.size() && session.changes[next].frame == start; ++next) {
                plugin.setParameter(session.changes[next].index, session.changes[next].value);
            }
            std::vector<ParameterChange> within;
            for (; next < session.changes.size() && session.changes[next].frame < start + frames;
                 ++next) {
                ParameterChange change = session.changes[next];
                change.frame -= start;
                within.push_back(change);
            }
            const auto at = static_cast<uint32_t>(start);
            plugin.process(input.channelsFrom(at), output.channelsFrom(at), frames, within);
        }
        plugin.stop();
        return output;
    }

    std::unique_ptr<PluginLibrary> clapLibrary;
    std::unique_ptr<PluginLibrary> vst2Library;
};

struct SessionCase {
    const char* name;
    Session session;
};

void PrintTo(const SessionCase& session, std::ostream* out) {
    *out << session.name;
}

// Changes within blocks, on their first and last frames, two at one frame,
// at the session's first frame, and values outside 0..1 that both formats
// limit alike.
const SessionCase kSessions[] = {
    {"defaults", {24000, 512, {}}},
    {"changes_within_and_between_blocks",
     {24000,
      256,
      {{0, 0, 0.8f},
       {100, 1, 0.3f},
       {1000, 5, 0.9f},
       {1000, 2, 0.7f},
       {1279, 4, 0.1f},
       {1280, 3, 0.95f},
       {5003, 1, 0.61f},
       {9000, 0, 1.0f},
       {15000, 5, 0.25f}}}},
    {"odd_blocks_and_limits",
     {12000, 1001, {{1, 0, 1.5f}, {999, 3, 1.0f}, {1001, 2, 0.0f}, {4321, 4, -0.25f}}}},
};

class ClapSessions : public ClapMatchesVst2, public testing::WithParamInterface<SessionCase> {};

TEST_P(ClapSessions, FloatPathRendersTheVst2PluginsBits) {
    auto clapPlugin = newClap();
    auto vst2Plugin = newVst2();
    expectIdentical(render<float>(*clapPlugin, GetParam().session),
                    render<float>(*vst2Plugin, GetParam().session));
}

TEST_P(ClapSessions, DoublePathRendersTheVst2PluginsBits) {
    auto clapPlugin = newClap();
    auto vst2Plugin = newVst2();
    ASSERT_TRUE(clapPlugin->canProcessDouble());
    expectIdentical(render<double>(*clapPlugin, GetParam().session),
                    render<double>(*vst2Plugin, GetParam().session));
}

INSTANTIATE_TEST_SUITE_P(Sessions, ClapSessions, testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClapMatchesVst2, ParametersShowTheVst2PluginsTextsAndReadThemBack) {
    auto clapPlugin = newClap();
    auto vst2Plugin = newVst2();
    ASSERT_EQ(clapPlugin->parameterCount(), quenvale::product::kParameterCount);
    // Values a host may send, including ones outside 0..1 and a NaN, which
    // both formats store limited.
    const float values[] = {0.0f,  0.25f,     0.5f, 0.3f,  0.7f, 1.0f,
                            1e-7f, 0.999999f, 1.5f, -0.2f, NAN};
    for (size_t index = 0; index < clapPlugin->parameterCount(); ++index) {
        EXPECT_EQ(clapPlugin->parameterName(index), quenvale::product::kParameters[index].name);
        for (const float value : values) {
            clapPlugin->setParameter(index, value);
            vst2Plugin->setParameter(index, value);
            EXPECT_EQ(clapPlugin->parameter(index), vst2Plugin->parameter(index)) << value;
            EXPECT_EQ(clapPlugin->parameterText(index), vst2Plugin->parameterText(index))
                << "parameter " << index << " at " << value;
        }
    }
    // A display text read back shows the same text again, over a fine grid.
    for (int step = 0; step <= 1000; ++step) {
        clapPlugin->setParameter(0, static_cast<float>(step / 1000.0));
        const std::string text = clapPlugin->parameterText(0);
        const auto parsed = clapPlugin->parameterFromText(0, text);
        ASSERT_TRUE(parsed.has_value()) << text;
        clapPlugin->setParameter(0, *parsed);
        EXPECT_EQ(clapPlugin->parameterText(0), text);
    }
}

} // namespace
