#pragma once

// A minimal VST 2.4 host: loads a plug-in library, calls its entry and talks
// to the instance only through the plug-in record, as a DAW does. Shared by
// the command-line tools and the tests.

#include "tools/host/dynamic_library.h"
#include "vst2/interface/aeffect.h"

#include <memory>
#include <string>

namespace quenvale::host {

// The callback this host hands to plug-ins: it answers the version request
// with 2400 and every other request with 0.
vst2::VstIntPtr VSTCALLBACK basicHostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode,
                                              vst2::VstInt32 index, vst2::VstIntPtr value,
                                              void* ptr, float opt);

// A loaded plug-in library. Unloads it on destruction; every instance made
// from it must be closed first.
class PluginModule {
public:
    // Null and a one-line reason in `error` when the file cannot be loaded or
    // exports no VST 2.4 entry.
    static std::unique_ptr<PluginModule> load(const std::string& path, std::string& error);
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // Calls the entry; null when the plug-in declines or the record is not a
    // VST 2.4 record.
    vst2::AEffect* instantiate(vst2::audioMasterCallback callback = basicHostCallback) const;

private:
    using Entry = vst2::AEffect*(VSTCALLBACK*)(vst2::audioMasterCallback);
    PluginModule(std::unique_ptr<DynamicLibrary> library, Entry entry)
        : library(std::move(library)), entry(entry) {}

    std::unique_ptr<DynamicLibrary> library;
    Entry entry;
};

// One open instance, driven through its record; sends effClose on destruction.
class PluginInstance {
public:
    explicit PluginInstance(vst2::AEffect* effect) : effect(effect) {}
    ~PluginInstance() { close(); }
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    vst2::AEffect& record() const { return *effect; }

    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0,
                             vst2::VstIntPtr value = 0, void* ptr = nullptr,
                             float opt = 0.0f) const;

    // A text request (name, label, display, identity strings) into a buffer of
    // `capacity` bytes, returned up to its terminating zero.
    std::string text(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, size_t capacity = 256) const;

    void setParameter(vst2::VstInt32 index, float value) const;
    float getParameter(vst2::VstInt32 index) const;

    // The usual start-up a host performs: open, sample rate, block size, resume.
    void start(float sampleRate, vst2::VstInt32 blockSize) const;

    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 frames) const;
    void processDoubleReplacing(double** inputs, double** outputs, vst2::VstInt32 frames) const;

    // Sends effClose; the record must not be used afterwards.
    void close();

private:
    vst2::AEffect* effect;
};

} // namespace quenvale::host
