// The built module as a host sees it. Everything here goes through the
// dynamic loader and the plug-in record; nothing of the shell is linked in.

#include "tests/support/exported_symbols.h"
#include "tools/host/plugin_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using quenvale::host::PluginInstance;
using quenvale::host::PluginModule;
using namespace vst2;

// Exactly two symbols are allowed, so a helper that becomes visible by accident fails the test.
// Equal addresses show that both names belong to one function. The counts are fatal checks because
// at() would throw for a missing name.
TEST(Module, ExportsExactlyTheEntryUnderItsTwoNames) {
    const auto symbols = quenvale::test::exportedSymbols(QUENVALE_NM, QUENVALE_MODULE_PATH);
    ASSERT_EQ(symbols.size(), 2u) << "the module exports more than the entry";
    ASSERT_EQ(symbols.count("VSTPluginMain"), 1u);
    ASSERT_EQ(symbols.count("main"), 1u);
    EXPECT_EQ(symbols.at("VSTPluginMain").address, symbols.at("main").address)
        << "two functions, not one";
}

// Loads the module anew for each test. A failed load is fatal in SetUp, so GoogleTest skips the
// test body and `module` is never used while null. As a member of the fixture it outlives the
// locals of the test body, so the plug-in's code is still loaded when a PluginInstance there is
// destroyed.
class LoadedModule : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = PluginModule::load(QUENVALE_MODULE_PATH, error);
        ASSERT_NE(module, nullptr) << error;
    }

    std::unique_ptr<PluginModule> module;
};

TEST_F(LoadedModule, DeclinesAHostThatAnswersZeroToTheVersionRequest) {
    // A lambda without captures converts to the plain function pointer that the entry expects. The
    // return type is spelled out because a bare 0 would make it int, which does not fit the
    // callback's type.
    const audioMasterCallback silentHost = [](AEffect*, VstInt32, VstInt32, VstIntPtr, void*,
                                              float) -> VstIntPtr { return 0; };
    EXPECT_EQ(module->instantiate(silentHost), nullptr);
}

TEST_F(LoadedModule, AnswersAHostThroughTheRecordOnly) {
    AEffect* effect = module->instantiate();
    ASSERT_NE(effect, nullptr);
    PluginInstance plugin(effect);
    const AEffect& record = plugin.record();
    EXPECT_EQ(record.magic, kEffectMagic);
    EXPECT_EQ(record.numInputs, 2);
    EXPECT_EQ(record.numOutputs, 2);
    EXPECT_EQ(record.numParams, 6);
    EXPECT_EQ(record.numPrograms, 0);
    EXPECT_EQ(record.flags, 0x1030);
    EXPECT_EQ(record.uniqueID, 0x7175656E);
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.initialDelay, 0);
    EXPECT_EQ(record.ioRatio, 1.0f);

    EXPECT_EQ(plugin.text(effGetEffectName), "Quenvale");
    EXPECT_EQ(plugin.text(effGetVendorString), "morvantic");
    EXPECT_EQ(plugin.text(effGetProductString), "morvantic Quenvale");
    EXPECT_EQ(plugin.dispatch(effGetVendorVersion), 1000);
    EXPECT_EQ(plugin.dispatch(effGetVstVersion), 2400);
    // In VST 2 an answer of 1 means yes and -1 means a definite no, while 0 would mean that the
    // plug-in does not know.
    EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, const_cast<char*>("x2in2out")), 1);
    EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), -1);
    // The spelling is part of the expectation and agrees with the name of the LV2 port for the
    // same control.
    EXPECT_EQ(plugin.text(effGetParamName, 4), "Positin");
    plugin.setParameter(0, 0.7f);
    EXPECT_EQ(plugin.getParameter(0), 0.7f);
    // The float nearest to 0.7 is about 0.69999999. Cut off after six decimals it reads 0.699999,
    // whereas rounding would give 0.700000, so this pins down that the display truncates.
    EXPECT_EQ(plugin.text(effGetParamDisplay, 0), "0.699999");
    void* chunk = nullptr;
    EXPECT_EQ(plugin.dispatch(effGetChunk, 0, 0, &chunk), 24);

    plugin.start(48000.0f, 64);
    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    left[0] = right[0] = 0.5f;
    // Passed as both input and output, so the vectors hold the processed block afterwards.
    float* channels[2] = {left.data(), right.data()};
    plugin.processReplacing(channels, channels, 64);
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << "frame " << i;
    }
    EXPECT_NE(left[0], 0.0f);
    plugin.dispatch(effMainsChanged, 0, 0);
}

TEST_F(LoadedModule, CloseAnswersOne) {
    AEffect* effect = module->instantiate();
    ASSERT_NE(effect, nullptr);
    // Sent straight through the record, without a PluginInstance around the effect. Closing ends
    // the life of the effect in VST 2, so the pointer must not be used after this call.
    EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);
}

} // namespace
