#pragma once

// Driving a plug-in's processing, in any format, the way a strict host does: buffers
// with guard zones on both sides, outputs filled with a marker before every
// block, inputs compared with their copy afterwards, the heap tripwire armed
// around the call only, and every output sample checked for NaN, infinity,
// subnormals and frames the plug-in left unwritten.

#include "fault_report.h"
#include "host_arithmetic.h"
#include "tools/host/guarded_memory.h"
#include "tools/host/plugin_format.h"
#include "tools/host/plugin_host.h"

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace quenvale::validate {

enum class Signal { Noise, Silence, Subnormal, FullScale };
inline constexpr std::array<Signal, 4> kSignals = {Signal::Noise, Signal::Silence,
                                                   Signal::Subnormal, Signal::FullScale};
const char* signalName(Signal signal);

enum class BufferLayout {
    Separate,
    // Each output channel is the input channel of the same number.
    InPlace,
    // Output channel c is input channel (channels - 1 - c): left out on the
    // right input and the other way round.
    Crossed,
};

// The sample rates and block sizes a host may choose.
inline constexpr std::array<float, 8> kSampleRates = {8000.0f,  22050.0f, 44100.0f,  48000.0f,
                                                      88200.0f, 96000.0f, 192000.0f, 384000.0f};
inline constexpr std::array<int, 8> kBlockSizes = {1, 2, 32, 64, 100, 512, 1024, 4096};

// A host's start of processing at a sample rate and largest block size (in
// 32-bit: the double blocks that follow are what a VST 2.4 host may mix in).
void resume(host::HostedPlugin& plugin, float sampleRate, int blockSize);
// A host's stop of processing.
void suspend(host::HostedPlugin& plugin);

template <typename Sample> class ProcessBuffers {
public:
    ProcessBuffers(const host::HostedPlugin& plugin, int capacity,
                   BufferLayout layout = BufferLayout::Separate);

    int capacity() const { return frameCapacity; }

    // The input of the next block, frames 0 to frames - 1 of every channel.
    void fillInput(Signal signal, std::mt19937_64& random, int frames);
    std::vector<Sample>& input(int channel) { return stagedInput[static_cast<size_t>(channel)]; }

    // One block in the buffers' precision, with the parameter changes at
    // their frames, checked as described above. `context` names the block in
    // a finding, e.g. "512 frames at 44100 Hz, noise". The output is not
    // judged when `judgeOutput` is false (for input a host should not send).
    void process(host::HostedPlugin& plugin, int frames, const std::string& context,
                 std::span<const host::ParameterChange> changes = {}, bool judgeOutput = true);

    // The floating-point set-up of the thread each block is processed
    // from; the call must leave it, and errno, as it found them.
    void setHostArithmetic(HostArithmetic mode) { hostArithmetic = mode; }

    const Sample* output(int channel) const;

private:
    // The bounds of output channel c's own buffer.
    Sample* ownOutputBegin(size_t channel) const;
    Sample* ownOutputEnd(size_t channel) const;
    void stageInput(int frames);
    void markOutputs(int frames);
    void verify(int frames, const std::string& context, bool judgeOutput);
    void verifyGuards(int frames, const std::string& context) const;
    void verifyInputsUnchanged(int frames, const std::string& context) const;
    void verifyOutputs(int frames, const std::string& context) const;

    static constexpr int kGuardFrames = 64;

    int frameCapacity;
    BufferLayout layout;
    HostArithmetic hostArithmetic = HostArithmetic::Default;
    std::vector<std::vector<Sample>> stagedInput;
    std::vector<std::vector<Sample>> inputStorage;
    // Each output channel's own buffer, in pages of its own: a block's frames
    // end kGuardFrames before the protected page behind it, and everything
    // else in it holds the guard pattern.
    std::vector<host::GuardedPages> outputPages;
    // The input channel an aliased output channel lives in, else null.
    std::vector<std::vector<Sample>*> aliasedInput;
    std::vector<Sample*> inputPointers;
    std::vector<Sample*> outputPointers;
};

// A float and a double set of buffers for one instance, for checks that use
// both process callbacks, as a host may from one block to the next.
class MixedBlocks {
public:
    MixedBlocks(host::HostedPlugin& plugin, int capacity,
                HostArithmetic mode = HostArithmetic::Default);

    // One block of `signal`: in double when `inDouble` and the plug-in
    // offers it, else in float.
    void process(Signal signal, int frames, bool inDouble, std::mt19937_64& random,
                 const std::string& context, std::span<const host::ParameterChange> changes = {});
    // One block through each callback the plug-in offers.
    void processEach(Signal signal, int frames, std::mt19937_64& random,
                     const std::string& context);

private:
    host::HostedPlugin& plugin;
    ProcessBuffers<float> floats;
    ProcessBuffers<double> doubles;
};

// VST 2.4 only: one call of processReplacing (float) or
// processDoubleReplacing (double) straight through the record, with the
// channel arrays and the frame count exactly as given, null and negative
// ones included, for what the interface lets a host send beside sound
// blocks. `call` names it in a report of a crash; the call must leave the
// thread's floating-point mode and errno as they were.
template <typename Sample>
void processThroughRecord(const host::PluginInstance& instance, Sample** inputs, Sample** outputs,
                          vst2::VstInt32 frames, const std::string& call);

// The heap calls made inside the processing calls during this check, as a
// finding, or an empty text when there were none.
std::string heapCallFinding();

extern template class ProcessBuffers<float>;
extern template class ProcessBuffers<double>;

} // namespace quenvale::validate
