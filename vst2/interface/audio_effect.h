#pragma once

// The original (1.x) half of the plug-in base: owns the plug-in record, turns
// the record's C calls into virtual operations and answers the requests 0 to
// 24. A plug-in derives from AudioEffectX (audio_effect_x.h), not from this
// class directly.
//
// Threads: a host sends dispatcher requests and parameter calls from its
// user-interface thread as a rule (some send parameter changes from the audio
// thread for automation); it calls the process callbacks from its audio
// thread. Each operation below names the thread that calls it.

#include "vst2/interface/aeffect.h"

#include <atomic>

namespace vst2 {

class AudioEffect {
public:
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // UI thread. Routes one dispatcher request. Every pointer-carrying request
    // that reaches an operation below has been checked for null first, so the
    // operations may rely on their pointers.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt);

    // UI thread (effOpen, effClose): nothing to do by default.
    virtual void open() {}
    virtual void close() {}
    // UI thread (effMainsChanged 0 and non-zero): nothing to do by default.
    virtual void suspend() {}
    virtual void resume() {}
    // UI thread (effSetSampleRate): store the value.
    virtual void setSampleRate(float newSampleRate);
    // UI thread (effSetBlockSize): nothing to do by default; a plug-in that
    // takes blocks of any size, up to the largest, needs no note of it.
    virtual void setBlockSize(VstInt32 /*newBlockSize*/) {}

    // Audio thread. The deprecated accumulating call: does nothing and leaves
    // the outputs untouched, since every current host uses processReplacing.
    virtual void process(float** inputs, float** outputs, VstInt32 sampleFrames);
    // Audio thread: replace the outputs with the processed inputs.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;
    virtual void processDoubleReplacing(double** inputs, double** outputs,
                                        VstInt32 sampleFrames) = 0;

    // UI thread, or the audio thread for automation. Unknown index: no change,
    // and 0 on reading.
    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }

    // UI thread (effSetProgram, effGetProgram). A program number below the
    // program count becomes current.
    virtual void setProgram(VstInt32 program);
    virtual VstInt32 getProgram() { return currentProgram; }
    // UI thread. Texts are at most kVstMaxProgNameLen characters.
    virtual void setProgramName(const char* /*name*/) {}
    virtual void getProgramName(char* name) { name[0] = '\0'; }

    // UI thread. Texts are at most kVstMaxParamStrLen characters.
    virtual void getParameterLabel(VstInt32 /*index*/, char* /*label*/) {}
    virtual void getParameterDisplay(VstInt32 /*index*/, char* /*text*/) {}
    virtual void getParameterName(VstInt32 /*index*/, char* /*text*/) {}

    // UI thread. getChunk stores the address of a block the plug-in keeps
    // valid until the next getChunk and returns its size; setChunk reads
    // byteSize bytes at data.
    virtual VstInt32 getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/) {
        return 0;
    }

    // Construction-time settings of the record.
    void setNumInputs(VstInt32 inputs) { record.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { record.numOutputs = outputs; }
    void setUniqueID(VstInt32 uniqueID) { record.uniqueID = uniqueID; }
    void canProcessReplacing(bool state) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state) { setFlag(effFlagsProgramChunks, state); }

    // Audio thread, once per block; effSetSampleRate writes it on the UI thread.
    float getSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }

    // The record the host keeps; valid for the instance's whole life.
    AEffect* getAeffect() { return &record; }

protected:
    audioMasterCallback audioMaster;
    AEffect record;

private:
    void setFlag(VstInt32 flag, bool state);

    std::atomic<float> sampleRate{44100.0f};
    VstInt32 currentProgram = 0;
};

} // namespace vst2
