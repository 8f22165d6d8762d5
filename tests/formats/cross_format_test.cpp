// One session through every format, loaded as a host loads it: the output
// must equal the VST 2.4 plug-in's bit for bit (both precisions, parameter
// changes inside blocks included), and a state saved in one format must give
// the same audio in every other.

#include "product/parameters.h"
#include "product/state.h"
#include "tools/host/plugin_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quenvale;
using host::HostedPlugin;
using host::ParameterChange;
using host::Precision;

// One row of the table that the tests loop over. The path goes to host::loadPlugin; the format
// name labels failures and is compared with "LV2" to leave out the 64-bit passes.
struct FormatCase {
    const char* format;
    const char* path;
};

// LV2 keeps its settings as control-port values, which its host saves: the
// host's state of it is those values, and its samples are 32-bit only.
const FormatCase kFormats[] = {
    {"VST2", QUENVALE_VST2_MODULE},
    {"VST3", QUENVALE_VST3_BUNDLE},
    {"CLAP", QUENVALE_CLAP_MODULE},
#if defined(QUENVALE_LV2_BUNDLE)
    {"LV2", QUENVALE_LV2_BUNDLE},
#endif
};

// The plug-ins draw their dither seeds from rand() when created: the same
// seed before each creation gives every format the same seeds.
constexpr unsigned kRandSeed = 20261224;

// Owns one freshly loaded library and one instance made from it. A failed load or instantiation is
// recorded as a test failure and leaves the instance null, so callers test the object as a bool
// before they use the arrow operator.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& path) {
        std::string error;
        library = host::loadPlugin(path, error);
        if (!library) {
            ADD_FAILURE() << error;
            return;
        }
        // Seeded after the library is loaded and right before the instance is made, so that
        // nothing drawn from rand() in between can shift the seeds from one format to another.
        std::srand(kRandSeed);
        plugin = library->instantiate(error);
        if (!plugin) {
            ADD_FAILURE() << error;
        }
    }
    HostedPlugin* operator->() const { return plugin.get(); }
    explicit operator bool() const { return plugin != nullptr; }

private:
    // Declared before the instance on purpose: members are destroyed in reverse order, so the
    // plug-in goes while the library that made it is still held.
    std::unique_ptr<host::PluginLibrary> library;
    std::unique_ptr<HostedPlugin> plugin;
};

// A session: settings, then blocks of uneven sizes with parameter changes at
// frames inside some of them, over a noise burst and its tail.
struct Session {
    product::ParameterValues settings;
    std::vector<int32_t> blocks;
    // Per block, its changes.
    std::vector<std::vector<ParameterChange>> changes;
};

// Builds the same session on each call, since the generator starts from a fixed state and its
// unsigned arithmetic wraps modulo 2^32. The first draw from state 7 is 1025555898, which leaves
// 598 modulo 700, so block 0 has 599 frames. Callers can therefore ask for the session again
// instead of sharing one.
Session automatedSession() {
    Session session;
    session.settings = {0.8f, 0.3f, 0.6f, 0.9f, 0.2f, 0.7f};
    uint32_t state = 7;
    const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int block = 0; block < 60; ++block) {
        // Sizes run from 1 to 700 frames; the upper end must not pass the maximum block size that
        // render() gives to start().
        const auto frames = static_cast<int32_t>(1 + next() % 700);
        session.blocks.push_back(frames);
        std::vector<ParameterChange> changes;
        if (block % 3 == 1) {
            // Every third block, from block 1 on, gets changes. The first falls on frame 0 to 49
            // and each step adds 1 to 300, so frames strictly increase and no two changes share
            // one. A block shorter than the first frame drawn gets none.
            for (int32_t frame = static_cast<int32_t>(next() % 50); frame < frames;
                 frame += 1 + static_cast<int32_t>(next() % 300)) {
                // Braced initialisers are evaluated left to right, so the parameter index is drawn
                // before the value with any compiler. The value runs from 0 to 1 with both ends
                // included, as 999 / 999 is 1.
                changes.push_back({frame, next() % 6, static_cast<float>(next() % 1000) / 999.0f});
            }
        }
        // Pushed even when empty, because render() looks up the changes by block index.
        session.changes.push_back(changes);
    }
    return session;
}

template <typename Sample> using Planar = std::vector<std::vector<Sample>>;

// Starts the plug-in at 48 kHz, feeds it the session block by block and returns both output
// channels whole. Settings have to be in place beforehand: only the session's changes are applied
// here.
template <typename Sample> Planar<Sample> render(HostedPlugin& plugin, const Session& session) {
    int32_t total = 0;
    for (int32_t frames : session.blocks) {
        total += frames;
    }
    Planar<Sample> input(2, std::vector<Sample>(static_cast<size_t>(total)));
    uint32_t state = 11;
    // Noise fills the first quarter only; the rest of the input stays zero, so the reverb's tail
    // is compared too.
    for (int32_t frame = 0; frame < total / 4; ++frame) {
        for (auto& channel : input) {
            // The top 24 bits of the state map to -0.5 up to just below 0.5: a shifted value of 0
            // gives -1.0, then -0.5. Such values fit a float exactly, so the 32-bit and 64-bit
            // renders receive the same input.
            state = state * 1664525u + 1013904223u;
            channel[static_cast<size_t>(frame)] =
                static_cast<Sample>(static_cast<double>(state >> 8) / 8388608.0 - 1.0) *
                Sample(0.5);
        }
    }
    Planar<Sample> output(2, std::vector<Sample>(static_cast<size_t>(total)));
    plugin.start(48000.0, 700,
                 sizeof(Sample) == sizeof(float) ? Precision::float32 : Precision::float64);
    int32_t done = 0;
    for (size_t block = 0; block < session.blocks.size(); ++block) {
        const Sample* in[2] = {input[0].data() + done, input[1].data() + done};
        Sample* out[2] = {output[0].data() + done, output[1].data() + done};
        // The frames of the changes count from the start of this block, not of the session,
        // matching the pointers already advanced by the frames done.
        plugin.process(in, out, session.blocks[block], session.changes[block]);
        done += session.blocks[block];
    }
    plugin.stop();
    return output;
}

void setAll(HostedPlugin& plugin, const product::ParameterValues& values) {
    for (size_t index = 0; index < values.size(); ++index) {
        plugin.setParameter(index, values[index]);
    }
}

// Compares bytes rather than values, so 0.0 and -0.0 count as different and identical NaNs as
// equal. It stops at the first difference, which keeps one early divergence from flooding the log.
template <typename Sample>
void expectSameBits(const Planar<Sample>& actual, const Planar<Sample>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t channel = 0; channel < expected.size(); ++channel) {
        ASSERT_EQ(actual[channel].size(), expected[channel].size());
        for (size_t frame = 0; frame < expected[channel].size(); ++frame) {
            if (std::memcmp(&actual[channel][frame], &expected[channel][frame], sizeof(Sample)) !=
                0) {
                FAIL() << "channel " << channel << " frame " << frame << ": "
                       << actual[channel][frame] << " instead of " << expected[channel][frame];
            }
        }
    }
}

// Uses a new instance per call, so no tail or setting carries over between renders. An empty
// result means the load failed; ASSERT macros cannot be used here because the function returns a
// value.
template <typename Sample> Planar<Sample> renderSession(const FormatCase& format) {
    const Session session = automatedSession();
    LoadedPlugin plugin(format.path);
    if (!plugin) {
        return {};
    }
    EXPECT_EQ(plugin->canProcessDouble(), std::string(format.format) != "LV2");
    // LoadedPlugin has no dereference operator, hence the explicit operator call to get a
    // reference.
    setAll(*plugin.operator->(), session.settings);
    return render<Sample>(*plugin.operator->(), session);
}

// Besides the paths in kFormats, this covers the module inside the VST3 bundle and an LV2 bundle
// path with a trailing slash.
TEST(CrossFormat, EachPathIsLoadedInItsOwnFormat) {
    const struct {
        const char* path;
        const char* format;
    } cases[] = {
        {QUENVALE_VST2_MODULE, "VST2"},
        {QUENVALE_VST3_BUNDLE, "VST3"},
        {QUENVALE_VST3_MODULE, "VST3"},
        {QUENVALE_CLAP_MODULE, "CLAP"},
#if defined(QUENVALE_LV2_BUNDLE)
        {QUENVALE_LV2_BUNDLE, "LV2"},
        {QUENVALE_LV2_BUNDLE "/", "LV2"},
#endif
    };
    for (const auto& c : cases) {
        const host::PluginFormat* format = host::formatOf(c.path);
        ASSERT_NE(format, nullptr) << c.path;
        EXPECT_STREQ(format->name(), c.format) << c.path;
        std::string error;
        EXPECT_NE(host::loadPlugin(c.path, error), nullptr) << c.path << ": " << error;
    }
    std::string error;
    // A path of no known format must give null and an error that names the path.
    EXPECT_EQ(host::loadPlugin("notes.txt", error), nullptr);
    EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
}

TEST(CrossFormat, EveryFormatRendersTheVst2BitsInBothPrecisions) {
    // The reference is the first row of kFormats, so VST2 must stay first. The loop renders that
    // row again, which also checks that two instances of one format agree.
    const auto reference32 = renderSession<float>(kFormats[0]);
    const auto reference64 = renderSession<double>(kFormats[0]);
    ASSERT_FALSE(reference32.empty());
    for (const FormatCase& format : kFormats) {
        SCOPED_TRACE(format.format);
        expectSameBits(renderSession<float>(format), reference32);
        if (std::string(format.format) != "LV2") {
            expectSameBits(renderSession<double>(format), reference64);
        }
    }
}

TEST(CrossFormat, AStateSavedInOneFormatSoundsTheSameInEveryOther) {
    const Session session = automatedSession();
    for (const FormatCase& saver : kFormats) {
        std::vector<unsigned char> state;
        Planar<float> saverOutput;
        {
            LoadedPlugin plugin(saver.path);
            ASSERT_TRUE(plugin);
            setAll(*plugin.operator->(), session.settings);
            // Saved before rendering, since the session's automation moves the parameters away
            // from the settings that the state should hold.
            state = plugin->saveState();
            saverOutput = render<float>(*plugin.operator->(), session);
        }
        EXPECT_EQ(state.size(), product::kStateSize) << saver.format;
        // The saver's own format is among the loaders. Each loader gets its settings from the
        // state alone, without setAll(), so a value lost on the way shows up in the parameters or
        // the audio.
        for (const FormatCase& loader : kFormats) {
            SCOPED_TRACE(std::string(saver.format) + " state into " + loader.format);
            LoadedPlugin plugin(loader.path);
            ASSERT_TRUE(plugin);
            ASSERT_TRUE(plugin->loadState(state));
            EXPECT_EQ(plugin->saveState(), state);
            for (size_t index = 0; index < product::kParameterCount; ++index) {
                EXPECT_EQ(plugin->parameter(index), session.settings[index]) << index;
            }
            expectSameBits(render<float>(*plugin.operator->(), session), saverOutput);
        }
    }
}

// A change at frame 100 of a block leaves frames 0 to 99 as they were and
// reaches frame 100 itself (Dry/Wet acts on the very frame).
TEST(CrossFormat, AParameterChangeTakesEffectAtItsFrame) {
    constexpr int32_t kFrames = 256;
    constexpr int32_t kChangeFrame = 100;
    for (const FormatCase& format : kFormats) {
        SCOPED_TRACE(format.format);
        std::vector<std::vector<float>> outputs;
        // Both passes use a new instance with the same seeds and input, so the change is the only
        // difference between them. Input and output share buffers, so this also runs each format
        // in place.
        for (bool change : {false, true}) {
            LoadedPlugin plugin(format.path);
            ASSERT_TRUE(plugin);
            plugin->start(48000.0, kFrames, Precision::float32);
            std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
            const float* in[2] = {left.data(), right.data()};
            float* out[2] = {left.data(), right.data()};
            const ParameterChange dry{kChangeFrame, product::kDryWet, 0.0f};
            plugin->process(in, out, kFrames,
                            change ? std::span(&dry, 1) : std::span<const ParameterChange>());
            outputs.push_back(left);
        }
        for (int32_t frame = 0; frame < kChangeFrame; ++frame) {
            ASSERT_EQ(outputs[0][static_cast<size_t>(frame)],
                      outputs[1][static_cast<size_t>(frame)])
                << "frame " << frame;
        }
        // Together with the loop above this pins the change from both sides: frame 99 must still
        // be equal, and frame 100 must already differ.
        EXPECT_NE(outputs[0][kChangeFrame], outputs[1][kChangeFrame]);
    }
}

TEST(CrossFormat, AShortStateChangesNothing) {
    for (const FormatCase& format : kFormats) {
        SCOPED_TRACE(format.format);
        LoadedPlugin plugin(format.path);
        ASSERT_TRUE(plugin);
        // These settings differ from the defaults, so a truncated state that was applied even in
        // part would move the second instance off its defaults.
        setAll(*plugin.operator->(), automatedSession().settings);
        const std::vector<unsigned char> before = plugin->saveState();
        // Shorter than any state ever saved (see product/state.h).
        const std::vector<unsigned char> shorter(
            before.begin(), before.begin() + static_cast<ptrdiff_t>(product::kFirstStateSize) - 1);
        LoadedPlugin other(format.path);
        ASSERT_TRUE(other);
        other->loadState(shorter);
        // The second instance was never given settings, so its state must still be the one that
        // the default values produce.
        const product::StateBlob defaults = product::saveState(product::defaultValues());
        EXPECT_EQ(other->saveState(), std::vector<unsigned char>(defaults.begin(), defaults.end()));
    }
}

} // namespace
