// Quenvale as an LV2 plug-in: the same engine as the VST 2.4 plug-in, driven
// through the LV2 core interface. The build writes the ports into
// quenvale.ttl from the same description of the product: four audio ports,
// then one control port per parameter in index order.

#include "engine/dither_seeds.h"
#include "engine/reverb_engine.h"
#include "engine/reverb_parameters.h"
#include "product/identity.h"
#include "product/parameters.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>

namespace {

enum Port : uint32_t {
    kLeftInput,
    kRightInput,
    kLeftOutput,
    kRightOutput,
    kFirstControl,
};

constexpr uint32_t kPortCount = kFirstControl + quenvale::product::kParameterCount;

class QuenvaleLv2 {
public:
    QuenvaleLv2(float sampleRate, quenvale::DitherSeeds seeds)
        : sampleRate(sampleRate), seeds(seeds) {}

    void connect(uint32_t port, void* location) {
        if (port <= kRightInput) {
            inputs[port - kLeftInput] = static_cast<const float*>(location);
        } else if (port <= kRightOutput) {
            outputs[port - kLeftOutput] = static_cast<float*>(location);
        } else if (port < kPortCount) {
            controls[port - kFirstControl] = static_cast<const float*>(location);
        }
    }

    // LV2 asks an activation to forget everything the instance heard before,
    // so it starts a fresh engine in place (no allocation) with the seeds the
    // instance drew once: every activation starts from the same state.
    void activate() { engine.emplace(seeds); }

    // The host may pass the same buffer as input and output: the engine reads
    // both inputs of a frame before it writes either output. Some hosts run
    // an instance before activating it, or before connecting every port,
    // while they set up; such a call reads and writes nothing.
    void run(uint32_t frames) {
        if (!engine || !allPortsConnected()) {
            return;
        }
        const quenvale::ReverbParameters parameters = readControls();
        uint32_t done = 0;
        while (done < frames) {
            const uint32_t count = std::min<uint32_t>(frames - done, kLargestEngineBlock);
            const float* in[2] = {inputs[0] + done, inputs[1] + done};
            float* out[2] = {outputs[0] + done, outputs[1] + done};
            engine->process(in, out, static_cast<int32_t>(count), parameters, sampleRate);
            done += count;
        }
    }

private:
    // The engine counts frames in a signed 32-bit integer.
    static constexpr uint32_t kLargestEngineBlock = INT32_MAX;

    bool allPortsConnected() const {
        const auto connected = [](const auto* port) { return port != nullptr; };
        return std::all_of(std::begin(inputs), std::end(inputs), connected) &&
               std::all_of(std::begin(outputs), std::end(outputs), connected) &&
               std::all_of(std::begin(controls), std::end(controls), connected);
    }

    // Each control is read once per run() call, like a VST 2.4 block reads its
    // parameters once; the engine limits out-of-range values itself.
    quenvale::ReverbParameters readControls() const {
        quenvale::product::ParameterValues values;
        for (size_t index = 0; index < values.size(); ++index) {
            values[index] = *controls[index];
        }
        return quenvale::product::reverbParameters(values);
    }

    float sampleRate;
    quenvale::DitherSeeds seeds;
    const float* inputs[2] = {};
    float* outputs[2] = {};
    const float* controls[quenvale::product::kParameterCount] = {};
    std::optional<quenvale::ReverbEngine> engine;
};

QuenvaleLv2* instanceOf(LV2_Handle handle) {
    return static_cast<QuenvaleLv2*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
    return new (std::nothrow)
        QuenvaleLv2(static_cast<float>(sampleRate), quenvale::drawDitherSeeds());
}

void connectPort(LV2_Handle handle, uint32_t port, void* location) {
    instanceOf(handle)->connect(port, location);
}

void activate(LV2_Handle handle) {
    instanceOf(handle)->activate();
}

void run(LV2_Handle handle, uint32_t frames) {
    instanceOf(handle)->run(frames);
}

void cleanup(LV2_Handle handle) {
    delete instanceOf(handle);
}

const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    quenvale::product::kLv2Uri,
    instantiate,
    connectPort,
    activate,
    run,
    nullptr,
    cleanup,
    extensionData,
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
