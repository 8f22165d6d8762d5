// Parameter sequences with processing: the host sets parameters to any
// float and the sample rate to any rate, and processes blocks of any size,
// in either precision, in separate or in-place buffers, of input that mixes
// audio with NaN, infinities, subnormals and huge values. Every output must
// stay finite (see fuzzed_plugin.h) and no buffer may be touched past the
// block.

#include "fuzz_input.h"
#include "fuzzed_plugin.h"

#include <array>

namespace {

using quenvale::fuzz::FuzzedPlugin;
using quenvale::fuzz::FuzzInput;

constexpr std::array<float, 8> kSampleRates = {8000.0f,  22050.0f, 44100.0f,  48000.0f,
                                               88200.0f, 96000.0f, 192000.0f, 384000.0f};

template <typename Sample> void processBlock(FuzzedPlugin& plugin, FuzzInput& input) {
    // Mostly small blocks, sometimes large ones, now and then an empty or a
    // negative count, which must touch nothing.
    const auto frames = static_cast<vst2::VstInt32>(input.takeInRange(-2, 1100));
    const bool inPlace = input.takeBool();
    const size_t count = static_cast<size_t>(std::max(frames, 0));
    std::vector<Sample> left(count);
    std::vector<Sample> right(count);
    for (size_t i = 0; i < count; ++i) {
        left[i] = input.takeSample<Sample>();
        right[i] = input.takeSample<Sample>();
    }
    plugin.process(left, right, frames, inPlace);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FuzzedPlugin plugin;
    plugin.dispatch(vst2::effMainsChanged, 0, 0);
    plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr,
                    kSampleRates[static_cast<size_t>(input.takeInRange(0, 7))]);
    plugin.dispatch(vst2::effMainsChanged, 0, 1);
    while (!input.exhausted()) {
        switch (input.takeInRange(0, 5)) {
        case 0:
        case 1:
            plugin.setParameter(static_cast<vst2::VstInt32>(input.takeInRange(-1, 6)),
                                input.takeFloat());
            break;
        case 2:
            plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr,
                            input.takeBool()
                                ? input.takeFloat()
                                : kSampleRates[static_cast<size_t>(input.takeInRange(0, 7))]);
            break;
        case 3:
            processBlock<double>(plugin, input);
            break;
        default:
            processBlock<float>(plugin, input);
            break;
        }
    }
    return 0;
}
