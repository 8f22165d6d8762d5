// The engine as a WebAssembly module for the web package: a flat interface
// of numbers and addresses in the module's memory, which the package's
// AudioWorkletProcessor (web/package/quenvale-processor.js) calls once per
// render quantum, and the product's display texts for the page's thread.
// The module imports nothing and calls no system function.

#include "engine/reverb_engine.h"
#include "product/display_text.h"
#include "product/parameters.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace {

// The most frames one call processes: a Web Audio render quantum is 128.
constexpr int32_t kMaxFrames = 4096;
constexpr size_t kChannels = 2;

struct Instance {
    explicit Instance(quenvale::DitherSeeds seeds)
        : engine(seeds, quenvale::SimdVariant::portable) {}

    quenvale::ReverbEngine engine;
    std::array<std::array<float, kMaxFrames>, kChannels> input{};
    std::array<std::array<float, kMaxFrames>, kChannels> output{};
    quenvale::product::ParameterValues parameters = quenvale::product::defaultValues();
};

// The text a caller writes for qv_parse_text, and the display text it reads.
std::array<char, 256> textBuffer{};

} // namespace

#define QV_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

// A new instance with the given dither seeds (each nonzero), its knobs at
// their defaults; 0 when a seed is zero or memory is short.
QV_EXPORT(qv_create) Instance* qv_create(uint32_t leftSeed, uint32_t rightSeed) {
    if (leftSeed == 0 || rightSeed == 0) {
        return nullptr;
    }
    return new (std::nothrow) Instance(quenvale::DitherSeeds{leftSeed, rightSeed});
}

QV_EXPORT(qv_destroy) void qv_destroy(Instance* instance) {
    delete instance;
}

QV_EXPORT(qv_max_frames) int32_t qv_max_frames() {
    return kMaxFrames;
}

// Where the caller writes channel `channel`'s input, reads its output, and
// writes the knob values (in index order) before each call of qv_process.
QV_EXPORT(qv_input) float* qv_input(Instance* instance, uint32_t channel) {
    return instance != nullptr && channel < kChannels ? instance->input[channel].data() : nullptr;
}
QV_EXPORT(qv_output) float* qv_output(Instance* instance, uint32_t channel) {
    return instance != nullptr && channel < kChannels ? instance->output[channel].data() : nullptr;
}
QV_EXPORT(qv_parameters) float* qv_parameters(Instance* instance) {
    return instance != nullptr ? instance->parameters.data() : nullptr;
}

// Processes `frames` frames of the input buffers into the output buffers, as
// one host block. Returns the frames processed, or -1 for no instance or a
// count outside 0 to qv_max_frames. A rate that is not a rate keeps the last
// usable one, as in every format.
QV_EXPORT(qv_process) int32_t qv_process(Instance* instance, int32_t frames, float sampleRate) {
    if (instance == nullptr || frames < 0 || frames > kMaxFrames) {
        return -1;
    }
    const float* inputs[kChannels] = {instance->input[0].data(), instance->input[1].data()};
    float* outputs[kChannels] = {instance->output[0].data(), instance->output[1].data()};
    instance->engine.process(inputs, outputs, frames,
                             quenvale::product::reverbParameters(instance->parameters), sampleRate);
    return frames;
}

// The text buffer: the caller writes a text there for qv_parse_text, and
// reads qv_display_text's zero-terminated text from it.
QV_EXPORT(qv_text_buffer) char* qv_text_buffer() {
    return textBuffer.data();
}
QV_EXPORT(qv_text_capacity) uint32_t qv_text_capacity() {
    return textBuffer.size();
}

// Writes parameter `index`'s display text at `value` into the text buffer
// and returns its length, or -1 for an index out of range.
QV_EXPORT(qv_display_text) int32_t qv_display_text(uint32_t index, float value) {
    if (index >= quenvale::product::kParameterCount) {
        return -1;
    }
    const quenvale::product::DisplayText text = quenvale::product::displayText(index, value);
    int32_t length = 0;
    for (; text[length] != '\0'; ++length) {
        textBuffer[length] = text[length];
    }
    textBuffer[length] = '\0';
    return length;
}

// The value of the `length` characters in the text buffer read as a display
// text, or NaN where they are no such text.
QV_EXPORT(qv_parse_text) float qv_parse_text(uint32_t length) {
    if (length > textBuffer.size()) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const auto value =
        quenvale::product::parseDisplayText(std::string_view(textBuffer.data(), length));
    return value ? *value : std::numeric_limits<float>::quiet_NaN();
}
