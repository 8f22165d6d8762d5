// VST 2.4 in the format-neutral host: the format's registration and its
// library, the entry VSTPluginMain (or main).

#include "tools/host/plugin_format.h"
#include "tools/host/plugin_host.h"
#include "tools/host/vst2_plugin.h"

namespace quenvale::host {

namespace {

// Owns the loaded module and makes instances from it. A plug-in runs code inside that module, so
// the library has to outlive each plug-in it returned.
class Vst2Library final : public PluginLibrary {
public:
    explicit Vst2Library(std::unique_ptr<PluginModule> module) : module(std::move(module)) {}

    std::unique_ptr<HostedPlugin> instantiate(std::string& error) const override {
        vst2::AEffect* effect = module->instantiate();
        if (!effect) {
            error = "the VST 2.4 entry returned no plug-in record";
            return nullptr;
        }
        // The record is wrapped before its counts are checked, so a refusal below destroys the
        // wrapper on the way out instead of leaving the effect without an owner.
        auto plugin = std::make_unique<Vst2Plugin>(effect);
        error =
            excessiveCount("the plug-in record", effect->numParams, "parameters", kMostParameters);
        // The first finding is kept: once error holds text, the remaining counts are not looked
        // at, so parameters are reported ahead of inputs and inputs ahead of outputs.
        for (const vst2::VstInt32 channels : {effect->numInputs, effect->numOutputs}) {
            if (error.empty()) {
                error = excessiveCount("the plug-in record", channels, "channels", kMostChannels);
            }
        }
        if (!error.empty()) {
            return nullptr;
        }
        return plugin;
    }

private:
    std::unique_ptr<PluginModule> module;
};

class Vst2Format final : public PluginFormat {
public:
    const char* name() const override { return "VST2"; }

    // Any shared library may be a VST 2.4 plug-in: the format has no
    // extension of its own.
    int affinity(const std::filesystem::path& path) const override {
        // A .so inside a .vst3 bundle draws 1 here and 2 from the VST3 format.
        const auto extension = path.extension();
        return extension == ".so" || extension == ".dll" || extension == ".dylib" ? 1 : 0;
    }

    std::unique_ptr<PluginLibrary> load(const std::filesystem::path& path,
                                        std::string& error) const override {
        auto module = PluginModule::load(path.string(), error);
        if (!module) {
            return nullptr;
        }
        return std::make_unique<Vst2Library>(std::move(module));
    }
};

const Vst2Format format;
const FormatRegistration registration(format);

} // namespace

} // namespace quenvale::host
