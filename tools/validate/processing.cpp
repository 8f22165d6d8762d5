/*
 * Runs blocks of samples through a plug-in and checks what the plug-in did to the memory it was
 * given. The caller first fills a staged copy of the input; process() then copies it into the
 * buffers the plug-in sees, marks the outputs, makes the call and verifies the result. MixedBlocks
 * joins the two steps for a float and a double set of buffers. Heap calls do not fail a block:
 * each call adds to one record shared by the whole file, which heapCallFinding() turns into text
 * after the blocks have run.
 */
#include "processing.h"

#include "tools/host/allocation_tripwire.h"
#include "validation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quenvale::validate {

namespace {

// Declared without a body, so a sample type other than the two specialised below fails to compile.
template <typename Sample> struct SamplePatterns;

// A quiet NaN with a payload no arithmetic produces marks the frames the
// plug-in has to write; the guard pattern is an ordinary number, so a
// plug-in that wrote past the block is caught even when it wrote a copy of
// its own output.
template <> struct SamplePatterns<float> {
    static float unwritten() { return std::bit_cast<float>(uint32_t{0x7fc0dead}); }
    static float guard() { return std::bit_cast<float>(uint32_t{0xa5a5a5a5}); }
    static float subnormal(uint64_t bits) {
        // The remainder runs from 0 to 0x7ffffe, so adding 1 gives 1 to 0x7fffff: a 23-bit
        // mantissa that is never zero. With the exponent bits left at zero the result is a true
        // subnormal, neither 0 nor a normal number. For example, bits = 0 gives the smallest
        // positive float, about 1.4e-45.
        const auto mantissa = static_cast<uint32_t>(bits % 0x7fffff) + 1;
        const uint32_t sign = (bits >> 40 & 1) ? 0x80000000u : 0u;
        return std::bit_cast<float>(sign | mantissa);
    }
};

template <> struct SamplePatterns<double> {
    static double unwritten() { return std::bit_cast<double>(uint64_t{0x7ff8deaddeaddeadull}); }
    static double guard() { return std::bit_cast<double>(uint64_t{0xa5a5a5a5a5a5a5a5ull}); }
    static double subnormal(uint64_t bits) {
        // The same construction for the 52-bit mantissa of a double: the remainder plus 1 is never
        // zero and never reaches the exponent bits.
        const uint64_t mantissa = bits % 0xfffffffffffffull + 1;
        const uint64_t sign = (bits >> 63) ? 0x8000000000000000ull : 0ull;
        return std::bit_cast<double>(sign | mantissa);
    }
};

// Compares representations instead of values, because the unwritten marker is a NaN and a NaN is
// unequal to itself under ==. It also tells -0 from +0.
template <typename Sample> bool sameBits(Sample a, Sample b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Sample> const char* precisionCall() {
    return sizeof(Sample) == sizeof(float) ? "float processing" : "double processing";
}

template <typename Sample>
void fillChannel(std::vector<Sample>& channel, Signal signal, std::mt19937_64& random, int frames) {
    std::uniform_real_distribution<Sample> noise(-1, 1);
    // Drawn for every signal, although the square wave alone uses it, so even a silent channel
    // advances the generator by one step. The range is 1 to 64 frames.
    const int halfPeriod = static_cast<int>(random() % 64) + 1;
    for (int frame = 0; frame < frames; ++frame) {
        Sample& sample = channel[static_cast<size_t>(frame)];
        switch (signal) {
        case Signal::Noise:
            sample = noise(random);
            break;
        case Signal::Silence:
            sample = 0;
            break;
        case Signal::Subnormal:
            sample = SamplePatterns<Sample>::subnormal(random());
            break;
        case Signal::FullScale:
            // With a half period of 3, frames 0 to 2 are +1, frames 3 to 5 are -1, and so on. The
            // wave starts again at +1 in each block.
            sample = (frame / halfPeriod) % 2 == 0 ? Sample(1) : Sample(-1);
            break;
        }
    }
}

// Expects a sample already found to be NaN, infinite or subnormal, since whatever is neither of
// the first two gets the last label. The caller must classify in the plug-in's own precision: a
// float subnormal widened to double is a normal double.
std::string describeSample(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "subnormal %.3g", value);
    return text;
}

// Heap calls inside the process callbacks are gathered over the whole check
// instead of ending it at the first one, so the other findings of a plug-in
// that allocates (often only in its first block) still show. Each check runs
// in a process of its own, so this is the record of one check.
struct HeapCallRecord {
    uint64_t calls = 0;
    // Counts the blocks without heap calls too, as the total that blocksWithCalls is set against.
    long blocks = 0;
    long blocksWithCalls = 0;
    std::string firstBlock;
};

HeapCallRecord heapCalls;

void noteHeapCalls(uint64_t calls, const std::string& block) {
    ++heapCalls.blocks;
    if (calls == 0) {
        return;
    }
    // The test sees the count from before the increment, so the name is stored for the first
    // offending block and kept from then on.
    if (heapCalls.blocksWithCalls++ == 0) {
        heapCalls.firstBlock = block;
    }
    heapCalls.calls += calls;
}

} // namespace

// Reads the totals gathered so far, so it belongs after the last block of a check. Three calls in
// the first of 200 blocks read as 3 heap calls in 1 of 200 blocks.
std::string heapCallFinding() {
    if (heapCalls.calls == 0) {
        return {};
    }
    return std::to_string(heapCalls.calls) +
           " heap call(s) (malloc, free, new or delete) inside the process callbacks, in " +
           std::to_string(heapCalls.blocksWithCalls) + " of " + std::to_string(heapCalls.blocks) +
           " blocks, the first in a " + heapCalls.firstBlock;
}

const char* signalName(Signal signal) {
    switch (signal) {
    case Signal::Noise:
        return "noise";
    case Signal::Silence:
        return "silence";
    case Signal::Subnormal:
        return "subnormal input";
    case Signal::FullScale:
        return "full-scale square";
    }
    return "?";
}

void resume(host::HostedPlugin& plugin, float sampleRate, int blockSize) {
    plugin.start(sampleRate, blockSize, host::Precision::float32);
}

void suspend(host::HostedPlugin& plugin) {
    plugin.stop();
}

// Allocates for the largest block once; process() later places shorter blocks inside these
// buffers. The aliasedInput entries point at elements of inputStorage, so that vector must not be
// resized afterwards. An output page set is made even for aliased channels, which keeps
// outputPages indexed by channel number.
template <typename Sample>
ProcessBuffers<Sample>::ProcessBuffers(const host::HostedPlugin& plugin, int capacity,
                                       BufferLayout layout)
    : frameCapacity(capacity), layout(layout) {
    // A negative channel count is taken as zero, since the cast to size_t would otherwise turn it
    // into an enormous allocation.
    const auto inputs = static_cast<size_t>(std::max(plugin.inputCount(), 0));
    const auto outputs = static_cast<size_t>(std::max(plugin.outputCount(), 0));
    const auto frames = static_cast<size_t>(capacity);
    stagedInput.assign(inputs, std::vector<Sample>(frames, Sample(0)));
    // Each input ends where its allocation ends, so a memory checker catches
    // a plug-in that reads past the frame count.
    inputStorage.assign(inputs, std::vector<Sample>(frames, Sample(0)));
    for (size_t channel = 0; channel < outputs; ++channel) {
        const std::string output = "output " + std::to_string(channel);
        outputPages.emplace_back(
            (frames + 2 * size_t{kGuardFrames}) * sizeof(Sample),
            host::GuardedPages::Findings{
                "wrote beyond the guard zone before the start of " + output,
                "wrote beyond the guard zone past the frame count of " + output});
        std::fill(ownOutputBegin(channel), ownOutputEnd(channel), SamplePatterns<Sample>::guard());
        size_t partner = channel;
        if (layout == BufferLayout::Crossed) {
            // With two inputs, output 0 gets input 1 and output 1 gets input 0. For an output
            // number at or above the input count the unsigned subtraction wraps, but then aliased
            // is false and partner is not used.
            partner = inputs - 1 - channel;
        }
        // Outputs without an input of the same number keep a buffer of their own, even in the
        // in-place layouts.
        const bool aliased = layout != BufferLayout::Separate && channel < inputs;
        aliasedInput.push_back(aliased ? &inputStorage[partner] : nullptr);
    }
    // A host passes valid arrays even for a plug-in without inputs.
    inputPointers.assign(std::max<size_t>(inputs, 1), nullptr);
    // At least one entry, so the array handed over exists even without outputs; its entry is then
    // null.
    outputPointers.assign(std::max<size_t>(outputs, 1), nullptr);
}

// Writes the staged copy, not the memory the plug-in sees, so the values stay available for
// comparison after the call.
template <typename Sample>
void ProcessBuffers<Sample>::fillInput(Signal signal, std::mt19937_64& random, int frames) {
    for (std::vector<Sample>& channel : stagedInput) {
        fillChannel(channel, signal, random, frames);
    }
}

template <typename Sample> void ProcessBuffers<Sample>::stageInput(int frames) {
    // Shifts a short block to the end of the allocation: with a capacity of 512 and 100 frames it
    // starts at 412. The frame count must lie between 0 and the capacity, or the start falls
    // outside the buffer.
    const size_t start = static_cast<size_t>(frameCapacity - frames);
    for (size_t channel = 0; channel < inputStorage.size(); ++channel) {
        std::copy_n(stagedInput[channel].begin(), frames, inputStorage[channel].begin() + start);
        inputPointers[channel] = inputStorage[channel].data() + start;
    }
}

template <typename Sample> Sample* ProcessBuffers<Sample>::ownOutputBegin(size_t channel) const {
    return static_cast<Sample*>(outputPages[channel].data());
}

template <typename Sample> Sample* ProcessBuffers<Sample>::ownOutputEnd(size_t channel) const {
    return ownOutputBegin(channel) + outputPages[channel].size() / sizeof(Sample);
}

template <typename Sample> void ProcessBuffers<Sample>::markOutputs(int frames) {
    for (size_t channel = 0; channel < aliasedInput.size(); ++channel) {
        if (std::vector<Sample>* input = aliasedInput[channel]) {
            // The same offset as in stageInput(), so input and output share an address. No marker
            // is written here because it would destroy the input just staged.
            outputPointers[channel] = input->data() + (frameCapacity - frames);
            continue;
        }
        Sample* begin = ownOutputBegin(channel);
        // In a buffer of 640 samples, a block of 100 frames starts at 640 - 64 - 100 = 476.
        // Everything is refilled for each block, because a previous block of another length left
        // its samples where guards now belong.
        Sample* start = ownOutputEnd(channel) - kGuardFrames - frames;
        std::fill(begin, start, SamplePatterns<Sample>::guard());
        std::fill_n(start, frames, SamplePatterns<Sample>::unwritten());
        std::fill_n(start + frames, kGuardFrames, SamplePatterns<Sample>::guard());
        outputPointers[channel] = start;
    }
}

// Staging and marking must both precede the call, since they set the pointers passed to the
// plug-in and the patterns verify() looks for.
template <typename Sample>
void ProcessBuffers<Sample>::process(host::HostedPlugin& plugin, int frames,
                                     const std::string& context,
                                     std::span<const host::ParameterChange> changes,
                                     bool judgeOutput) {
    stageInput(frames);
    markOutputs(frames);
    const std::string call = std::string(precisionCall<Sample>()) + " block of " + context;
    const uint64_t heapCallsBefore = host::allocationTripwireCount();
    callIn(hostArithmetic, call, true, [&] {
        // Lives inside the lambda, so building the texts before the call and verifying after it
        // stay outside its scope.
        const host::ArmedAllocationTripwire armed;
        plugin.process(inputPointers.data(), outputPointers.data(), frames, changes);
    });
    // Recorded before verify(), which may throw; the heap calls of a block with another finding
    // are still counted.
    noteHeapCalls(host::allocationTripwireCount() - heapCallsBefore, call);
    verify(frames, context, judgeOutput);
}

// Points at the start of the latest block. The address moves when the frame count changes, so
// fetch it again after each process().
template <typename Sample> const Sample* ProcessBuffers<Sample>::output(int channel) const {
    return outputPointers[static_cast<size_t>(channel)];
}

template <typename Sample>
void ProcessBuffers<Sample>::verify(int frames, const std::string& context, bool judgeOutput) {
    verifyGuards(frames, context);
    // In the other layouts the plug-in overwrites inputs legitimately by writing its outputs.
    if (layout == BufferLayout::Separate) {
        verifyInputsUnchanged(frames, context);
    }
    if (judgeOutput) {
        verifyOutputs(frames, context);
    }
}

template <typename Sample>
void ProcessBuffers<Sample>::verifyGuards(int frames, const std::string& context) const {
    const auto isGuard = [](Sample s) { return sameBits(s, SamplePatterns<Sample>::guard()); };
    for (size_t channel = 0; channel < aliasedInput.size(); ++channel) {
        // Aliased channels live in inputStorage, which has no guard frames.
        if (aliasedInput[channel] != nullptr) {
            continue;
        }
        const Sample* start = outputPointers[channel];
        const Sample* begin = ownOutputBegin(channel);
        const Sample* end = ownOutputEnd(channel);
        const std::string where =
            " output " + std::to_string(channel) + " in a block of " + context;
        require(std::all_of(begin, start, isGuard),
                std::string(precisionCall<Sample>()) + " wrote before the start of" + where);
        require(std::all_of(start + frames, end, isGuard),
                std::string(precisionCall<Sample>()) + " wrote past the frame count of" + where);
    }
}

template <typename Sample>
void ProcessBuffers<Sample>::verifyInputsUnchanged(int frames, const std::string& context) const {
    for (size_t channel = 0; channel < inputStorage.size(); ++channel) {
        const Sample* input = inputPointers[channel];
        const Sample* staged = stagedInput[channel].data();
        // A bitwise comparison, so a changed sign of zero or a subnormal flushed to zero counts as
        // a change as well.
        require(std::memcmp(input, staged, sizeof(Sample) * static_cast<size_t>(frames)) == 0,
                std::string(precisionCall<Sample>()) + " changed input " + std::to_string(channel) +
                    " (separate input and output buffers) in a block of " + context);
    }
}

template <typename Sample>
void ProcessBuffers<Sample>::verifyOutputs(int frames, const std::string& context) const {
    for (size_t channel = 0; channel < aliasedInput.size(); ++channel) {
        const Sample* output = outputPointers[channel];
        for (int frame = 0; frame < frames; ++frame) {
            const Sample sample = output[frame];
            // Zero passes, since it is finite and has a class of its own apart from the
            // subnormals.
            if (std::isfinite(sample) && std::fpclassify(sample) != FP_SUBNORMAL) {
                continue;
            }
            const std::string where = " at output " + std::to_string(channel) + ", frame " +
                                      std::to_string(frame) + " of a block of " + context;
            // The marker is itself a NaN and must be recognised first, or a skipped frame would be
            // reported as a NaN the plug-in produced.
            require(!sameBits(sample, SamplePatterns<Sample>::unwritten()),
                    std::string(precisionCall<Sample>()) + " left a frame unwritten" + where);
            throw CheckFailure(std::string(precisionCall<Sample>()) + " produced " +
                               describeSample(static_cast<double>(sample)) + where);
        }
    }
}

// The member definitions are in this source file, so these two instantiations are what other
// sources link against.
template class ProcessBuffers<float>;
template class ProcessBuffers<double>;

// Bypasses ProcessBuffers, so no guard, input or output check follows; heap calls still go into
// the shared record.
template <typename Sample>
void processThroughRecord(const host::PluginInstance& instance, Sample** inputs, Sample** outputs,
                          vst2::VstInt32 frames, const std::string& call) {
    const uint64_t heapCallsBefore = host::allocationTripwireCount();
    callIn(HostArithmetic::Default, call, true, [&] {
        const host::ArmedAllocationTripwire armed;
        // The branch must be resolved at compile time, because each callback takes a different
        // pointer type and the other call would not compile.
        if constexpr (sizeof(Sample) == sizeof(float)) {
            instance.processReplacing(inputs, outputs, frames);
        } else {
            instance.processDoubleReplacing(inputs, outputs, frames);
        }
    });
    noteHeapCalls(host::allocationTripwireCount() - heapCallsBefore, call);
}

template void processThroughRecord(const host::PluginInstance&, float**, float**, vst2::VstInt32,
                                   const std::string&);
template void processThroughRecord(const host::PluginInstance&, double**, double**, vst2::VstInt32,
                                   const std::string&);

// Both sets are allocated at full capacity even when the plug-in offers no double processing, and
// both use separate input and output buffers.
MixedBlocks::MixedBlocks(host::HostedPlugin& plugin, int capacity, HostArithmetic mode)
    : plugin(plugin), floats(plugin, capacity), doubles(plugin, capacity) {
    floats.setHostArithmetic(mode);
    doubles.setHostArithmetic(mode);
}

void MixedBlocks::process(Signal signal, int frames, bool inDouble, std::mt19937_64& random,
                          const std::string& context,
                          std::span<const host::ParameterChange> changes) {
    if (inDouble && plugin.canProcessDouble()) {
        doubles.fillInput(signal, random, frames);
        doubles.process(plugin, frames, context, changes);
    } else {
        floats.fillInput(signal, random, frames);
        floats.process(plugin, frames, context, changes);
    }
}

// The float block goes first and each block draws fresh input, so the two are successive blocks of
// one run and not the same samples in two precisions.
void MixedBlocks::processEach(Signal signal, int frames, std::mt19937_64& random,
                              const std::string& context) {
    process(signal, frames, false, random, context);
    if (plugin.canProcessDouble()) {
        process(signal, frames, true, random, context);
    }
}

} // namespace quenvale::validate
