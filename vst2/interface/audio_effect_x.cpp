#include "vst2/interface/audio_effect_x.h"

namespace vst2 {

namespace {

bool isExtendedOpcode(VstInt32 opcode) {
    return opcode > kLastOriginalOpcode && opcode <= kLastExtendedOpcode;
}

// effGetSpeakerArrangement hands over two places for arrangement pointers
// (one in value, one in ptr); a plug-in without arrangements of its own
// clears both so the host never follows a stale pointer.
void clearArrangementPointer(void* place) {
    if (place != nullptr) {
        *static_cast<void**>(place) = nullptr;
    }
}

VstIntPtr answer(bool done) {
    return done ? 1 : 0;
}

} // namespace

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) {
    if (!isExtendedOpcode(opcode)) {
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effCanBeAutomated:
        return answer(canParameterBeAutomated(index));
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        return answer(text != nullptr && getEffectName(text));
    case effGetVendorString:
        return answer(text != nullptr && getVendorString(text));
    case effGetProductString:
        return answer(text != nullptr && getProductString(text));
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        // A capability that cannot be read is not one the plug-in has.
        return text != nullptr ? canDo(text) : -1;
    case effGetVstVersion:
        return kVstVersion;
    case effGetCurrentMidiProgram:
        return -1;
    case effGetSpeakerArrangement:
        // The host passes the input arrangement's address in the value argument.
        clearArrangementPointer(
            reinterpret_cast<void*>(value)); // NOLINT(performance-no-int-to-ptr)
        clearArrangementPointer(ptr);
        return 0;
    case effSetTotalSampleToProcess:
        return value;
    default:
        return 0;
    }
}

void AudioEffectX::resume() {
    const bool isSynth = (record.flags & effFlagsIsSynth) != 0;
    if ((isSynth || canDo("receiveVstMidiEvent") == 1) && audioMaster != nullptr) {
        audioMaster(&record, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
    }
}

} // namespace vst2
