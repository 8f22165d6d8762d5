#pragma once

// One Quenvale instance, created and driven only through its VST 2.4 record,
// as a host does: the parameters, presets and the state chunk.

#include "options.h"
#include "preset_file.h"
#include "tools/host/plugin_host.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenvale::render {

struct ParameterReport {
    std::string name; // as the plug-in names it
    float defaultValue;
    float value;
    std::string display; // the plug-in's text for the value
};

class PluginSession {
public:
    // Seeds the C library's generator, from which the plug-in draws its
    // dither seeds when it is created, with a fixed value, so that every
    // render of the same input is the same. Throws RenderError(pluginFailed).
    PluginSession();

    host::PluginInstance& instance() { return *plugin; }
    const presets::PluginIdentity& identity() const { return pluginIdentity; }

    // Hands the preset's chunk to the plug-in (and a program's name). Throws
    // RenderError(badPreset) when the chunk holds a value that is not a
    // number; `path` names the file.
    void loadPreset(const presets::Preset& preset, const std::string& path);

    void setParameters(const std::array<std::optional<float>, kParameterCount>& values);

    // The current state as a program file, named with the program name.
    std::vector<uint8_t> programFile() const;
    // The plug-in's bank as a bank file.
    std::vector<uint8_t> bankFile() const;

    // Names the current program, as a host does when the user renames it.
    void setProgramName(const std::string& name);

    std::vector<ParameterReport> parameterReport() const;

private:
    std::unique_ptr<host::PluginInstance> plugin;
    presets::PluginIdentity pluginIdentity;
    std::array<float, kParameterCount> defaults = {};
};

} // namespace quenvale::render
