/*
 * Sends single requests through the dispatcher and checks both the answer and what the request may
 * touch. Most cases are rows of a table run by a parameterised test, which makes a new instance
 * for each row, so no row depends on another. The plain tests at the middle and end cover requests
 * that change state, write through the host's pointers, end the instance or get a null pointer.
 */
#include "test_host.h"

#include "vst2/shell/plugin_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

namespace quenvale::test {
namespace {

using vst2::VstInt32;
using vst2::VstIntPtr;

// One row: the three arguments sent to the dispatcher and the answer expected back.
struct Request {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    VstIntPtr answer;
};

// GoogleTest uses this to name the row in a failure; without it the row would be printed as raw
// bytes. The expected answer is left out because the failing comparison prints it.
std::ostream& operator<<(std::ostream& out, const Request& request) {
    return out << "opcode " << request.opcode << " index " << request.index << " value "
               << request.value;
}

// The requests with a fixed answer and no effect on the parameters, the
// program name or the chunk. Each gets a scratch buffer as its pointer, which
// must stay untouched.
class FixedAnswer : public testing::TestWithParam<Request> {};

TEST_P(FixedAnswer, AnswersAndChangesNothing) {
    auto plugin = makeInstance();
    std::array<unsigned char, 256> scratch;
    // A non-zero fill makes a stray write visible even if it writes only zeros, such as an empty
    // string.
    scratch.fill(0x5A);
    const std::array<unsigned char, 256> untouched = scratch;

    const Request& request = GetParam();
    EXPECT_EQ(plugin->dispatch(request.opcode, request.index, request.value, scratch.data()),
              request.answer);

    EXPECT_EQ(scratch, untouched);
    // The parameters, the name and the program number must still have the values of a new
    // instance, so a request that answers correctly but changes one of them fails too.
    for (VstInt32 index = 0; index < 6; ++index) {
        EXPECT_EQ(plugin->getParameter(index), 0.5f);
    }
    EXPECT_EQ(plugin->text(vst2::effGetProgramName), "Default");
    EXPECT_EQ(plugin->dispatch(vst2::effGetProgram), 0);
}

using namespace vst2;

// Odd arguments are part of the table. effCanBeAutomated answers 1 even for the indexes 6, -1 and
// 1000, outside the six parameters. effSetTotalSampleToProcess returns its value unchanged, -7
// included. effSetProgram with 3 answers 0, and the test then finds the program still at 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, FixedAnswer,
    testing::Values(Request{effOpen, 0, 0, 0}, Request{effGetProgram, 0, 0, 0},
                    Request{effSetProgram, 0, 0, 0}, Request{effSetProgram, 0, 3, 0},
                    Request{effSetBlockSize, 0, 512, 0}, Request{effMainsChanged, 0, 0, 0},
                    Request{effMainsChanged, 0, 1, 0}, Request{effMainsChanged, 0, 7, 0},
                    Request{effIdentify, 0, 0, 0x4E764566}, Request{effCanBeAutomated, 0, 0, 1},
                    Request{effCanBeAutomated, 5, 0, 1}, Request{effCanBeAutomated, 6, 0, 1},
                    Request{effCanBeAutomated, -1, 0, 1}, Request{effCanBeAutomated, 1000, 0, 1},
                    Request{effGetPlugCategory, 0, 0, 1}, Request{effGetVendorVersion, 0, 0, 1000},
                    Request{effGetVstVersion, 0, 0, 2400},
                    Request{effGetCurrentMidiProgram, 0, 0, -1},
                    Request{effSetTotalSampleToProcess, 0, 12345, 12345},
                    Request{effSetTotalSampleToProcess, 0, -7, -7},
                    Request{effSetTotalSampleToProcess, 0, 0, 0}));

// Every request the plug-in does not support: nothing happens, answer 0.
INSTANTIATE_TEST_SUITE_P(
    Unsupported, FixedAnswer,
    testing::Values(
        Request{effGetVu, 0, 0, 0}, Request{effEditGetRect, 0, 0, 0}, Request{effEditOpen, 0, 0, 0},
        Request{effEditClose, 0, 0, 0}, Request{effEditDraw, 0, 0, 0},
        Request{effEditMouse, 0, 0, 0}, Request{effEditKey, 0, 0, 0}, Request{effEditIdle, 0, 0, 0},
        Request{effEditTop, 0, 0, 0}, Request{effEditSleep, 0, 0, 0},
        Request{effProcessEvents, 0, 0, 0}, Request{effString2Parameter, 0, 0, 0},
        Request{effGetNumProgramCategories, 0, 0, 0}, Request{effGetProgramNameIndexed, 0, 0, 0},
        Request{effCopyProgram, 0, 0, 0}, Request{effConnectInput, 0, 1, 0},
        Request{effConnectOutput, 0, 1, 0}, Request{effGetInputProperties, 0, 0, 0},
        Request{effGetOutputProperties, 0, 0, 0}, Request{effGetCurrentPosition, 0, 0, 0},
        Request{effGetDestinationBuffer, 0, 0, 0}, Request{effOfflineNotify, 0, 0, 0},
        Request{effOfflinePrepare, 0, 0, 0}, Request{effOfflineRun, 0, 0, 0},
        Request{effProcessVarIo, 0, 0, 0}, Request{effSetSpeakerArrangement, 0, 0, 0},
        Request{effSetBlockSizeAndSampleRate, 0, 0, 0}, Request{effSetBypass, 0, 1, 0},
        Request{effGetErrorText, 0, 0, 0}, Request{effVendorSpecific, 0, 0, 0},
        Request{effGetTailSize, 0, 0, 0}, Request{effIdle, 0, 0, 0}, Request{effGetIcon, 0, 0, 0},
        Request{effSetViewPosition, 0, 0, 0}, Request{effGetParameterProperties, 0, 0, 0},
        Request{effKeysRequired, 0, 0, 0}, Request{effEditKeyDown, 0, 0, 0},
        Request{effEditKeyUp, 0, 0, 0}, Request{effSetEditKnobMode, 0, 0, 0},
        Request{effGetMidiProgramName, 0, 0, 0}, Request{effGetMidiProgramCategory, 0, 0, 0},
        Request{effHasMidiProgramsChanged, 0, 0, 0}, Request{effGetMidiKeyName, 0, 0, 0},
        Request{effBeginSetProgram, 0, 0, 0}, Request{effEndSetProgram, 0, 0, 0},
        Request{effShellGetNextPlugin, 0, 0, 0}, Request{effStartProcess, 0, 0, 0},
        Request{effStopProcess, 0, 0, 0}, Request{effSetPanLaw, 0, 0, 0},
        Request{effBeginLoadBank, 0, 0, 0}, Request{effBeginLoadProgram, 0, 0, 0},
        Request{effSetProcessPrecision, 0, 1, 0}, Request{effGetNumMidiInputChannels, 0, 0, 0},
        Request{effGetNumMidiOutputChannels, 0, 0, 0}, Request{-1, 0, 0, 0}, Request{80, 0, 0, 0},
        Request{1000, 0, 0, 0}, Request{INT_MIN, 0, 0, 0}, Request{INT_MAX, 0, 0, 0}));

// Zero and positive values are ignored, negative ones are stored as they are. The answer is 0
// either way, so only effGetProgram shows the difference.
TEST(SetProgram, OnlyANegativeValueBecomesTheCurrentProgram) {
    struct Case {
        VstIntPtr value;
        VstIntPtr current;
    };
    auto plugin = makeInstance();
    // The steps run in order on one instance and each builds on the last: -1 is stored, 5 leaves
    // it at -1, -100 replaces it, and the final 0 leaves -100.
    for (const Case& step :
         {Case{0, 0}, Case{1, 0}, Case{-1, -1}, Case{5, -1}, Case{-100, -100}, Case{0, -100}}) {
        EXPECT_EQ(plugin->dispatch(effSetProgram, 0, step.value), 0);
        EXPECT_EQ(plugin->dispatch(effGetProgram), step.current) << "after " << step.value;
    }
    EXPECT_EQ(plugin->getParameter(0), 0.5f);
}

TEST(SpeakerArrangement, ClearsBothPointersTheHostPasses) {
    auto plugin = makeInstance();
    int dummy = 0;
    // Both start out non-null, so a null afterwards proves that the plug-in wrote there. The
    // address of `input` travels as an integer in the value argument, that of `output` in the
    // pointer argument.
    void* input = &dummy;
    void* output = &dummy;
    EXPECT_EQ(
        plugin->dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&input), &output),
        0);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(output, nullptr);

    // Either place missing: the other is still cleared.
    output = &dummy;
    // Value 0 means there is no place for the input pointer, so the plug-in must test it before
    // writing.
    EXPECT_EQ(plugin->dispatch(effGetSpeakerArrangement, 0, 0, &output), 0);
    EXPECT_EQ(output, nullptr);
    input = &dummy;
    EXPECT_EQ(plugin->dispatch(effGetSpeakerArrangement, 0, reinterpret_cast<VstIntPtr>(&input)),
              0);
    EXPECT_EQ(input, nullptr);
}

TEST(Close, AnswersOne) {
    // Uses the record directly instead of makeInstance because effClose ends the effect's life.
    // Nothing may use `effect` after the call below.
    vst2::AEffect* effect = vst2_shell::pluginEntry(recordingHost);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);
}

// `limit` is the greatest length allowed for the text, not counting the terminating zero.
struct TextRequest {
    VstInt32 opcode;
    VstInt32 index;
    size_t limit;
    const char* text;
};

// GoogleTest finds this by argument type when it names a failing row; the opcode alone tells the
// rows apart.
void PrintTo(const TextRequest& request, std::ostream* out) {
    *out << "opcode " << request.opcode;
}

class IdentityText : public testing::TestWithParam<TextRequest> {};

TEST_P(IdentityText, IsWrittenWithinTheLimitAndAnswered) {
    auto plugin = makeInstance();
    const TextRequest& request = GetParam();
    std::array<char, 100> buffer;
    // With no zero in the buffer beforehand, the terminator can only come from the plug-in.
    buffer.fill('#');
    EXPECT_EQ(plugin->dispatch(request.opcode, request.index, 0, buffer.data()), 1);
    EXPECT_STREQ(buffer.data(), request.text);
    EXPECT_LE(std::string(buffer.data()).size(), request.limit);
}

// Each text is held to the limit constant of its own request, not to one common length.
INSTANTIATE_TEST_SUITE_P(
    Identity, IdentityText,
    testing::Values(TextRequest{effGetEffectName, 0, kVstMaxEffectNameLen, "Quenvale"},
                    TextRequest{effGetVendorString, 0, kVstMaxVendorStrLen, "morvantic"},
                    TextRequest{effGetProductString, 0, kVstMaxProductStrLen,
                                "morvantic Quenvale"}));

// An answer of 1 means the capability is supported, -1 that it is not.
struct CapabilityCase {
    const char* text;
    VstIntPtr answer;
};

void PrintTo(const CapabilityCase& capability, std::ostream* out) {
    *out << "'" << capability.text << "'";
}

class Capability : public testing::TestWithParam<CapabilityCase> {};

TEST_P(Capability, IsFoundByteForByte) {
    auto plugin = makeInstance();
    // The dispatcher takes a non-const pointer because other requests write through it, hence the
    // cast.
    EXPECT_EQ(plugin->dispatch(effCanDo, 0, 0, const_cast<char*>(GetParam().text)),
              GetParam().answer);
}

// The near misses rule out looser matching: "X2IN2OUT" fails if case is ignored, "x2in2ou" and
// "plugAsSendX" if only a prefix is compared, and "x2in2out " if trailing spaces are trimmed.
// Empty text is answered like any unknown one.
INSTANTIATE_TEST_SUITE_P(
    Texts, Capability,
    testing::Values(CapabilityCase{"x2in2out", 1}, CapabilityCase{"plugAsSend", 1},
                    CapabilityCase{"plugAsChannelInsert", 1},
                    CapabilityCase{"receiveVstMidiEvent", -1}, CapabilityCase{"", -1},
                    CapabilityCase{"X2IN2OUT", -1}, CapabilityCase{"x2in2ou", -1},
                    CapabilityCase{"x2in2out ", -1}, CapabilityCase{"plugAsSendX", -1},
                    CapabilityCase{"bypass", -1}, CapabilityCase{"sendVstEvents", -1}));

// Every request that reads or writes through its pointer does nothing when
// the pointer is null; only canDo has a non-zero answer then.
TEST(NullPointer, ReachesNoOperation) {
    auto plugin = makeInstance();
    for (VstInt32 opcode : {effSetProgramName, effGetProgramName, effGetParamLabel,
                            effGetParamDisplay, effGetParamName, effGetChunk, effSetChunk,
                            effGetEffectName, effGetVendorString, effGetProductString}) {
        // 24 is the size of a whole chunk, six floats of four bytes, so effSetChunk cannot turn
        // the request down for its size and has to notice the null pointer.
        EXPECT_EQ(plugin->dispatch(opcode, 0, 24, nullptr), 0) << "opcode " << opcode;
    }
    EXPECT_EQ(plugin->dispatch(effCanDo, 0, 0, nullptr), -1);
    // A null name or chunk must leave the old state in place, not clear it.
    EXPECT_EQ(plugin->text(effGetProgramName), "Default");
    EXPECT_EQ(plugin->getParameter(0), 0.5f);
}

} // namespace
} // namespace quenvale::test
