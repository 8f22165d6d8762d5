/*
 * Drives AudioEffectX as a host does, through the dispatcher of its AEffect record, and checks
 * what the base class answers by itself. A minimal effect is built with a callback that records
 * the opcodes it is sent, so a test can compare the requests made. Each test allocates its effect
 * and ends it with effClose, which deletes the object.
 */
#include "vst2/interface/audio_effect_x.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vst2::AEffect;
using vst2::VstInt32;
using vst2::VstIntPtr;

// Shared by all tests, as the callback has no user data to find a list by; a test must clear it
// after construction and before the step it checks.
std::vector<VstInt32> hostRequests;

VstIntPtr VSTCALLBACK recordingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    hostRequests.push_back(opcode);
    return 0;
}

// A bare plug-in on the base classes: its capability answer and its synth
// flag are set by the test; it reports when it is destroyed.
class TestEffect : public vst2::AudioEffectX {
public:
    // The flag is written by the destructor, so it must outlive the effect.
    TestEffect(VstInt32 canDoAnswer, bool isSynth, bool* destroyed)
        : AudioEffectX(recordingHost, 0, 0), canDoAnswer(canDoAnswer), destroyed(destroyed) {
        if (isSynth) {
            record.flags |= vst2::effFlagsIsSynth;
        }
    }
    ~TestEffect() override { *destroyed = true; }

    void processReplacing(float**, float**, VstInt32) override {}
    void processDoubleReplacing(double**, double**, VstInt32) override {}
    VstInt32 canDo(const char*) override { return canDoAnswer; }

private:
    VstInt32 canDoAnswer;
    bool* destroyed;
};

struct ResumeCase {
    VstInt32 canDoAnswer;
    bool isSynth;
    bool asksForMidi;
};

void PrintTo(const ResumeCase& resume, std::ostream* out) {
    *out << "canDo " << resume.canDoAnswer << (resume.isSynth ? " synth" : "");
}

class BaseResume : public testing::TestWithParam<ResumeCase> {};

TEST_P(BaseResume, AsksForMidiOnlyForASynthOrAPluginThatReceivesIt) {
    bool destroyed = false;
    auto* effect = new TestEffect(GetParam().canDoAnswer, GetParam().isSynth, &destroyed);
    AEffect* record = effect->getAeffect();
    hostRequests.clear();

    // A value of 1 switches the effect on.
    record->dispatcher(record, vst2::effMainsChanged, 0, 1, nullptr, 0.0f);

    const std::vector<VstInt32> expected = GetParam().asksForMidi
                                               ? std::vector<VstInt32>{vst2::audioMasterWantMidi}
                                               : std::vector<VstInt32>{};
    EXPECT_EQ(hostRequests, expected);
    record->dispatcher(record, vst2::effClose, 0, 0, nullptr, 0.0f);
}

// A canDo answer of 0 does not count as yes, and the last case shows that the synth flag is enough
// even when canDo answers -1.
INSTANTIATE_TEST_SUITE_P(Answers, BaseResume,
                         testing::Values(ResumeCase{-1, false, false}, ResumeCase{0, false, false},
                                         ResumeCase{1, false, true}, ResumeCase{-1, true, true}));

TEST(BaseClose, DestroysTheInstanceAndAnswersOne) {
    bool destroyed = false;
    AEffect* record = (new TestEffect(-1, false, &destroyed))->getAeffect();

    EXPECT_EQ(record->dispatcher(record, vst2::effClose, 0, 0, nullptr, 0.0f), 1);
    EXPECT_TRUE(destroyed);
}

TEST(BaseDispatcher, AnswersZeroForWhatThePluginDoesNotProvide) {
    bool destroyed = false;
    auto* effect = new TestEffect(-1, false, &destroyed);
    AEffect* record = effect->getAeffect();
    char text[80] = "untouched";

    for (VstInt32 opcode :
         {vst2::effGetEffectName, vst2::effGetVendorString, vst2::effGetProductString,
          vst2::effGetVendorVersion, vst2::effGetPlugCategory, vst2::effGetChunk}) {
        EXPECT_EQ(record->dispatcher(record, opcode, 0, 0, text, 0.0f), 0) << opcode;
    }
    // An answer of zero must also mean that the host's buffer was not written.
    EXPECT_STREQ(text, "untouched");
    record->dispatcher(record, vst2::effClose, 0, 0, nullptr, 0.0f);
}

} // namespace
