/*
 * Connects the record's C function pointers to the virtual operations of one AudioEffect. The
 * constructor stores the entry points and the instance's own address in the record, and each host
 * call brings that record back. Requests pass through dispatchRequest to the virtual dispatcher,
 * which takes the operation's argument from index, value, ptr or opt; audio and parameter calls go
 * straight to their operation.
 */
#include "vst2/interface/audio_effect.h"

namespace vst2 {

namespace {

// The cast is valid only because the constructor stores an AudioEffect pointer; a pointer to a
// derived class stored there could have a different address.
AudioEffect* instanceOf(AEffect* effect) {
    return static_cast<AudioEffect*>(effect->object);
}

// The record's C entry points. Each one finds the instance through the
// record's object field and calls the matching virtual operation. They are
// noexcept: nothing may unwind into a host, which is C code as far as we know.

VstIntPtr VSTCALLBACK dispatchRequest(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                      VstIntPtr value, void* ptr, float opt) noexcept {
    AudioEffect* instance = instanceOf(effect);
    const VstIntPtr answer = instance->dispatcher(opcode, index, value, ptr, opt);
    // close() has already run inside dispatcher by now, so the instance was still whole when the
    // plug-in cleaned up.
    if (opcode != effClose) {
        return answer;
    }
    // The host gives up the record with effClose: the instance ends here.
    delete instance;
    // The record is a member of the deleted instance, so effect dangles here and nothing may read
    // it.
    return 1;
}

void VSTCALLBACK processAccumulating(AEffect* effect, float** inputs, float** outputs,
                                     VstInt32 sampleFrames) noexcept {
    instanceOf(effect)->process(inputs, outputs, sampleFrames);
}

void VSTCALLBACK processReplacingFloat(AEffect* effect, float** inputs, float** outputs,
                                       VstInt32 sampleFrames) noexcept {
    instanceOf(effect)->processReplacing(inputs, outputs, sampleFrames);
}

void VSTCALLBACK processReplacingDouble(AEffect* effect, double** inputs, double** outputs,
                                        VstInt32 sampleFrames) noexcept {
    instanceOf(effect)->processDoubleReplacing(inputs, outputs, sampleFrames);
}

void VSTCALLBACK setParameterValue(AEffect* effect, VstInt32 index, float value) noexcept {
    instanceOf(effect)->setParameter(index, value);
}

float VSTCALLBACK getParameterValue(AEffect* effect, VstInt32 index) noexcept {
    return instanceOf(effect)->getParameter(index);
}

// Requests whose pointer the operation reads or writes; a null pointer there
// reaches no operation.
bool needsPointer(VstInt32 opcode) {
    // A new case in AudioEffect::dispatcher that uses ptr must be listed here too, or its
    // operation can receive null.
    switch (opcode) {
    case effSetProgramName:
    case effGetProgramName:
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
    case effGetChunk:
    case effSetChunk:
        return true;
    default:
        return false;
    }
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), record{} {
    // record{} has zeroed every field, so those not set here, such as flags and uniqueID, stay 0
    // until the derived class sets them.
    record.magic = kEffectMagic;
    record.dispatcher = dispatchRequest;
    record.process = processAccumulating;
    record.setParameter = setParameterValue;
    record.getParameter = getParameterValue;
    record.numPrograms = numPrograms;
    record.numParams = numParams;
    record.numInputs = 1;
    record.numOutputs = 1;
    record.ioRatio = 1.0f;
    record.object = this;
    record.version = 1;
    record.processReplacing = processReplacingFloat;
    record.processDoubleReplacing = processReplacingDouble;
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt) {
    // This comes before the switch because operations use the pointer unchecked; the default
    // getProgramName writes name[0] at once.
    if (ptr == nullptr && needsPointer(opcode)) {
        return 0;
    }
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        setProgram(static_cast<VstInt32>(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        setProgramName(text);
        return 0;
    case effGetProgramName:
        getProgramName(text);
        return 0;
    case effGetParamLabel:
        getParameterLabel(index, text);
        return 0;
    case effGetParamDisplay:
        getParameterDisplay(index, text);
        return 0;
    case effGetParamName:
        getParameterName(index, text);
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(static_cast<VstInt32>(value));
        return 0;
    case effMainsChanged:
        if (value == 0) {
            suspend();
        } else {
            resume();
        }
        return 0;
    case effIdentify:
        return fourCharacterCode('N', 'v', 'E', 'f');
    case effGetChunk:
        // A non-zero index asks for a single preset, zero for the whole bank.
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        return 0;
    }
}

void AudioEffect::setSampleRate(float newSampleRate) {
    // Relaxed order is enough because the rate stands alone: the audio thread reads no other data
    // on the strength of it.
    sampleRate.store(newSampleRate, std::memory_order_relaxed);
}

void AudioEffect::process(float**, float**, VstInt32) {}

void AudioEffect::setProgram(VstInt32 program) {
    // With 16 programs, 15 is accepted, while 16 leaves the current program unchanged.
    if (program < record.numPrograms) {
        currentProgram = program;
    }
}

void AudioEffect::setFlag(VstInt32 flag, bool state) {
    if (state) {
        record.flags |= flag;
    } else {
        record.flags &= ~flag;
    }
}

} // namespace vst2
