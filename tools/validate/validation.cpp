/*
 * Implements the context a check runs in and assembles the list of checks. Random values, and the
 * rand() seeds drawn here, come from one generator, so a replay needs the same seed and the same
 * order of calls. The library and the VST 2 module are loaded separately, each on first use, and
 * stay owned by the context.
 */
#include "validation.h"

#include <cstdlib>

namespace quenvale::validate {

void require(bool condition, const std::string& finding) {
    if (!condition) {
        throw CheckFailure(finding);
    }
}

// Keeps a reference to the options, not a copy, so they must outlive the context.
CheckContext::CheckContext(const ValidationOptions& options, uint64_t checkSeed)
    : validationOptions(options), generator(checkSeed) {}

float CheckContext::uniform(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(generator);
}

int CheckContext::uniformInt(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(generator);
}

void CheckContext::randomiseParameters(host::HostedPlugin& plugin) {
    for (size_t index = 0; index < plugin.parameterCount(); ++index) {
        plugin.setParameter(index, uniform(0.0f, 1.0f));
    }
}

void CheckContext::randomiseParameters(const host::PluginInstance& instance) {
    for (vst2::VstInt32 index = 0; index < instance.record().numParams; ++index) {
        instance.setParameter(index, uniform(0.0f, 1.0f));
    }
}

const host::PluginFormat& CheckContext::format() const {
    const host::PluginFormat* format = host::formatOf(validationOptions.pluginPath);
    require(format != nullptr,
            validationOptions.pluginPath + " is not a plug-in of a format this program knows");
    return *format;
}

bool CheckContext::isVst2() const {
    return std::string(format().name()) == "VST2";
}

const host::PluginLibrary& CheckContext::library() {
    // A failed load leaves the pointer null, and require throws before it is dereferenced.
    if (!loadedLibrary) {
        std::string error;
        loadedLibrary = format().load(validationOptions.pluginPath, error);
        require(loadedLibrary != nullptr, error);
    }
    return *loadedLibrary;
}

std::unique_ptr<host::HostedPlugin> CheckContext::openInstance() {
    return openInstance(static_cast<unsigned>(generator()));
}

std::unique_ptr<host::HostedPlugin> CheckContext::openInstance(unsigned randSeed) {
    // Seeding precedes library(), so on the first call it also covers any rand() draws made while
    // the file loads.
    std::srand(randSeed);
    std::string error;
    auto plugin = library().instantiate(error);
    require(plugin != nullptr, error);
    return plugin;
}

const host::PluginModule& CheckContext::vst2Module() {
    if (!isVst2()) {
        throw CheckNotApplicable(std::string("a check of the VST 2.4 interface; the plug-in is ") +
                                 format().name());
    }
    if (!loadedModule) {
        std::string error;
        loadedModule = host::PluginModule::load(validationOptions.pluginPath, error);
        require(loadedModule != nullptr, error);
    }
    return *loadedModule;
}

std::unique_ptr<host::Vst2Plugin> CheckContext::openVst2Instance() {
    // The module is fetched before the seed is drawn: a plug-in of another format throws without
    // advancing the generator, and a first load cannot use up values of the seeded rand()
    // sequence.
    const host::PluginModule& module = vst2Module();
    std::srand(static_cast<unsigned>(generator()));
    vst2::AEffect* effect = module.instantiate();
    require(effect != nullptr, "the entry returned no plug-in record (null, or a bad magic)");
    return std::make_unique<host::Vst2Plugin>(effect);
}

std::vector<Check> allChecks() {
    std::vector<Check> checks;
    for (auto group : {lifecycleChecks, informationChecks, stateChecks, processingChecks,
                       hostEnvironmentChecks, concurrencyChecks, lv2Checks}) {
        // The loop keeps the vector returned by group() alive, so its elements can be moved out.
        for (Check& check : group()) {
            checks.push_back(std::move(check));
        }
    }
    return checks;
}

} // namespace quenvale::validate
