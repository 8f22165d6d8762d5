#pragma once

// The 2.x half of the plug-in base: answers the requests 25 to 79 (identity,
// capabilities, category, interface version) and hands every other opcode to
// AudioEffect. Any request neither half knows answers 0.

#include "vst2/interface/audio_effect.h"

namespace vst2 {

class AudioEffectX : public AudioEffect {
public:
    using AudioEffect::AudioEffect;
    ~AudioEffectX() override = default;

    // UI thread. Routes one dispatcher request (see AudioEffect::dispatcher).
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) override;

    // UI thread (effMainsChanged non-zero). Asks the host for MIDI events
    // only when the plug-in is a synth or says it receives them.
    void resume() override;

    // UI thread. Each writes a text of at most kVstMaxEffectNameLen
    // (effect name) or kVstMaxVendorStrLen / kVstMaxProductStrLen characters
    // and returns true, or returns false when it has no such text.
    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    // UI thread.
    virtual VstInt32 getVendorVersion() { return 0; }
    // UI thread. 1: can do, -1: cannot, 0: does not know.
    virtual VstInt32 canDo(const char* /*text*/) { return 0; }
    // UI thread.
    virtual VstPlugCategory getPlugCategory() { return kPlugCategUnknown; }
    // UI thread. Every parameter may be automated unless a plug-in says not.
    virtual bool canParameterBeAutomated(VstInt32 /*index*/) { return true; }
};

} // namespace vst2
