/*
 * Fixes the binary contract between a host and a plug-in. The host holds an AEffect pointer and
 * reaches the plug-in through it: requests go to dispatcher with an eff opcode, audio to the
 * process pointers, parameter values to setParameter and getParameter. Calls in the other
 * direction go through audioMasterCallback with an audioMaster opcode. Opcode numbers, flag bits
 * and field order are shared with separately built hosts, so none of them can be renumbered or
 * moved; the assertions catch moved record fields, but not a changed opcode.
 */
#pragma once

// The VST 2.4 plug-in interface as hosts see it: the plug-in record, the
// host callback, the dispatcher opcodes, the record's flags and the published
// string limits. Written for this project from the interface's documented
// binary layout; the record is read field by field by every host, so its
// layout is checked at compile time below.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows a compiler option can change the default calling convention, and a caller and
// callee that disagree on it corrupt the stack, so the function types name it.
#define VSTCALLBACK __cdecl
#else
#define VSTCALLBACK
#endif

namespace vst2 {

using VstInt32 = int32_t;
using VstIntPtr = intptr_t;

// Declared ahead because the function types below take a record pointer while the record itself
// holds pointers of those types.
struct AEffect;

// The host's callback: (effect, opcode, index, value, pointer, opt).
using audioMasterCallback = VstIntPtr(VSTCALLBACK*)(AEffect* effect, VstInt32 opcode,
                                                    VstInt32 index, VstIntPtr value, void* ptr,
                                                    float opt);

using AEffectDispatcherProc = VstIntPtr(VSTCALLBACK*)(AEffect* effect, VstInt32 opcode,
                                                      VstInt32 index, VstIntPtr value, void* ptr,
                                                      float opt);
using AEffectProcessProc = void(VSTCALLBACK*)(AEffect* effect, float** inputs, float** outputs,
                                              VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void(VSTCALLBACK*)(AEffect* effect, double** inputs,
                                                    double** outputs, VstInt32 sampleFrames);
using AEffectSetParameterProc = void(VSTCALLBACK*)(AEffect* effect, VstInt32 index, float value);
using AEffectGetParameterProc = float(VSTCALLBACK*)(AEffect* effect, VstInt32 index);

// Four characters packed with the first one in the most significant byte.
constexpr VstInt32 fourCharacterCode(char a, char b, char c, char d) {
    // Each character passes through unsigned char because plain char may be signed: a value above
    // 127 would otherwise sign-extend into the higher bytes. Shifting as uint32_t keeps a large
    // first character from overflowing a signed int. 'V', 's', 't', 'P' are 0x56, 0x73, 0x74, 0x50
    // and give 0x56737450.
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

inline constexpr VstInt32 kEffectMagic = fourCharacterCode('V', 's', 't', 'P');
// Version 2.4 as a decimal number, the answer to effGetVstVersion.
inline constexpr VstInt32 kVstVersion = 2400;

// The plug-in record. The host keeps the pointer the entry returns and from
// then on calls only the function pointers in here.
struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // deprecated accumulating call
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // Holds the AudioEffect that owns this record; the C entry points have no other way to find
    // their instance.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Reserved tail that brings the record to its full size: 136 + 56 = 192 bytes with 64-bit
    // pointers, 88 + 56 = 144 with 32-bit ones.
    char future[56];
};

// Chooses the expected offset by pointer size, so one line per field covers both layouts. For
// dispatcher, the 4-byte magic is padded to offset 8 on 64-bit targets, while on 32-bit ones the
// pointer follows directly at 4.
#define VST2_RECORD_OFFSET(field, offset64, offset32)                                              \
    static_assert(offsetof(AEffect, field) == (sizeof(void*) == 8 ? (offset64) : (offset32)),      \
                  "AEffect::" #field " is not where hosts read it")

// The checks below treat every pointer size other than 8 as 4, which holds only with this
// assertion.
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "only 32- and 64-bit targets exist");
static_assert(sizeof(AEffect) == (sizeof(void*) == 8 ? 192 : 144), "AEffect size");
static_assert(offsetof(AEffect, magic) == 0, "AEffect::magic is not where hosts read it");
VST2_RECORD_OFFSET(dispatcher, 8, 4);
VST2_RECORD_OFFSET(process, 16, 8);
VST2_RECORD_OFFSET(setParameter, 24, 12);
VST2_RECORD_OFFSET(getParameter, 32, 16);
VST2_RECORD_OFFSET(numPrograms, 40, 20);
VST2_RECORD_OFFSET(numParams, 44, 24);
VST2_RECORD_OFFSET(numInputs, 48, 28);
VST2_RECORD_OFFSET(numOutputs, 52, 32);
VST2_RECORD_OFFSET(flags, 56, 36);
// In 64-bit builds flags ends at 60, and this pointer-sized field needs a multiple of 8, so four
// padding bytes precede it. In 32-bit builds it follows flags without a gap, at 36 + 4 = 40.
VST2_RECORD_OFFSET(resvd1, 64, 40);
VST2_RECORD_OFFSET(resvd2, 72, 44);
VST2_RECORD_OFFSET(initialDelay, 80, 48);
VST2_RECORD_OFFSET(realQualities, 84, 52);
VST2_RECORD_OFFSET(offQualities, 88, 56);
VST2_RECORD_OFFSET(ioRatio, 92, 60);
VST2_RECORD_OFFSET(object, 96, 64);
VST2_RECORD_OFFSET(user, 104, 68);
VST2_RECORD_OFFSET(uniqueID, 112, 72);
VST2_RECORD_OFFSET(version, 116, 76);
VST2_RECORD_OFFSET(processReplacing, 120, 80);
VST2_RECORD_OFFSET(processDoubleReplacing, 128, 84);
VST2_RECORD_OFFSET(future, 136, 88);
#undef VST2_RECORD_OFFSET

// Record flags.
enum : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host callback opcodes the plug-in side may use.
enum : VstInt32 {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    // Sent by AudioEffectX::resume, with the record as sender.
    audioMasterWantMidi = 6,
};

// Dispatcher opcodes, host to plug-in. 0..24 belong to the original
// interface, 25..79 to its 2.x extensions.
enum : VstInt32 {
    effOpen = 0,
    // The last request a record may receive: answering it deletes the instance, and the record
    // with it.
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,
    effEditMouse = 17,
    effEditKey = 18,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    // Here ptr is the address of a pointer for the plug-in to fill, and the answer is the size in
    // bytes. With effSetChunk, ptr is the data itself and value its size.
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effConnectInput = 31,
    effConnectOutput = 32,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetCurrentPosition = 36,
    effGetDestinationBuffer = 37,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetIcon = 54,
    effSetViewPosition = 55,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// AudioEffectX compares opcodes with these two bounds to decide which half of the base answers.
inline constexpr VstInt32 kLastOriginalOpcode = effSetChunk;
inline constexpr VstInt32 kLastExtendedOpcode = effGetNumMidiOutputChannels;

// Published text limits, each excluding the terminating zero.
enum : VstInt32 {
    // A buffer needs one byte more than the limit, so 9 bytes here.
    kVstMaxParamStrLen = 8,
    kVstMaxProgNameLen = 24,
    kVstMaxEffectNameLen = 32,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
};

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategAnalysis = 3,
    kPlugCategMastering = 4,
    kPlugCategSpacializer = 5,
    kPlugCategRoomFx = 6,
    kPlugSurroundFx = 7,
    kPlugCategRestoration = 8,
    kPlugCategOfflineProcess = 9,
    kPlugCategShell = 10,
    kPlugCategGenerator = 11,
};

} // namespace vst2
