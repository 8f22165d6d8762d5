// A host's two threads at once: one sets every parameter and reads the state
// chunk over and over while the other runs short blocks.

#include "processing.h"
#include "validation.h"

#include <atomic>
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

} // namespace

std::vector<Check> concurrencyChecks() {
    return {{"thread-safety", threadSafety}};
}

} // namespace quenvale::validate
