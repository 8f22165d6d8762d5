// A host's threads at once: one sets every parameter and reads the state over
// and over while another runs short blocks; and two that save the state (a
// save by the user beside an autosave) and, in VST 2.4, read the program
// name, while a third loads states and names and a fourth processes.

#include "processing.h"
#include "text_probe.h"
#include "validation.h"

#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvale::validate {

namespace {

// The host's user-interface thread: parameter writes and reads, state reads.
class RequestThread {
public:
    RequestThread(host::HostedPlugin& instance, uint64_t seed)
        : instance(instance), thread([this, seed] { run(seed); }) {
        while (!started.load()) {
            std::this_thread::yield();
        }
    }
    ~RequestThread() { stop(); }
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    void stop() {
        stopping.store(true);
        if (thread.joinable()) {
            thread.join();
        }
    }

    long parameterWrites() const { return writes.load(); }
    long chunkReads() const { return reads.load(); }
    bool chunkFailed() const { return failedChunk.load(); }

private:
    void run(uint64_t seed) {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        const size_t count = instance.parameterCount();
        // A plug-in that keeps no state of its own has none to read.
        const bool hasState = !instance.saveState().empty();
        started.store(true);
        while (!stopping.load()) {
            for (size_t index = 0; index < count; ++index) {
                instance.setParameter(index, value(random));
                writes.fetch_add(1);
            }
            for (size_t index = 0; index < count; ++index) {
                instance.parameter(index);
            }
            if (hasState) {
                readState();
            }
        }
    }

    void readState() {
        if (instance.saveState().empty()) {
            failedChunk.store(true);
            return;
        }
        reads.fetch_add(1);
    }

    host::HostedPlugin& instance;
    std::atomic<bool> started{false};
    std::atomic<bool> stopping{false};
    std::atomic<long> writes{0};
    std::atomic<long> reads{0};
    std::atomic<bool> failedChunk{false};
    std::thread thread;
};

std::string threadSafety(CheckContext& context) {
    constexpr int kBlock = 32;
    auto instance = context.openInstance();
    resume(*instance, 44100.0f, kBlock);
    MixedBlocks audio(*instance, kBlock);
    const int blocks = context.repetitions(20000, 2000);
    RequestThread requests(*instance, context.random()());
    for (int block = 0; block < blocks; ++block) {
        const std::string text = "32 frames at 44100 Hz, noise, while another thread sets "
                                 "parameters and reads the state";
        audio.process(Signal::Noise, kBlock, block % 2 == 1, context.random(), text);
    }
    requests.stop();
    require(!requests.chunkFailed(), "the plug-in gave no state while audio was processed");
    return std::to_string(blocks) + " blocks of 32 frames on one thread while another made " +
           std::to_string(requests.parameterWrites()) + " parameter writes and " +
           std::to_string(requests.chunkReads()) + " state reads: output finite";
}

// VST 2.4: the current program's name, checked against its published
// limit, and a new one.
std::string programName(const host::PluginInstance& instance) {
    return requestText(instance, vst2::effGetProgramName, 0, vst2::kVstMaxProgNameLen,
                       "effGetProgramName")
        .text;
}

void setProgramName(const host::PluginInstance& instance, const std::string& name) {
    std::string text = name;
    instance.dispatch(vst2::effSetProgramName, 0, 0, text.data());
}

// Two states of the plug-in and two program names, each taken from the
// instance alone, so a save made among the threads can be told apart from a
// torn one.
struct StatePair {
    std::array<std::vector<unsigned char>, 2> states;
    std::array<std::string, 2> names = {"Validator state one", "Other state"};
    // The VST 2.4 instance whose program name the threads read and set too;
    // null for another format or a plug-in that keeps no name.
    const host::PluginInstance* named = nullptr;
};

StatePair twoStates(CheckContext& context, host::HostedPlugin& plugin,
                    const host::Vst2Plugin* vst2) {
    StatePair pair;
    for (std::vector<unsigned char>& state : pair.states) {
        context.randomiseParameters(plugin);
        state = plugin.saveState();
    }
    if (pair.states[0].empty()) {
        throw CheckNotApplicable("the plug-in keeps no state of its own");
    }
    require(pair.states[0] != pair.states[1] || plugin.parameterCount() == 0,
            "two random sets of parameter values saved the same state");
    for (const std::vector<unsigned char>& state : pair.states) {
        plugin.loadState(state);
        if (plugin.saveState() != state) {
            throw CheckNotApplicable("a loaded state saves as other bytes, so saves made among "
                                     "other threads cannot be compared with it");
        }
    }
    if (vst2 != nullptr) {
        bool kept = true;
        for (const std::string& name : pair.names) {
            setProgramName(vst2->vst2(), name);
            kept = kept && programName(vst2->vst2()) == name;
        }
        pair.named = kept ? &vst2->vst2() : nullptr;
    }
    return pair;
}

// What the saving threads found. The first finding ends the threads' work
// early: a plug-in that tears its state need not be hammered any longer.
class Findings {
public:
    void note(const std::string& finding) {
        const std::scoped_lock lock(guard);
        if (first.empty()) {
            first = finding;
        }
        found.store(true);
    }
    bool any() const { return found.load(); }
    void requireNone() const { require(!any(), "a torn read: " + first); }

private:
    std::mutex guard;
    std::string first;
    std::atomic<bool> found{false};
};

// One thread saving the state (and reading the name), `saves` times.
void saveRepeatedly(host::HostedPlugin& plugin, const StatePair& pair, int saves,
                    Findings& findings) {
    for (int save = 0; save < saves && !findings.any(); ++save) {
        try {
            const std::vector<unsigned char> state = plugin.saveState();
            if (state != pair.states[0] && state != pair.states[1]) {
                findings.note("a state saved on one of two threads saving at once, while a third "
                              "loaded two states in turn, holds neither state");
            }
            if (pair.named != nullptr) {
                const std::string name = programName(*pair.named);
                if (name != pair.names[0] && name != pair.names[1]) {
                    findings.note("effGetProgramName answered \"" + name +
                                  "\" while another thread set the names \"" + pair.names[0] +
                                  "\" and \"" + pair.names[1] + "\" in turn");
                }
            }
        } catch (const CheckFailure& failure) {
            findings.note(failure.what());
        }
    }
}

// The instance as a host of its format drives it, and the VST 2.4 instance
// behind it where it is one.
struct OpenedPlugin {
    std::unique_ptr<host::HostedPlugin> plugin;
    const host::Vst2Plugin* vst2 = nullptr;
};

OpenedPlugin openWithInterface(CheckContext& context) {
    if (!context.isVst2()) {
        return {context.openInstance(), nullptr};
    }
    std::unique_ptr<host::Vst2Plugin> vst2 = context.openVst2Instance();
    const host::Vst2Plugin* interface = vst2.get();
    return {std::move(vst2), interface};
}

std::string stateAcrossThreads(CheckContext& context) {
    constexpr int kBlock = 32;
    OpenedPlugin opened = openWithInterface(context);
    host::HostedPlugin& plugin = *opened.plugin;
    const StatePair pair = twoStates(context, plugin, opened.vst2);
    plugin.loadState(pair.states[0]);
    resume(plugin, 44100.0f, kBlock);
    MixedBlocks audio(plugin, kBlock);
    const int rounds = context.repetitions(200000, 20000);
    // The three threads start together, so their requests overlap for as
    // long as they run.
    std::atomic<int> waiting{3};
    const auto startTogether = [&waiting] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
            std::this_thread::yield();
        }
    };
    std::atomic<int> running{3};
    Findings findings;
    std::thread loader([&] {
        startTogether();
        for (int load = 0; load < rounds && !findings.any(); ++load) {
            const size_t which = static_cast<size_t>(load % 2);
            plugin.loadState(pair.states[which]);
            if (pair.named != nullptr) {
                setProgramName(*pair.named, pair.names[which]);
            }
        }
        running.fetch_sub(1);
    });
    constexpr int kSavers = 2;
    std::vector<std::thread> savers;
    savers.reserve(kSavers);
    for (int saver = 0; saver < kSavers; ++saver) {
        savers.emplace_back([&] {
            startTogether();
            saveRepeatedly(plugin, pair, rounds, findings);
            running.fetch_sub(1);
        });
    }
    long blocks = 0;
    std::exception_ptr processingFinding;
    try {
        while (running.load() > 0) {
            audio.process(Signal::Noise, kBlock, blocks % 2 == 1, context.random(),
                          "32 frames at 44100 Hz, noise, while three threads save and load the "
                          "state");
            ++blocks;
        }
    } catch (const CheckFailure&) {
        // Reported once the other threads, which end on their own, are done.
        processingFinding = std::current_exception();
    }
    loader.join();
    for (std::thread& saver : savers) {
        saver.join();
    }
    if (processingFinding) {
        std::rethrow_exception(processingFinding);
    }
    findings.requireNone();
    const bool names = pair.named != nullptr;
    return std::to_string(2 * rounds) + " saves" + (names ? " and program-name reads" : "") +
           " on two threads while a third made " + std::to_string(rounds) + " loads" +
           (names ? " and renames" : "") + " and a fourth processed " + std::to_string(blocks) +
           " blocks: every save one of the states loaded, whole";
}

} // namespace

std::vector<Check> concurrencyChecks() {
    return {
        {"thread-safety", threadSafety},
        {"state-threads", stateAcrossThreads},
    };
}

} // namespace quenvale::validate
