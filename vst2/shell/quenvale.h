#pragma once

// Quenvale as a VST 2.4 plug-in: the base classes of our interface layer
// turn the record's calls into the virtual operations below, and each of them
// only translates into the plug-in core, which holds the parameters, the
// state, the program name and the engine inline. One instance is one
// allocation of about 1.2 MB; nothing is allocated after construction.

#include "shell/plugin_core.h"
#include "vst2/interface/audio_effect_x.h"

#include <cstddef>
#include <new>
#include <set>
#include <string>

namespace quenvale::vst2_shell {

class Quenvale : public vst2::AudioEffectX {
public:
    // [UI thread] May throw std::bad_alloc while filling the capability set;
    // the factory (createEffectInstance) turns that into a null instance.
    explicit Quenvale(vst2::audioMasterCallback audioMaster);
    ~Quenvale() override = default;

    // The whole instance in one zero-filled block, aligned as the class needs.
    // Only the non-throwing form exists: a host must never see an exception.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // [audio thread] One block through the engine with the parameter values
    // and the sample rate as they stand at its start. A block of no frames
    // (0 or fewer), or one without its channel arrays, reads and writes
    // nothing: hosts send such calls with null arrays while they set up.
    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs,
                                vst2::VstInt32 sampleFrames) override;

    // [UI thread] Stored as the base does, and handed to the core for the
    // next block.
    void setSampleRate(float newSampleRate) override;

    // [UI thread, or the audio thread for automation] Values are limited to
    // 0..1 (a NaN counts as 0); an index outside 0..5 changes nothing and
    // reads as 0. A value within 0..1 is stored bit for bit, a subnormal one
    // too, whatever flush-to-zero or denormals-are-zero mode the calling
    // thread runs in, so what the host reads back and saves is what it sent.
    void setParameter(vst2::VstInt32 index, float value) override;
    float getParameter(vst2::VstInt32 index) override;

    // [any non-audio thread] The name is cut to 24 characters. Names set and
    // read from several threads at once are each read whole.
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;

    // [UI thread] An index outside 0..5 leaves the text untouched. The
    // display is the product's display rule.
    void getParameterLabel(vst2::VstInt32 index, char* label) override;
    void getParameterDisplay(vst2::VstInt32 index, char* text) override;
    void getParameterName(vst2::VstInt32 index, char* text) override;

    // [any non-audio thread] The chunk is the product's state blob, for a
    // program and a bank alike, loaded by the product's rule. The block
    // getChunk hands out is the calling thread's own: it stays valid and
    // unchanged until that thread's next getChunk.
    vst2::VstInt32 getChunk(void** data, bool isPreset) override;
    vst2::VstInt32 setChunk(void* data, vst2::VstInt32 byteSize, bool isPreset) override;

    // [UI thread] Identity and capabilities.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst2::VstInt32 getVendorVersion() override;
    vst2::VstInt32 canDo(const char* text) override;
    vst2::VstPlugCategory getPlugCategory() override;

private:
    template <typename Sample>
    void processBlock(Sample** inputs, Sample** outputs, vst2::VstInt32 sampleFrames);

    // Transparent comparison: a host's text is looked up without copying it
    // into a std::string, so canDo never allocates.
    std::set<std::string, std::less<>> canDoSet{"plugAsChannelInsert", "plugAsSend", "x2in2out"};
    shell::PluginCore core;
};

// [UI thread] Creates one instance bound to the host's callback, or returns
// null when it cannot be created (memory exhausted). Never throws.
vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster) noexcept;

} // namespace quenvale::vst2_shell
