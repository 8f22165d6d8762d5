/*
 * Wraps the VST 2.4 dispatcher calls for chunks and program names, so that checks work with owned
 * vectors and strings instead of raw pointers. What the plug-in returns is judged before it is
 * copied, and what it receives is a private copy.
 */
#include "plugin_state.h"

#include "text_probe.h"
#include "validation.h"

#include <algorithm>
#include <memory>

namespace quenvale::validate {

using vst2::VstInt32;
using vst2::VstIntPtr;

bool hasChunks(const host::PluginInstance& instance) {
    return (instance.record().flags & vst2::effFlagsProgramChunks) != 0;
}

const char* chunkKind(VstInt32 isPreset) {
    return isPreset ? "program chunk" : "bank chunk";
}

Chunk readChunk(const host::PluginInstance& instance, VstInt32 isPreset) {
    // 64 << 20 is 67108864 bytes, or 64 MiB; a larger answer fails before any byte is read.
    constexpr VstIntPtr kLargestPlausibleChunk = 64 << 20;
    void* data = nullptr;
    const VstIntPtr size = instance.dispatch(vst2::effGetChunk, isPreset, 0, &data);
    require(size > 0 && size <= kLargestPlausibleChunk && data != nullptr,
            std::string("effGetChunk (") + chunkKind(isPreset) + ") answered size " +
                std::to_string(size) + (data ? "" : " and no data"));
    const auto* bytes = static_cast<const unsigned char*>(data);
    return {bytes, bytes + size};
}

void loadChunk(const host::PluginInstance& instance, const Chunk& chunk, VstInt32 isPreset) {
    // The block is freed on return, so a plug-in has to copy what it wants to keep.
    auto block = std::make_unique<unsigned char[]>(chunk.size());
    std::copy(chunk.begin(), chunk.end(), block.get());
    instance.dispatch(vst2::effSetChunk, isPreset, static_cast<VstIntPtr>(chunk.size()),
                      block.get());
}

std::string programName(const host::PluginInstance& instance) {
    return requestText(instance, vst2::effGetProgramName, 0, vst2::kVstMaxProgNameLen,
                       "effGetProgramName")
        .text;
}

void setProgramName(const host::PluginInstance& instance, const std::string& name) {
    // The dispatcher takes a writable pointer, so the plug-in gets a copy and the caller's string
    // stays untouched.
    std::string text = name;
    instance.dispatch(vst2::effSetProgramName, 0, 0, text.data());
}

} // namespace quenvale::validate
