// Quenvale as an LV2 plug-in: translates the LV2 core interface's calls into
// the plug-in core every format runs. The build writes the ports into
// quenvale.ttl from the same description of the product: four audio ports,
// then one control port per parameter in index order.

#include "lv2/shell/quenvale.h"

#include "product/identity.h"
#include "product/parameters.h"
#include "shell/plugin_core.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>

namespace quenvale::lv2_shell {

namespace {

enum Port : uint32_t {
    kLeftInput,
    kRightInput,
    kLeftOutput,
    kRightOutput,
    kFirstControl,
};

constexpr uint32_t kPortCount = kFirstControl + product::kParameterCount;

class Quenvale {
public:
    // [instantiation class]
    explicit Quenvale(double sampleRate) { core.setSampleRate(sampleRate); }

    // [audio class] LV2 lets a host connect ports between runs on the audio
    // thread.
    void connect(uint32_t port, void* location) {
        if (port <= kRightInput) {
            inputs[port - kLeftInput] = static_cast<const float*>(location);
        } else if (port <= kRightOutput) {
            outputs[port - kLeftOutput] = static_cast<float*>(location);
        } else if (port < kPortCount) {
            controls[port - kFirstControl] = static_cast<const float*>(location);
        }
    }

    // [instantiation class] LV2 asks an activation to forget everything the
    // instance heard before, so it starts a fresh engine with the seeds the
    // instance drew once: every activation starts from the same state.
    void activate() {
        core.restart();
        active = true;
    }

    // [audio class] The host may pass the same buffer as input and output.
    // Some hosts run an instance before activating it, or before connecting
    // every port, while they set up; such a call reads and writes nothing.
    // Each control is read once per call, as a VST 2.4 block reads its
    // parameters once.
    void run(uint32_t frames) {
        if (!active || !shell::PluginCore::hasChannels(inputs, outputs) ||
            !allControlsConnected()) {
            return;
        }
        for (size_t index = 0; index < product::kParameterCount; ++index) {
            core.setValue(index, *controls[index]);
        }
        core.run(inputs, outputs, frames);
    }

private:
    bool allControlsConnected() const {
        return std::all_of(std::begin(controls), std::end(controls),
                           [](const float* port) { return port != nullptr; });
    }

    shell::PluginCore core;
    bool active = false;
    const float* inputs[2] = {};
    float* outputs[2] = {};
    const float* controls[product::kParameterCount] = {};
};

Quenvale* instanceOf(LV2_Handle handle) {
    return static_cast<Quenvale*>(handle);
}

// LV2's threading classes: the instantiation class (instantiate, activate,
// deactivate, cleanup) never runs together with any other call on the same
// instance; the audio class (connect_port, run) runs on the audio thread;
// the discovery class (lv2_descriptor, extension_data) on any thread.

// [instantiation class]
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*,
                       const LV2_Feature* const*) {
    // A rate that is none gives no instance; asked first, as an instance
    // draws its dither seeds when it is made.
    if (!shell::PluginCore::isSampleRate(sampleRate)) {
        return nullptr;
    }
    return new (std::nothrow) Quenvale(sampleRate);
}

// [audio class]
void connectPort(LV2_Handle handle, uint32_t port, void* location) {
    instanceOf(handle)->connect(port, location);
}

// [instantiation class]
void activate(LV2_Handle handle) {
    instanceOf(handle)->activate();
}

// [audio class]
void run(LV2_Handle handle, uint32_t frames) {
    instanceOf(handle)->run(frames);
}

// [instantiation class]
void cleanup(LV2_Handle handle) {
    delete instanceOf(handle);
}

// [discovery class] No extensions.
const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    product::kLv2Uri, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData,
};

} // namespace

const LV2_Descriptor& descriptor() {
    return kDescriptor;
}

} // namespace quenvale::lv2_shell
