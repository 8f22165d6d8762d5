#pragma once

// The plug-in as every format sees it, whatever the host's interface: the
// parameter store, the state blob and program name, the dither seeds, the
// tail, and one run call that splits the host's block where parameters
// change. Each format's shell only translates its host's calls into these,
// so a check or a fix made here holds for every format at once.
//
// Threads: the audio thread calls run(), restart() and the value reads; any
// other thread calls the rest. The audio thread never takes the state lock
// and never allocates.

#include "engine/dither_seeds.h"
#include "engine/floating_point_environment.h"
#include "engine/reverb_engine.h"
#include "product/parameters.h"
#include "product/state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace quenvale::shell {

// A host's parameter change inside a block: from `frame` on, parameter
// `index` has `value` (a host's plain value, limited to 0..1 on taking it).
struct ParameterChange {
    int64_t frame;
    size_t index;
    double value;
};

// Where run() gets a block's parameter changes from: next() hands them over
// one at a time in the order they take effect, and answers false when there
// are no more. A change with a frame before one already passed takes effect
// where the block stands; one past the block's end, after its last frame.
template <typename Source>
concept ParameterChanges = requires(Source source, ParameterChange& change) {
    { source.next(change) } -> std::same_as<bool>;
};

// A block without changes inside it.
struct NoChanges {
    static bool next(ParameterChange&) { return false; }
};

class PluginCore {
public:
    // The longest program name kept, without its terminating zero (the VST
    // 2.4 program name, the only format that has one).
    static constexpr size_t kProgramNameLength = 24;

    // Draws the instance's dither seeds, as every format does once when a
    // host creates an instance, and starts the engine with them.
    PluginCore();
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;

    // [any thread] The value a host sends, limited to 0..1 (a NaN counts as
    // 0), as the instance stores it. A value within 0..1 keeps its bits, a
    // subnormal one too, whatever flush-to-zero mode the calling thread is in.
    static float storedValue(float plain);
    static float storedValue(double plain);
    static bool isParameter(size_t index) { return index < product::kParameterCount; }

    // The first of the `count` buses (ports) a host hands over, or null when
    // it hands none: a NULL array is none, whatever count comes with it.
    template <typename Bus, typename Count> static Bus* mainBus(Bus* buses, Count count) {
        return buses != nullptr && count >= 1 ? buses : nullptr;
    }

    // Whether a block's channel arrays are all there: two inputs, two outputs.
    template <typename Sample>
    static bool hasChannels(const Sample* const* inputs, const Sample* const* outputs) {
        return inputs != nullptr && outputs != nullptr && inputs[0] != nullptr &&
               inputs[1] != nullptr && outputs[0] != nullptr && outputs[1] != nullptr;
    }

    // [any thread] Parameter values. An index outside the table changes
    // nothing and reads as 0. A value set reaches the audio at the start of
    // the next block.
    template <typename Plain> void setValue(size_t index, Plain plain) {
        if (isParameter(index)) {
            parameters[index].store(storedValue(plain), std::memory_order_relaxed);
        }
    }
    float value(size_t index) const;
    product::ParameterValues values() const;

    // [any thread] The host's sample rate for the next blocks and the tail,
    // when it is one the engine can run at: a positive finite number that
    // stays one as the engine's float (1e300 or 1e39 would overflow it, a
    // subnormal vanish in it). Anything else is refused with false, and the
    // rate from before stays, so the engine runs at the rate the tail is
    // reported for.
    bool setSampleRate(double rate);
    static bool isSampleRate(double rate);
    float sampleRate() const { return rate.load(std::memory_order_relaxed); }
    // How long the reverb rings on at that rate, in frames, below INT32_MAX
    // (which some interfaces take as infinite).
    uint32_t tailFrames() const;

    // [audio] One block: runs the engine on every stretch between parameter
    // changes, each with the values in effect from its first frame, so a
    // change lands on the frame the host gave it. A block with frames but
    // without its channel arrays (any of them null) reads and writes no audio
    // and only takes the changes; the answer is then false. Both inputs of a frame are read
    // before either output is written: in-place and crossed buffers are safe.
    template <typename Sample, ParameterChanges Changes = NoChanges>
    bool run(const Sample* const* inputs, Sample* const* outputs, uint32_t frames,
             Changes&& changes = {});

    // [audio, or a thread that does not run with it] A fresh engine with the
    // seeds drawn at creation: the tail is gone, the parameters stay.
    void restart() { engine.emplace(seeds); }

    // [non-audio] The state blob of the current values. The block form hands
    // out a block of the calling thread's own, which stays valid and
    // unchanged until that thread's next save (a host copies it after the
    // call, outside any lock of ours).
    product::StateBlob saveState();
    product::StateBlob& saveStateBlock();
    // [non-audio] Loads a state blob (see product::loadState); false when
    // the bytes hold none, and nothing changes then. Saves and loads from
    // several threads never interleave, so a save holds a state once set in
    // full.
    bool loadState(const unsigned char* bytes, size_t size);

    // [non-audio] The program name: the first kProgramNameLength characters
    // of `name`, and a name written with its terminating zero, read whole
    // even while another thread sets it. A null text is neither read nor
    // written.
    void setProgramName(const char* name);
    void programName(char* name, size_t maxLength);

private:
    // storedValue's rule, for a caller already in the IEEE environment.
    static float limitedValue(double plain) {
        return static_cast<float>(plain >= 0.0 ? std::min(plain, 1.0) : 0.0);
    }

    // A saving thread's block (see saveStateBlock). Should more threads save
    // than there are blocks, the block used least recently passes to the
    // newcomer.
    struct SaveBlock {
        std::thread::id owner;
        uint64_t lastSave = 0;
        product::StateBlob bytes{};
    };
    static constexpr size_t kSaveBlocks = 8;

    SaveBlock& saveBlockOfThisThread();
    template <typename Sample>
    void runStretch(const Sample* const* inputs, Sample* const* outputs, uint32_t start,
                    uint32_t frames, const product::ParameterValues& current);

    std::optional<ReverbEngine> engine;
    // Written by the host's requests (any thread) and by run()'s changes,
    // read by the audio thread once per stretch of a block.
    std::array<std::atomic<float>, product::kParameterCount> parameters;
    std::atomic<float> rate{44100.0f};
    // Serialises what non-audio threads read and write together: the
    // program name, the save blocks, and state loads against saves.
    std::mutex stateLock;
    char name[kProgramNameLength + 1] = "Default";
    std::array<SaveBlock, kSaveBlocks> saveBlocks{};
    uint64_t saves = 0;
    DitherSeeds seeds;
};

template <typename Sample, ParameterChanges Changes>
bool PluginCore::run(const Sample* const* inputs, Sample* const* outputs, uint32_t frames,
                     Changes&& changes) {
    const ScopedIeeeArithmetic ieee;
    // A block without frames reads and writes nothing, so it needs no
    // channels: a host may hand such a block empty buffers.
    const bool hasAudio = frames == 0 || hasChannels(inputs, outputs);
    const uint32_t length = hasAudio ? frames : 0;
    product::ParameterValues current = values();
    uint32_t done = 0;
    ParameterChange change{};
    while (changes.next(change)) {
        const auto at = static_cast<uint32_t>(std::clamp<int64_t>(change.frame, done, length));
        if (at > done) {
            runStretch(inputs, outputs, done, at - done, current);
            done = at;
        }
        if (isParameter(change.index)) {
            current[change.index] = limitedValue(change.value);
            parameters[change.index].store(current[change.index], std::memory_order_relaxed);
        }
    }
    if (done < length) {
        runStretch(inputs, outputs, done, length - done, current);
    }
    return hasAudio;
}

template <typename Sample>
void PluginCore::runStretch(const Sample* const* inputs, Sample* const* outputs, uint32_t start,
                            uint32_t frames, const product::ParameterValues& current) {
    const ReverbParameters knobs = product::reverbParameters(current);
    const float blockRate = sampleRate();
    // The engine counts frames in a signed 32-bit integer.
    constexpr uint32_t kLargestEngineBlock = INT32_MAX;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(frames - done, kLargestEngineBlock);
        const uint32_t at = start + done;
        const Sample* in[2] = {inputs[0] + at, inputs[1] + at};
        Sample* out[2] = {outputs[0] + at, outputs[1] + at};
        engine->process(in, out, static_cast<int32_t>(count), knobs, blockRate);
        done += count;
    }
}

} // namespace quenvale::shell
