#include "validation.h"

#include <cstdlib>

namespace quenvale::validate {

void require(bool condition, const std::string& finding) {
    if (!condition) {
        throw CheckFailure(finding);
    }
}

CheckContext::CheckContext(const ValidationOptions& options, uint64_t checkSeed)
    : validationOptions(options), generator(checkSeed) {}

float CheckContext::uniform(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(generator);
}

int CheckContext::uniformInt(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(generator);
}

void CheckContext::randomiseParameters(const host::PluginInstance& instance) {
    for (vst2::VstInt32 index = 0; index < instance.record().numParams; ++index) {
        instance.setParameter(index, uniform(0.0f, 1.0f));
    }
}

const host::PluginModule& CheckContext::module() {
    if (!loadedModule) {
        std::string error;
        loadedModule = host::PluginModule::load(validationOptions.pluginPath, error);
        require(loadedModule != nullptr, error);
    }
    return *loadedModule;
}

std::unique_ptr<host::PluginInstance> CheckContext::openInstance() {
    return openInstance(static_cast<unsigned>(generator()));
}

std::unique_ptr<host::PluginInstance> CheckContext::openInstance(unsigned randSeed) {
    std::srand(randSeed);
    vst2::AEffect* effect = module().instantiate();
    require(effect != nullptr, "the entry returned no plug-in record (null, or a bad magic)");
    auto instance = std::make_unique<host::PluginInstance>(effect);
    instance->dispatch(vst2::effOpen);
    return instance;
}

std::vector<Check> allChecks() {
    std::vector<Check> checks;
    for (auto group : {lifecycleChecks, informationChecks, stateChecks, processingChecks,
                       hostEnvironmentChecks, concurrencyChecks}) {
        for (Check& check : group()) {
            checks.push_back(std::move(check));
        }
    }
    return checks;
}

} // namespace quenvale::validate
