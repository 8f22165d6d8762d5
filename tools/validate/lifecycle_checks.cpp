// Creating and ending instances: the first load with the record's fields,
// cold and warm open/close, many instances side by side and a long run of
// open/close cycles.

#include "processing.h"
#include "validation.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace quenvale::validate {

namespace {

using vst2::AEffect;

// Reads the code from its highest byte down, so 0x41424344 gives "ABCD". The cast to uint32_t
// keeps the sign bit of a negative code out of the shift. Bytes outside printable ASCII turn into
// '?', whether char is signed (0x80 and up are then negative) or not, so the result has four
// printable characters for any code.
std::string fourCharacters(vst2::VstInt32 code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((static_cast<uint32_t>(code) >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

std::string describeRecord(const AEffect& record) {
    // Room for "0x", the eight hex digits of a 32-bit value and the terminator, 11 characters in
    // all.
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(record.flags));
    return std::to_string(record.numInputs) + " in, " + std::to_string(record.numOutputs) +
           " out, " + std::to_string(record.numParams) + " parameters, " +
           std::to_string(record.numPrograms) + " programs, flags " + flags + ", ID '" +
           fourCharacters(record.uniqueID) + "', version " + std::to_string(record.version) +
           ", initial delay " + std::to_string(record.initialDelay);
}

// Each require() ends the check with its own message, so the callbacks are judged before the
// counts. A flag and its callback are tested as a pair: processReplacing needs both, while
// processDoubleReplacing may be missing as long as its flag is clear.
void requireUsableRecord(const AEffect& record) {
    require(record.dispatcher && record.setParameter && record.getParameter,
            "the record lacks the dispatcher or a parameter callback");
    require((record.flags & vst2::effFlagsCanReplacing) != 0 && record.processReplacing,
            "the record does not offer processReplacing (effFlagsCanReplacing), which every "
            "VST 2.4 host calls");
    require((record.flags & vst2::effFlagsCanDoubleReplacing) == 0 || record.processDoubleReplacing,
            "effFlagsCanDoubleReplacing is set but processDoubleReplacing is null");
    require(record.numInputs >= 0 && record.numOutputs >= 0 && record.numParams >= 0 &&
                record.numPrograms >= 0 && record.initialDelay >= 0,
            "the record holds a negative count or delay: " + describeRecord(record));
}

std::string describePlugin(const host::HostedPlugin& plugin) {
    return std::to_string(plugin.inputCount()) + " in, " + std::to_string(plugin.outputCount()) +
           " out, " + std::to_string(plugin.parameterCount()) + " parameters, " +
           (plugin.canProcessDouble() ? "float and double" : "float");
}

// In any format the instance must come up; a VST 2.4 record must also be
// one a host can use.
std::string loadAndReadRecord(CheckContext& context) {
    const std::string format = context.format().name();
    auto plugin = context.openInstance();
    if (!context.isVst2()) {
        return format + ": " + describePlugin(*plugin);
    }
    // The first instance stays open until the function returns, so the one opened here for its
    // record lives beside it.
    auto instance = context.openVst2Instance();
    const AEffect& record = instance->vst2().record();
    requireUsableRecord(record);
    return format + ": " + describeRecord(record);
}

// A short life: configured, resumed, one block, suspended.
void runBriefly(CheckContext& context, host::HostedPlugin& instance) {
    // Rate, block size and buffer capacity must agree with the text handed to process(), which is
    // what a failure message quotes.
    resume(instance, 44100.0f, 256);
    ProcessBuffers<float> buffers(instance, 256);
    buffers.fillInput(Signal::Noise, context.random(), 256);
    buffers.process(instance, 256, "256 frames at 44100 Hz, noise");
    suspend(instance);
}

// Every cycle loads the library itself, unlike openCloseWarm(), which takes its instances from the
// context. The instance is declared after the library and so is destroyed before it at the end of
// the cycle; swapping the two would unload code the instance still needs to close.
std::string openCloseCold(CheckContext& context) {
    const int cycles = context.repetitions(10, 3);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        std::string error;
        auto library = context.format().load(context.options().pluginPath, error);
        require(library != nullptr, error);
        // rand() keeps one state for the whole process; seeding it from the check's generator ties
        // what it returns to that generator.
        std::srand(static_cast<unsigned>(context.random()()));
        auto instance = library->instantiate(error);
        require(instance != nullptr, "cycle " + std::to_string(cycle) + ": " + error);
        runBriefly(context, *instance);
    }
    return std::to_string(cycles) +
           " cycles of load, open, one block, close and unload of the library";
}

std::string openCloseWarm(CheckContext& context) {
    const int cycles = context.repetitions(10, 3);
    const int resumes = 4;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        auto instance = context.openInstance();
        // The counter hides the function resume() inside this loop; runBriefly() is outside its
        // scope and still reaches the function.
        for (int resume = 0; resume < resumes; ++resume) {
            runBriefly(context, *instance);
        }
    }
    return std::to_string(cycles) +
           " instances from one loaded library, each resumed, run and "
           "suspended " +
           std::to_string(resumes) + " times";
}

// All 64 instances are opened and resumed before the first block runs, and each round then visits
// every one of them, so state they wrongly share has a chance to show in the output checks of
// process().
std::string manyInstances(CheckContext& context) {
    constexpr int kInstances = 64;
    constexpr int kFrames = 256;
    const int rounds = context.repetitions(8, 2);
    std::vector<std::unique_ptr<host::HostedPlugin>> instances;
    std::set<const void*> objects;
    for (int i = 0; i < kInstances; ++i) {
        instances.push_back(context.openInstance());
        resume(*instances.back(), 48000.0f, kFrames);
        objects.insert(instances.back()->pluginObject());
    }
    // A set drops duplicates, so 64 distinct objects leave 64 entries. A null entry means an
    // instance named no object to compare; 64 nulls collapse to one entry and pass.
    require(objects.size() == kInstances || objects.count(nullptr) == 1,
            "two instances share one plug-in object (record, component)");
    // One set of buffers serves all instances, since they come from the same plug-in and have the
    // channel counts of the first.
    ProcessBuffers<float> buffers(*instances.front(), kFrames);
    for (int round = 0; round < rounds; ++round) {
        for (auto& instance : instances) {
            buffers.fillInput(Signal::Noise, context.random(), kFrames);
            buffers.process(*instance, kFrames, "256 frames at 48000 Hz, noise");
        }
    }
    // Closed in random order, as a host's user deletes tracks.
    std::shuffle(instances.begin(), instances.end(), context.random());
    instances.clear();
    return std::to_string(kInstances) + " instances open at once, " + std::to_string(rounds) +
           " blocks each, closed in random order";
}

// The second field of statm is the resident size in pages. 2560 pages of 4096 bytes give 10.5, as
// a megabyte is 1e6 bytes here. If the file cannot be opened, both numbers stay 0 and so does the
// result.
double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

std::string openCloseCycles(CheckContext& context) {
    const int cycles = context.repetitions(1000, 100);
    context.openInstance().reset(); // the first instance may set up shared state
    const double residentBefore = residentMegabytes();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        context.openInstance().reset();
    }
    char growth[64];
    // The growth is reported and not judged: no limit is applied, and the figure is negative when
    // the process shrank.
    std::snprintf(growth, sizeof growth, "%.1f MB", residentMegabytes() - residentBefore);
    return std::to_string(cycles) + " open/close cycles; resident memory grew by " + growth;
}

} // namespace

// The names are what --check accepts and --list prints. "load" is also compared by name in
// main.cpp, which keeps it in every selection and stops the run when it does not pass, so renaming
// it here means changing it there too.
std::vector<Check> lifecycleChecks() {
    return {
        {"load", loadAndReadRecord},
        {"open-close-cold", openCloseCold},
        {"open-close-warm", openCloseWarm},
        {"many-instances", manyInstances},
        {"open-close-cycles", openCloseCycles},
    };
}

} // namespace quenvale::validate
