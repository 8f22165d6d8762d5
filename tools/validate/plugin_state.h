#pragma once

// The plug-in's saved state as a host handles it: the chunk a host saves and
// loads, and the name of the current program.

#include "tools/host/plugin_host.h"

#include <string>
#include <vector>

namespace quenvale::validate {

using Chunk = std::vector<unsigned char>;

// Whether the plug-in saves its state as a chunk (effFlagsProgramChunks).
bool hasChunks(const host::PluginInstance& instance);

const char* chunkKind(vst2::VstInt32 isPreset);

// The chunk the plug-in hands over, copied right away as a host copies it.
// Throws CheckFailure when it hands over none or an implausible size.
Chunk readChunk(const host::PluginInstance& instance, vst2::VstInt32 isPreset);

// The chunk in a block of exactly its size, as a host reading a file has it,
// so a memory checker sees a read past its end.
void loadChunk(const host::PluginInstance& instance, const Chunk& chunk, vst2::VstInt32 isPreset);

// The current program's name (effGetProgramName), checked against its
// published limit, and effSetProgramName with `name`.
std::string programName(const host::PluginInstance& instance);
void setProgramName(const host::PluginInstance& instance, const std::string& name);

} // namespace quenvale::validate
