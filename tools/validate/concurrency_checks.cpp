// A host's two threads at once: one sets every parameter and reads the
// state over and over while the other runs short blocks.

#include "processing.h"
#include "validation.h"

#include <atomic>
#include <thread>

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

} // namespace

std::vector<Check> concurrencyChecks() {
    return {{"thread-safety", threadSafety}};
}

} // namespace quenvale::validate
