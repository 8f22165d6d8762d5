/*
 * Loads a VST 2.4 module and drives its effects through the function pointers in their AEffect
 * records. The module's entry function receives a host callback and returns a record; an instance
 * then turns its calls into dispatcher opcodes or direct process calls on that record, until
 * close() drops it.
 */
#include "plugin_host.h"

#include <vector>

namespace quenvale::host {

using vst2::AEffect;
using vst2::VstInt32;
using vst2::VstIntPtr;

VstIntPtr VSTCALLBACK basicHostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*,
                                        float) {
    // A plug-in may ask for the version while its entry function still runs, and may decline to
    // load on 0.
    return opcode == vst2::audioMasterVersion ? vst2::kVstVersion : 0;
}

std::unique_ptr<PluginModule> PluginModule::load(const std::string& path, std::string& error) {
    auto library = DynamicLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    void* symbol = library->symbol("VSTPluginMain");
    if (!symbol) {
        symbol = library->symbol("main");
    }
    if (!symbol) {
        error = path + " is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main";
        return nullptr;
    }
    return std::unique_ptr<PluginModule>(
        new PluginModule(std::move(library), reinterpret_cast<Entry>(symbol)));
}

AEffect* PluginModule::instantiate(vst2::audioMasterCallback callback) const {
    AEffect* effect = entry(callback);
    // Null therefore means either that the entry returned nothing or that its record lacks the
    // magic number.
    if (effect && effect->magic != vst2::kEffectMagic) {
        return nullptr;
    }
    return effect;
}

VstIntPtr PluginInstance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt) const {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

std::string PluginInstance::text(VstInt32 opcode, VstInt32 index, size_t capacity) const {
    // Zero-filled, so a plug-in that writes nothing yields an empty string; capacity must be at
    // least 1 for back() below.
    std::vector<char> buffer(capacity, '\0');
    dispatch(opcode, index, 0, buffer.data());
    buffer.back() = '\0';
    return buffer.data();
}

void PluginInstance::setParameter(VstInt32 index, float value) const {
    effect->setParameter(effect, index, value);
}

float PluginInstance::getParameter(VstInt32 index) const {
    return effect->getParameter(effect, index);
}

// Sample rate and block size are set before effMainsChanged switches processing on, since VST 2
// plug-ins expect them to change only while suspended.
void PluginInstance::start(float sampleRate, VstInt32 blockSize) const {
    dispatch(vst2::effOpen);
    dispatch(vst2::effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(vst2::effSetBlockSize, 0, blockSize);
    dispatch(vst2::effMainsChanged, 0, 1);
}

void PluginInstance::processReplacing(float** inputs, float** outputs, VstInt32 frames) const {
    effect->processReplacing(effect, inputs, outputs, frames);
}

void PluginInstance::processDoubleReplacing(double** inputs, double** outputs,
                                            VstInt32 frames) const {
    effect->processDoubleReplacing(effect, inputs, outputs, frames);
}

void PluginInstance::close() {
    if (effect) {
        dispatch(vst2::effClose);
        // The plug-in may free the record during effClose, so the pointer is cleared, which also
        // makes a second close() do nothing.
        effect = nullptr;
    }
}

} // namespace quenvale::host
