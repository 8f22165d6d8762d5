// A host's threads at once: one sets every parameter and reads the state
// chunk over and over while another runs short blocks; and two that save the
// state and read the program name (a save by the user beside an autosave)
// while a third loads states and names and a fourth processes.

#include "plugin_state.h"
#include "processing.h"
#include "text_probe.h"
#include "validation.h"

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace quenvale::validate {

namespace {

using vst2::VstInt32;
using vst2::VstIntPtr;

// The host's user-interface thread: parameter writes and reads, chunk reads.
class RequestThread {
public:
    RequestThread(const host::PluginInstance& instance, uint64_t seed)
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
        const VstInt32 count = instance.record().numParams;
        const bool chunks = (instance.record().flags & vst2::effFlagsProgramChunks) != 0;
        std::vector<unsigned char> copy;
        started.store(true);
        while (!stopping.load()) {
            for (VstInt32 index = 0; index < count; ++index) {
                instance.setParameter(index, value(random));
                writes.fetch_add(1);
            }
            for (VstInt32 index = 0; index < count; ++index) {
                instance.getParameter(index);
            }
            if (chunks) {
                readChunk(copy);
            }
        }
    }

    void readChunk(std::vector<unsigned char>& copy) {
        void* data = nullptr;
        const VstIntPtr size = instance.dispatch(vst2::effGetChunk, 0, 0, &data);
        if (size <= 0 || data == nullptr) {
            failedChunk.store(true);
            return;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        copy.assign(bytes, bytes + size);
        reads.fetch_add(1);
    }

    const host::PluginInstance& instance;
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
                                 "parameters and reads the chunk";
        audio.process(Signal::Noise, kBlock, block % 2 == 1, context.random(), text);
    }
    requests.stop();
    require(!requests.chunkFailed(), "effGetChunk answered no chunk while audio was processed");
    return std::to_string(blocks) + " blocks of 32 frames on one thread while another made " +
           std::to_string(requests.parameterWrites()) + " parameter writes and " +
           std::to_string(requests.chunkReads()) + " chunk reads: output finite";
}

// Two states of the plug-in, their chunks and two program names, each taken
// from an instance alone, so a save made among the threads can be told apart
// from a torn one.
struct StatePair {
    std::array<Chunk, 2> chunks;
    std::array<std::string, 2> names = {"Validator state one", "Other state"};
    bool namesKept = false;
};

StatePair twoStates(CheckContext& context, const host::PluginInstance& instance) {
    StatePair states;
    for (Chunk& chunk : states.chunks) {
        context.randomiseParameters(instance);
        chunk = readChunk(instance, 0);
    }
    require(states.chunks[0] != states.chunks[1] || instance.record().numParams == 0,
            "two random sets of parameter values saved the same chunk");
    for (const Chunk& chunk : states.chunks) {
        loadChunk(instance, chunk, 0);
        if (readChunk(instance, 0) != chunk) {
            throw CheckNotApplicable("a loaded chunk saves as other bytes, so saves made among "
                                     "other threads cannot be compared with it");
        }
    }
    states.namesKept = true;
    for (const std::string& name : states.names) {
        setProgramName(instance, name);
        states.namesKept = states.namesKept && programName(instance) == name;
    }
    return states;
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

// One thread saving the state and reading the name, `saves` times.
void saveRepeatedly(const host::PluginInstance& instance, const StatePair& states, int saves,
                    Findings& findings) {
    for (int save = 0; save < saves && !findings.any(); ++save) {
        try {
            const Chunk chunk = readChunk(instance, 0);
            if (chunk != states.chunks[0] && chunk != states.chunks[1]) {
                findings.note("a chunk saved on one of two threads saving at once, while a third "
                              "loaded two states in turn, holds neither state");
            }
            if (states.namesKept) {
                const std::string name = programName(instance);
                if (name != states.names[0] && name != states.names[1]) {
                    findings.note("effGetProgramName answered \"" + name +
                                  "\" while another thread set the names \"" + states.names[0] +
                                  "\" and \"" + states.names[1] + "\" in turn");
                }
            }
        } catch (const CheckFailure& failure) {
            findings.note(failure.what());
        }
    }
}

std::string stateAcrossThreads(CheckContext& context) {
    constexpr int kBlock = 32;
    auto instance = context.openInstance();
    if (!hasChunks(*instance)) {
        throw CheckNotApplicable("the plug-in keeps no chunk (effFlagsProgramChunks not set)");
    }
    const StatePair states = twoStates(context, *instance);
    loadChunk(*instance, states.chunks[0], 0);
    resume(*instance, 44100.0f, kBlock);
    MixedBlocks audio(*instance, kBlock);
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
            loadChunk(*instance, states.chunks[which], 0);
            if (states.namesKept) {
                setProgramName(*instance, states.names[which]);
            }
        }
        running.fetch_sub(1);
    });
    std::vector<std::thread> savers;
    for (int saver = 0; saver < 2; ++saver) {
        savers.emplace_back([&] {
            startTogether();
            saveRepeatedly(*instance, states, rounds, findings);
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
    return std::to_string(2 * rounds) + " saves" +
           (states.namesKept ? " and program-name reads" : "") + " on two threads while a third " +
           "made " + std::to_string(rounds) + " loads" + (states.namesKept ? " and renames" : "") +
           " and a fourth processed " + std::to_string(blocks) +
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
