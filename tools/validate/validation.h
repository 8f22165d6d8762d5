#pragma once

// The pieces every validation check shares: the options of the run, the
// verdict of one check and the context a check runs in (the plug-in file in
// whatever format it is, its own random generator and a way to create
// instances reproducibly).

#include "tools/host/plugin_format.h"
#include "tools/host/plugin_host.h"
#include "tools/host/vst2_plugin.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenvale::validate {

struct ValidationOptions {
    std::string pluginPath;
    uint64_t seed = 0;
    // Fewer repetitions of every check, for slow runs under a memory checker.
    bool quick = false;
    // Names of the checks to run; all of them when empty.
    std::vector<std::string> selectedChecks;
    unsigned timeoutSeconds = 600;
};

// Thrown by a check at its first finding; the message names the finding.
class CheckFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by a check that cannot judge this plug-in; the message says why.
class CheckNotApplicable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws CheckFailure with the message when the condition is false.
void require(bool condition, const std::string& finding);

class CheckContext {
public:
    CheckContext(const ValidationOptions& options, uint64_t checkSeed);

    const ValidationOptions& options() const { return validationOptions; }
    bool quick() const { return validationOptions.quick; }
    // `full` repetitions normally, `reduced` in a quick run.
    int repetitions(int full, int reduced) const { return quick() ? reduced : full; }

    std::mt19937_64& random() { return generator; }
    float uniform(float low, float high);
    int uniformInt(int low, int high);
    // Every parameter of the instance to a random value in 0..1.
    void randomiseParameters(host::HostedPlugin& plugin);
    void randomiseParameters(const host::PluginInstance& instance);

    // The plug-in's format, and the plug-in file loaded in it on first use
    // and kept for the check.
    const host::PluginFormat& format() const;
    const host::PluginLibrary& library();
    bool isVst2() const;

    // A new instance. The C library's generator is seeded first (with a
    // value drawn here, or with `randSeed`), so plug-ins that draw from
    // rand() while constructing start the same way on a replay.
    std::unique_ptr<host::HostedPlugin> openInstance();
    std::unique_ptr<host::HostedPlugin> openInstance(unsigned randSeed);

    // For the checks of the VST 2.4 record and dispatcher: a new instance
    // with effOpen sent, seeded as above. Throws CheckNotApplicable for a
    // plug-in of another format.
    std::unique_ptr<host::Vst2Plugin> openVst2Instance();

private:
    const host::PluginModule& vst2Module();

    const ValidationOptions& validationOptions;
    std::mt19937_64 generator;
    std::unique_ptr<host::PluginLibrary> loadedLibrary;
    std::unique_ptr<host::PluginModule> loadedModule;
};

struct Check {
    std::string name;
    // Runs the check; returns a one-line summary of what was verified.
    std::function<std::string(CheckContext&)> run;
};

// Every check, in the order they run.
std::vector<Check> allChecks();

// The groups allChecks() is made of.
std::vector<Check> lifecycleChecks();
std::vector<Check> informationChecks();
std::vector<Check> stateChecks();
std::vector<Check> processingChecks();
std::vector<Check> concurrencyChecks();
std::vector<Check> hostEnvironmentChecks();
std::vector<Check> lv2Checks();

} // namespace quenvale::validate
