/*
 * Drives one plug-in instance through its VST 2 record: the constructor creates it, checks it and
 * notes its identity and starting values, and the other methods then load presets, set parameters
 * or save state on that same instance. The identity taken at creation goes into the saved files,
 * together with a chunk fetched at the moment of saving. The starting values are read before any
 * preset or parameter is applied, so the report can set them beside the current ones.
 */
#include "plugin_session.h"

#include "exit_status.h"
#include "product/state.h"
#include "vst2/shell/plugin_entry.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <span>

namespace quenvale::render {

namespace {

// The value a fresh process's generator starts from, as if the renderer
// were a host that had just started.
constexpr unsigned kDitherSeed = 1;

RenderError pluginFailed(const std::string& reason) {
    return RenderError(ExitStatus::pluginFailed, "the Quenvale plug-in " + reason);
}

// The plug-in's chunk for a program (or, with `program` false, for a bank).
std::span<const uint8_t> currentChunk(const host::PluginInstance& plugin, bool program = true) {
    void* data = nullptr;
    const auto size = plugin.dispatch(vst2::effGetChunk, program ? 1 : 0, 0, &data);
    // An empty span stands for failure here, so callers see a chunk of size 0 rather than an
    // error.
    if (size <= 0 || !data) {
        return {};
    }
    // This is a view of memory the plug-in owns, not a copy, so use it up before calling the
    // plug-in again.
    return {static_cast<const uint8_t*>(data), static_cast<size_t>(size)};
}

// The plug-in's chunk is the product's state: its parameter values as
// little-endian floats.
bool chunkValuesAreNumbers(std::span<const uint8_t> chunk) {
    for (size_t offset = 0; offset + 4 <= chunk.size(); offset += 4) {
        const float value = product::loadLittleEndian(chunk.data() + offset);
        // Infinities are refused as well as NaN. An empty chunk passes, as there is nothing to
        // test.
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

void checkRecord(const vst2::AEffect& record) {
    if (record.numParams != kParameterCount || record.numInputs != 2 || record.numOutputs != 2) {
        throw pluginFailed("does not have the expected " + std::to_string(kParameterCount) +
                           " parameters and 2 inputs and outputs");
    }
    const int32_t needed =
        vst2::effFlagsCanReplacing | vst2::effFlagsCanDoubleReplacing | vst2::effFlagsProgramChunks;
    // Comparing with the whole mask demands all three flags; a plain non-zero test would accept a
    // plug-in that has just one of them.
    if ((record.flags & needed) != needed) {
        throw pluginFailed("lacks the 32- and 64-bit processing or its state chunk");
    }
}

} // namespace

PluginSession::PluginSession() {
    // The generator is shared by the whole process: the sessions of a batch
    // take their turns, so each draws the same seeds as a lone render.
    static std::mutex generatorInUse;
    // Held until the constructor returns or throws, so no other session can reseed or draw between
    // the seeding and the creation below.
    const std::lock_guard<std::mutex> turn(generatorInUse);
    std::srand(kDitherSeed);
    vst2::AEffect* record = vst2_shell::pluginEntry(host::basicHostCallback);
    if (!record) {
        throw pluginFailed("could not be created");
    }
    // Stored in the member before the check, so that a throw from checkRecord still destroys the
    // instance.
    plugin = std::make_unique<host::PluginInstance>(record);
    checkRecord(*record);
    // The chunk size is measured on the new instance; it is the length a bare chunk file must
    // match later.
    pluginIdentity = {record->uniqueID, record->version, record->numParams,
                      currentChunk(*plugin).size(), record->numPrograms};
    for (int index = 0; index < kParameterCount; ++index) {
        defaults[index] = plugin->getParameter(index);
    }
}

void PluginSession::loadPreset(const presets::Preset& preset, const std::string& path) {
    // Tested before anything is dispatched, so a refused preset leaves the plug-in's state as it
    // was.
    if (!chunkValuesAreNumbers(preset.chunk)) {
        throw RenderError(ExitStatus::badPreset,
                          "preset " + path + " is damaged: it holds a value that is not a number");
    }
    // A bare chunk counts as a program: index 1 goes with it, and index 0 with a bank alone.
    const bool isProgram = preset.kind != presets::PresetKind::bank;
    plugin->dispatch(vst2::effSetChunk, isProgram ? 1 : 0,
                     static_cast<vst2::VstIntPtr>(preset.chunk.size()),
                     const_cast<uint8_t*>(preset.chunk.data()));
    if (!preset.programName.empty()) {
        plugin->dispatch(vst2::effSetProgramName, 0, 0,
                         const_cast<char*>(preset.programName.c_str()));
    }
}

void PluginSession::setParameters(const std::array<std::optional<float>, kParameterCount>& values) {
    for (int index = 0; index < kParameterCount; ++index) {
        // Tests whether a value was given, not what it is: an explicit 0.0 is applied, while an
        // absent one keeps what the preset or the plug-in set.
        if (values[index]) {
            plugin->setParameter(index, *values[index]);
        }
    }
}

std::vector<uint8_t> PluginSession::programFile() const {
    const std::string name = plugin->text(vst2::effGetProgramName);
    // The chunk view is copied into the file's bytes within this call, before the plug-in is used
    // again.
    return presets::programFile(pluginIdentity, name, currentChunk(*plugin));
}

std::vector<uint8_t> PluginSession::bankFile() const {
    const auto current = static_cast<int32_t>(plugin->dispatch(vst2::effGetProgram, 0, 0));
    return presets::bankFile(pluginIdentity, current, currentChunk(*plugin, false));
}

void PluginSession::setProgramName(const std::string& name) {
    plugin->dispatch(vst2::effSetProgramName, 0, 0, const_cast<char*>(name.c_str()));
}

std::vector<ParameterReport> PluginSession::parameterReport() const {
    std::vector<ParameterReport> report;
    report.reserve(kParameterCount);
    for (int index = 0; index < kParameterCount; ++index) {
        report.push_back({plugin->text(vst2::effGetParamName, index), defaults[index],
                          plugin->getParameter(index),
                          plugin->text(vst2::effGetParamDisplay, index)});
    }
    return report;
}

} // namespace quenvale::render
