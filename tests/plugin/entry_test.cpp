/*
 * Plays the host towards the plug-in's entry function and checks the refusals, the record it
 * fills, the sample rate and the process calls. Host requests land in the list behind
 * hostRequests(), which these tests share, so a test that counts them clears it first. The sound
 * tests send a block and then silence through impulseThenSilence and compare what comes out;
 * instances to be compared are made with the same random seed.
 */
#include "test_host.h"

#include "vst2/interface/audio_effect.h"
#include "vst2/shell/plugin_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quenvale::test {
namespace {

using vst2::AEffect;
using vst2::VstInt32;
using vst2::VstIntPtr;

// Answers 0 to every opcode but still logs it, so a test can tell that the entry function asked
// before it refused.
VstIntPtr VSTCALLBACK hostOfUnknownVersion(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*,
                                           float) {
    hostRequests().push_back({nullptr, opcode});
    return 0;
}

TEST(Entry, ReturnsNullWhenTheHostAnswersZeroToTheVersionRequest) {
    hostRequests().clear();
    EXPECT_EQ(vst2_shell::pluginEntry(hostOfUnknownVersion), nullptr);
    // Must be an ASSERT: the next line reads element 0, which an empty list does not have.
    ASSERT_EQ(hostRequests().size(), 1u);
    EXPECT_EQ(hostRequests()[0].opcode, vst2::audioMasterVersion);
}

// The callback has to be tested before the version is requested through it; calling a null
// function pointer would end the test program.
TEST(Entry, ReturnsNullWithoutAHostCallback) {
    EXPECT_EQ(vst2_shell::pluginEntry(nullptr), nullptr);
}

TEST(Entry, AsksOnlyForTheVersionAndNeverCallsTheHostAgain) {
    hostRequests().clear();
    auto plugin = makeInstance();
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(hostRequests().size(), 1u);
    // The version is requested with a null effect, not with the record that is returned later.
    EXPECT_EQ(hostRequests()[0].effect, nullptr);
    EXPECT_EQ(hostRequests()[0].opcode, vst2::audioMasterVersion);

    plugin->start(48000.0f, 256);
    // Value 0 switches off and 1 switches on again. The count below must still be the single
    // request made at creation.
    plugin->dispatch(vst2::effMainsChanged, 0, 0);
    plugin->dispatch(vst2::effMainsChanged, 0, 1);
    EXPECT_EQ(hostRequests().size(), 1u) << "the plug-in asked the host for something";
}

TEST(Entry, FillsTheRecordHostsRead) {
    auto plugin = makeInstance();
    const AEffect& record = plugin->record();
    EXPECT_EQ(record.magic, vst2::kEffectMagic);
    EXPECT_EQ(record.numPrograms, 0);
    EXPECT_EQ(record.numParams, 6);
    EXPECT_EQ(record.numInputs, 2);
    EXPECT_EQ(record.numOutputs, 2);
    EXPECT_EQ(record.flags, 0x1030);
    EXPECT_EQ(record.resvd1, 0);
    EXPECT_EQ(record.resvd2, 0);
    EXPECT_EQ(record.initialDelay, 0);
    EXPECT_EQ(record.realQualities, 0);
    EXPECT_EQ(record.offQualities, 0);
    EXPECT_EQ(record.ioRatio, 1.0f);
    EXPECT_NE(record.object, nullptr);
    EXPECT_EQ(record.user, nullptr);
    // Written as a literal so that a changed identifier fails here. Hosts save this number with a
    // project and use it to find the plug-in again.
    EXPECT_EQ(record.uniqueID, 0x7175656E);
    EXPECT_EQ(record.version, 1);
    EXPECT_NE(record.dispatcher, nullptr);
    EXPECT_NE(record.process, nullptr);
    EXPECT_NE(record.setParameter, nullptr);
    EXPECT_NE(record.getParameter, nullptr);
    EXPECT_NE(record.processReplacing, nullptr);
    EXPECT_NE(record.processDoubleReplacing, nullptr);
    EXPECT_TRUE(std::all_of(std::begin(record.future), std::end(record.future),
                            [](char byte) { return byte == 0; }));
}

// State shared between instances would show here: only the first is changed, so the second must
// still have the defaults, 0.5 and "Default".
TEST(Entry, MakesIndependentInstances) {
    auto first = makeInstance();
    auto second = makeInstance();
    first->setParameter(0, 0.25f);
    first->dispatch(vst2::effSetProgramName, 0, 0, const_cast<char*>("Changed"));
    EXPECT_EQ(second->getParameter(0), 0.5f);
    EXPECT_EQ(second->text(vst2::effGetProgramName), "Default");
}

// Reads the rate from the C++ object behind the record. The cast is valid only while `object`
// holds a pointer to vst2::AudioEffect.
float sampleRateOf(const host::PluginInstance& plugin) {
    return static_cast<vst2::AudioEffect*>(plugin.record().object)->getSampleRate();
}

TEST(SampleRate, Is44100UntilTheHostSetsOne) {
    auto plugin = makeInstance();
    EXPECT_EQ(sampleRateOf(*plugin), 44100.0f);
    // The rate travels in the last, floating-point argument; index and value are unused zeros.
    plugin->dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(sampleRateOf(*plugin), 96000.0f);
}

// Output of one impulse block and one long silent block, which holds the
// start of the reverb tail; between the two the host may send requests
// through `between`.
template <typename Between>
std::vector<float> impulseThenSilence(host::PluginInstance& plugin, Between between) {
    StereoBlock<float> impulse(512, 0.5f);
    plugin.processReplacing(impulse.channels(), impulse.channels(), 512);
    between(plugin);
    // At 44100 Hz this is about 0.37 s of tail, at 96000 Hz about 0.17 s.
    constexpr VstInt32 kTailFrames = 16384;
    StereoBlock<float> silence(kTailFrames, 0.0f);
    plugin.processReplacing(silence.channels(), silence.channels(), kTailFrames);
    EXPECT_TRUE(silence.allFinite());
    // Callers compare the left channel only; the finite check above covers both.
    return silence.left;
}

// More than the dither noise of silence: the reverb tail is there.
bool holdsATail(const std::vector<float>& output) {
    // 1e-4 is 80 dB below full scale. One sample above it is enough.
    return std::any_of(output.begin(), output.end(), [](float s) { return std::fabs(s) > 1e-4f; });
}

TEST(MainsChanged, SwitchingOffAndOnKeepsTheTail) {
    auto plain = makeInstance(7);
    auto switched = makeInstance(7);
    const auto untouched = impulseThenSilence(*plain, [](host::PluginInstance&) {});
    const auto afterSwitch = impulseThenSilence(*switched, [](host::PluginInstance& plugin) {
        EXPECT_EQ(plugin.dispatch(vst2::effMainsChanged, 0, 0), 0);
        EXPECT_EQ(plugin.dispatch(vst2::effMainsChanged, 0, 1), 0);
    });
    // Without this check two silent outputs would also be equal, and the comparison below would
    // prove nothing.
    EXPECT_TRUE(holdsATail(untouched)) << "no tail to keep";
    EXPECT_EQ(untouched, afterSwitch);
}

TEST(MainsChanged, SuspendOfANeverResumedInstanceIsHarmless) {
    auto plugin = makeInstance();
    EXPECT_EQ(plugin->dispatch(vst2::effMainsChanged, 0, 0), 0);
    EXPECT_EQ(plugin->getParameter(0), 0.5f);
    StereoBlock<float> block(64, 0.5f);
    plugin->processReplacing(block.channels(), block.channels(), 64);
    EXPECT_TRUE(block.allFinite());
}

// All three instances have the same seed, so the rate is the only thing that differs. Setting
// 44100 must match the untouched default sample for sample, and 96000 must not.
TEST(Process, TheEngineUsesTheSampleRateTheHostSet) {
    auto unset = makeInstance(3);
    auto set44100 = makeInstance(3);
    auto set96000 = makeInstance(3);
    set44100->dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 44100.0f);
    set96000->dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 96000.0f);
    const auto nothing = [](host::PluginInstance&) {};
    const auto defaultRate = impulseThenSilence(*unset, nothing);
    ASSERT_TRUE(holdsATail(defaultRate));
    EXPECT_EQ(defaultRate, impulseThenSilence(*set44100, nothing));
    EXPECT_NE(defaultRate, impulseThenSilence(*set96000, nothing));
}

TEST(Process, DoublePathProducesFiniteOutput) {
    auto plugin = makeInstance();
    StereoBlock<double> block(256, 0.5);
    plugin->processDoubleReplacing(block.channels(), block.channels(), 256);
    EXPECT_TRUE(block.allFinite());
    // Input and output are the same buffers, so an unprocessed block would still hold its 0.5.
    EXPECT_NE(block.left[0], 0.5) << "the block was not processed";
}

TEST(Process, TheDeprecatedAccumulatingCallLeavesTheOutputAlone) {
    auto plugin = makeInstance();
    StereoBlock<float> input(16, 0.5f);
    StereoBlock<float> output(16, 0.25f);
    AEffect& record = plugin->record();
    // An accumulating call would add to the 0.25 in the output and a replacing one would overwrite
    // it; neither may happen.
    record.process(&record, input.channels(), output.channels(), 16);
    EXPECT_EQ(output.left, StereoBlock<float>(16, 0.25f).left);
    EXPECT_EQ(output.right, StereoBlock<float>(16, 0.25f).right);
}

} // namespace
} // namespace quenvale::test
