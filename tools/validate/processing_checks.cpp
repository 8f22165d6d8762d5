// Audio processing: the grid of sample rates and block sizes with four kinds
// of input, blocks larger than declared, rate and block-size changes while
// running, automation between short blocks, and in-place and crossed
// buffers against separate ones.

#include "processing.h"
#include "validation.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace quenvale::validate {

namespace {

// Drives a plug-in through audio blocks under many host settings and returns a one-line summary
// for each check that passes. Each check opens its own instance, starts it with resume, then sends
// blocks through ProcessBuffers or MixedBlocks, which judge the output themselves, so the loops
// here mainly choose rates, sizes, signals and parameters. The context supplies the random
// numbers, and the instance keeps its state from block to block. The aliasing check instead
// replays one fixed script in fresh instances and compares their outputs bit for bit.
// processingChecks at the end hands the checks out under their names.
std::string rateText(float sampleRate) {
    return std::to_string(static_cast<long>(sampleRate)) + " Hz";
}

// The text that names a block in a finding. One frame takes the singular: size 1 at 44100 Hz gives
// "1 frame at 44100 Hz" and then the signal.
std::string blockText(int frames, float sampleRate, Signal signal) {
    return std::to_string(frames) + (frames == 1 ? " frame at " : " frames at ") +
           rateText(sampleRate) + ", " + signalName(signal);
}

// `frames` frames of one signal in blocks of `blockSize`.
template <typename Sample>
void runSignal(CheckContext& context, host::HostedPlugin& instance, ProcessBuffers<Sample>& buffers,
               Signal signal, int blockSize, int frames, float sampleRate) {
    const std::string block = blockText(blockSize, sampleRate, signal);
    // Blocks are kept whole, so the total is rounded up: 4096 frames in blocks of 100 make 41
    // blocks and 4100 frames.
    for (int done = 0; done < frames; done += blockSize) {
        buffers.fillInput(signal, context.random(), blockSize);
        buffers.process(instance, blockSize, block);
    }
}

template <typename Sample>
void runAllSignals(CheckContext& context, host::HostedPlugin& instance, int blockSize, int capacity,
                   int frames, float sampleRate) {
    // One set of buffers serves all four signals, and the plug-in is not restarted between them.
    // Silence therefore follows noise directly, and whatever the plug-in still holds from the
    // noise must die away without leaving subnormals. blockSize must not exceed capacity; the
    // callers here pass the same number for both.
    ProcessBuffers<Sample> buffers(instance, capacity);
    for (Signal signal : kSignals) {
        runSignal(context, instance, buffers, signal, blockSize, frames, sampleRate);
    }
}

std::string precisions(const host::HostedPlugin& instance) {
    return instance.canProcessDouble() ? "float and double" : "float";
}

// One instance goes through all the block sizes, stopped and started again for each, so a restart
// with a new size is tested as well. The parameters are drawn anew for each size.
std::string processGrid(CheckContext& context, float sampleRate) {
    auto instance = context.openInstance();
    const int framesPerSignal = context.repetitions(4096, 1024);
    for (int blockSize : kBlockSizes) {
        resume(*instance, sampleRate, blockSize);
        context.randomiseParameters(*instance);
        // At least two blocks for each signal, so that state carried from one block to the next is
        // used. With framesPerSignal at 4096, size 4096 runs 8192 frames in two blocks, and size 1
        // runs 4096 blocks.
        const int frames = std::max(2 * blockSize, framesPerSignal);
        runAllSignals<float>(context, *instance, blockSize, blockSize, frames, sampleRate);
        // The double blocks follow the float ones in the same run, with no stop between them, so
        // the plug-in goes on from the state the float blocks left.
        if (instance->canProcessDouble()) {
            runAllSignals<double>(context, *instance, blockSize, blockSize, frames, sampleRate);
        }
        suspend(*instance);
    }
    return std::to_string(kBlockSizes.size()) +
           " block sizes from 1 to 4096 with noise, silence, subnormal and full-scale input, " +
           precisions(*instance) + ": output finite, no subnormals, no heap calls";
}

std::string oversizedBlocks(CheckContext& context) {
    auto instance = context.openInstance();
    constexpr int kLargest = 8192;
    for (float sampleRate : {44100.0f, 192000.0f}) {
        for (int declared : {32, 512}) {
            resume(*instance, sampleRate, declared);
            // For 32 declared frames the sizes are 33, 131 and 8192; for 512 they are 513, 2051
            // and 8192. The first is one frame too many, and the first two are odd, so they do not
            // divide into declared-size pieces.
            for (int blockSize : {declared + 1, 4 * declared + 3, kLargest}) {
                // The buffers take the real block size as their capacity, not the declared one,
                // since they must hold every frame sent. Twice the block size gives exactly two
                // blocks for each signal.
                runAllSignals<float>(context, *instance, blockSize, blockSize, 2 * blockSize,
                                     sampleRate);
                if (instance->canProcessDouble()) {
                    runAllSignals<double>(context, *instance, blockSize, blockSize, 2 * blockSize,
                                          sampleRate);
                }
            }
            suspend(*instance);
        }
    }
    return "blocks of up to 8192 frames after declaring 32 and 512, at 44100 and 192000 Hz, " +
           precisions(*instance) + ": output finite";
}

std::string rateAndBlockChanges(CheckContext& context) {
    auto instance = context.openInstance();
    resume(*instance, 44100.0f, 512);
    // The buffers are made once for the largest size in the grid, so they stay in place through
    // all the changes and any drawn size fits.
    const int largest = kBlockSizes.back();
    MixedBlocks blocks(*instance, largest);
    float sampleRate = 44100.0f;
    int blockSize = 512;
    const int changes = context.repetitions(200, 50);
    for (int change = 0; change < changes; ++change) {
        // Each step draws either a new rate or a new size and keeps the other. The draw may hit
        // the current value again, in which case resume is repeated with unchanged settings.
        if (context.random()() % 2) {
            sampleRate = kSampleRates[context.random()() % kSampleRates.size()];
        } else {
            blockSize = kBlockSizes[context.random()() % kBlockSizes.size()];
        }
        // Without a stop where the format allows it (VST 2.4).
        resume(*instance, sampleRate, blockSize);
        const Signal signal = kSignals[context.random()() % kSignals.size()];
        const std::string block =
            blockText(blockSize, sampleRate, signal) + ", changed while running";
        // The count is drawn once, when the loop starts. The signal stays the same for these
        // blocks, but each may switch between float and double, which MixedBlocks turns into float
        // where the plug-in has no double processing.
        for (int repeat = context.uniformInt(1, 3); repeat > 0; --repeat) {
            blocks.process(signal, blockSize, context.random()() % 2 == 1, context.random(), block);
        }
    }
    return std::to_string(changes) +
           " sample-rate or block-size changes while running, blocks after each: output finite";
}

// Random changes at random frames of a block, in frame order.
std::vector<host::ParameterChange> changesWithin(CheckContext& context, int frames,
                                                 size_t parameters) {
    std::vector<host::ParameterChange> changes;
    // Without parameters there is no index to draw: the range below would run from 0 to -1.
    if (parameters == 0) {
        return changes;
    }
    for (int change = context.uniformInt(0, 3); change > 0; --change) {
        changes.push_back(
            {context.uniformInt(0, frames - 1),
             static_cast<uint32_t>(context.uniformInt(0, static_cast<int>(parameters) - 1)),
             context.uniform(0.0f, 1.0f)});
    }
    // The sort is stable so that changes at the same frame keep the order they were drawn in.
    // Frames 20, 5 and 20 become 5, 20 and 20, with the first-drawn 20 still ahead of the other,
    // which matters when both set the same parameter.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const auto& a, const auto& b) { return a.frame < b.frame; });
    return changes;
}

std::string automation(CheckContext& context) {
    constexpr int kSubBlock = 32;
    auto instance = context.openInstance();
    resume(*instance, 48000.0f, kSubBlock);
    MixedBlocks blocks(*instance, kSubBlock);
    const auto count = static_cast<int>(instance->parameterCount());
    const int subBlocks = context.repetitions(4000, 500);
    long writes = 0;
    long within = 0;
    Signal signal = Signal::Noise;
    for (int subBlock = 0; subBlock < subBlocks; ++subBlock) {
        // The signal is held for 64 sub-blocks, that is 2048 frames or about 43 ms at 48000 Hz, so
        // the plug-in can settle on it while its parameters keep moving.
        if (subBlock % 64 == 0) {
            signal = kSignals[context.random()() % kSignals.size()];
        }
        // From one write up to as many as there are parameters, each to a random index, so one
        // parameter may be written twice and another not at all. With no parameters the loop is
        // skipped, which keeps the index range below valid.
        for (int write = count > 0 ? context.uniformInt(1, count) : 0; write > 0; --write) {
            instance->setParameter(static_cast<size_t>(context.uniformInt(0, count - 1)),
                                   context.uniform(0.0f, 1.0f));
            ++writes;
        }
        // These changes travel with the block at their own frames, unlike the writes above, which
        // are made before it. The vector must live through the call, because process takes a span
        // over it.
        const auto changes = changesWithin(context, kSubBlock, instance->parameterCount());
        within += static_cast<long>(changes.size());
        const std::string block = blockText(kSubBlock, 48000.0f, signal) + " under automation";
        blocks.process(signal, kSubBlock, context.random()() % 2 == 1, context.random(), block,
                       changes);
    }
    return std::to_string(subBlocks) + " sub-blocks of 32 frames with " + std::to_string(writes) +
           " random parameter writes between them and " + std::to_string(within) +
           " changes at frames within them, " + precisions(*instance) +
           " blocks interleaved: output finite";
}

// Calls that process nothing, as VST 2.4 hosts make them while they set up:
// null channel arrays, arrays of null channels, and buffers, each with a
// frame count of 0 and of several negative ones. The buffers must come back
// untouched.
template <typename Sample> void processNothing(const host::PluginInstance& instance) {
    const char* name =
        sizeof(Sample) == sizeof(float) ? "processReplacing" : "processDoubleReplacing";
    // The same array is passed as inputs and outputs, so it needs the larger of the two channel
    // counts: 1 in and 2 out give 2. The 1 in the list keeps the arrays non-empty for a plug-in
    // without channels or with a negative count.
    const auto channels = static_cast<size_t>(
        std::max({instance.record().numInputs, instance.record().numOutputs, 1}));
    std::vector<Sample*> nullChannels(channels, nullptr);
    // The value 0.25 is exact in float and in double, so the comparison below can ask for
    // equality, and it is not zero, so clearing the buffers would show as a write.
    const std::vector<Sample> untouched(512, Sample(0.25));
    std::vector<std::vector<Sample>> buffers(channels, untouched);
    std::vector<Sample*> channelPointers;
    channelPointers.reserve(channels);
    for (std::vector<Sample>& buffer : buffers) {
        channelPointers.push_back(buffer.data());
    }
    // The smallest 32-bit integer is included because negating it does not fit the type, so code
    // that takes the absolute value of the count would go wrong on it.
    for (vst2::VstInt32 frames : {0, -1, -512, std::numeric_limits<vst2::VstInt32>::min()}) {
        const std::string count = " and a frame count of " + std::to_string(frames);
        // The sample type is spelled out here because it cannot be deduced from nullptr; the calls
        // below deduce it from their arrays.
        processThroughRecord<Sample>(instance, nullptr, nullptr, frames,
                                     name + std::string(" with null channel arrays") + count);
        processThroughRecord(instance, nullChannels.data(), nullChannels.data(), frames,
                             name + std::string(" with arrays of null channel pointers") + count);
        const std::string withBuffers = name + std::string(" with buffers") + count;
        processThroughRecord(instance, channelPointers.data(), channelPointers.data(), frames,
                             withBuffers);
        // Compared right after each count, so that the finding names the call that wrote.
        for (const std::vector<Sample>& buffer : buffers) {
            require(buffer == untouched, withBuffers + " wrote into them");
        }
    }
}

std::string emptyBlocks(CheckContext& context) {
    auto plugin = context.openVst2Instance();
    resume(*plugin, 44100.0f, 512);
    processNothing<float>(plugin->vst2());
    if (plugin->canProcessDouble()) {
        processNothing<double>(plugin->vst2());
    }
    // An ordinary block through each callback on offer, to show that the empty calls left the
    // plug-in able to process. The temporary buffers last until the end of this statement.
    MixedBlocks(*plugin, 512)
        .processEach(Signal::Noise, 512, context.random(),
                     "512 frames at 44100 Hz, noise, after blocks of no frames");
    return "null channel arrays, arrays of null channels and buffers with frame counts of 0, -1, "
           "-512 and -2147483648, " +
           precisions(*plugin) +
           ": no crash, nothing written, no heap calls, the next block finite";
}

// The whole output of one instance driven through one buffer layout.
struct LayoutRun {
    // One vector for each output channel, with the blocks joined end to end. A double holds every
    // float exactly, so float runs lose nothing here and both precisions share one comparison.
    std::vector<std::vector<double>> outputs;
};

// Everything that may differ between two runs apart from the layout. Runs of the same script must
// get the same instance seed, parameters, block sizes and noise, or their outputs could not be
// compared bit for bit.
struct AliasingScript {
    unsigned randSeed;
    uint64_t inputSeed;
    std::vector<float> parameters;
    int blocks;
};

constexpr int kAliasingCapacity = 512;

template <typename Sample>
LayoutRun runLayout(CheckContext& context, const AliasingScript& script, BufferLayout layout) {
    auto instance = context.openInstance(script.randSeed);
    resume(*instance, 44100.0f, kAliasingCapacity);
    for (size_t index = 0; index < script.parameters.size(); ++index) {
        instance->setParameter(index, script.parameters[index]);
    }
    ProcessBuffers<Sample> buffers(*instance, kAliasingCapacity, layout);
    LayoutRun run;
    run.outputs.resize(static_cast<size_t>(instance->outputCount()));
    // A generator of its own, started from the script's seed, gives each run the same block sizes
    // and noise. Drawing from the context's generator would give every run different ones.
    std::mt19937_64 inputRandom(script.inputSeed);
    for (int block = 0; block < script.blocks; ++block) {
        // The remainder is 0 to 511, so adding 1 gives 1 to 512 frames: never an empty block and
        // never more than the declared size.
        const int frames = static_cast<int>(inputRandom() % kAliasingCapacity) + 1;
        buffers.fillInput(Signal::Noise, inputRandom, frames);
        buffers.process(*instance, frames, std::to_string(frames) + " frames at 44100 Hz, noise");
        for (size_t channel = 0; channel < run.outputs.size(); ++channel) {
            const Sample* output = buffers.output(static_cast<int>(channel));
            // Copied after every block, because the next call to process marks and overwrites the
            // same output buffers.
            run.outputs[channel].insert(run.outputs[channel].end(), output, output + frames);
        }
    }
    return run;
}

// The first channel and frame at which two runs differ, or an empty text.
std::string firstDifference(const LayoutRun& expected, const LayoutRun& actual) {
    for (size_t channel = 0; channel < expected.outputs.size(); ++channel) {
        const std::vector<double>& a = expected.outputs[channel];
        const std::vector<double>& b = actual.outputs[channel];
        for (size_t frame = 0; frame < a.size(); ++frame) {
            // Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals another
            // with the same bits. The printed values have six decimals, so two that differ only
            // slightly can look alike in the text.
            if (std::memcmp(&a[frame], &b[frame], sizeof(double)) != 0) {
                return "output " + std::to_string(channel) + " frame " + std::to_string(frame) +
                       ": " + std::to_string(b[frame]) + " instead of " + std::to_string(a[frame]);
            }
        }
    }
    return {};
}

template <typename Sample>
void compareLayouts(CheckContext& context, const AliasingScript& script, bool crossed) {
    const char* precision = sizeof(Sample) == sizeof(float) ? "float" : "double";
    const LayoutRun reference = runLayout<Sample>(context, script, BufferLayout::Separate);
    // A second run with separate buffers shows whether the plug-in repeats itself at all. Without
    // it, a plug-in with unseeded randomness would be blamed for its buffer layout.
    const LayoutRun twin = runLayout<Sample>(context, script, BufferLayout::Separate);
    if (!firstDifference(reference, twin).empty()) {
        throw CheckNotApplicable(
            std::string("two instances created right after the same srand() value, given the "
                        "same parameters and the same ") +
            precision +
            " input in separate buffers, produce different output, so the plug-in's output "
            "depends on state a host cannot reproduce and buffer layouts cannot be compared "
            "bit for bit");
    }
    const std::string inPlace =
        firstDifference(reference, runLayout<Sample>(context, script, BufferLayout::InPlace));
    require(inPlace.empty(), std::string("in-place ") + precision +
                                 " buffers (output = input) differ from separate ones at " +
                                 inPlace);
    if (crossed) {
        const std::string crossedDifference =
            firstDifference(reference, runLayout<Sample>(context, script, BufferLayout::Crossed));
        require(crossedDifference.empty(),
                std::string("crossed ") + precision +
                    " buffers (left output = right input) differ from separate ones at " +
                    crossedDifference);
    }
}

std::string bufferAliasing(CheckContext& context) {
    // The members of a braced list are evaluated from left to right, so the two seeds are drawn in
    // a fixed order and the script repeats with the context's generator. The parameters follow
    // once their number is known.
    AliasingScript script{static_cast<unsigned>(context.random()()),
                          context.random()(),
                          {},
                          context.repetitions(48, 16)};
    bool crossed = false;
    bool doubles = false;
    {
        // The probe only answers questions about channels, parameters and precision. The inner
        // scope closes it before the compared instances are opened.
        auto probe = context.openInstance();
        if (probe->inputCount() < 1 || probe->outputCount() < 1) {
            throw CheckNotApplicable("the plug-in has no inputs or no outputs to alias");
        }
        // Crossing pairs each output with an input, so the counts must match. With one channel,
        // output 0 would live in input 0, which is the in-place layout again; with two, output 0
        // lives in input 1.
        crossed = probe->inputCount() == probe->outputCount() && probe->inputCount() >= 2;
        doubles = probe->canProcessDouble();
        for (size_t index = 0; index < probe->parameterCount(); ++index) {
            script.parameters.push_back(context.uniform(0.0f, 1.0f));
        }
    }
    compareLayouts<float>(context, script, crossed);
    if (doubles) {
        compareLayouts<double>(context, script, crossed);
    }
    return std::string("in-place") + (crossed ? " and crossed" : "") + " buffers equal separate " +
           "ones bit for bit over " + std::to_string(script.blocks) + " blocks of random size (" +
           (doubles ? "float and double" : "float") +
           "; instances created after the same srand() value)";
}

} // namespace

std::vector<Check> processingChecks() {
    std::vector<Check> checks;
    checks.reserve(kSampleRates.size());
    for (float sampleRate : kSampleRates) {
        // The rate is captured by value because the check runs after this loop has ended. It also
        // forms the name: 44100 becomes "process-44100".
        checks.push_back(
            {"process-" + std::to_string(static_cast<long>(sampleRate)),
             [sampleRate](CheckContext& context) { return processGrid(context, sampleRate); }});
    }
    checks.push_back({"process-oversized-blocks", oversizedBlocks});
    checks.push_back({"process-nothing", emptyBlocks});
    checks.push_back({"rate-and-block-changes", rateAndBlockChanges});
    checks.push_back({"automation", automation});
    checks.push_back({"buffer-aliasing", bufferAliasing});
    return checks;
}

} // namespace quenvale::validate
