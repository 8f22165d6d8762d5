// The validator's LV2 fixture plug-in (see manifest.ttl): each planted fault
// removes one guard of run(), so the check that claims to catch a plug-in
// without it must fail.
//   runs-unactivated  run() before activate() processes (reading its ports)
//   runs-unconnected  run() with a port connected to NULL processes

#include <lv2/core/lv2.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool planted(const char* fault) {
    const char* chosen = std::getenv("QUENVALE_FIXTURE_FAULT");
    return chosen != nullptr && std::strcmp(chosen, fault) == 0;
}

struct Gain {
    float* ports[6] = {};
    bool active = false;
};

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    return new (std::nothrow) Gain;
}

void connectPort(LV2_Handle handle, uint32_t port, void* location) {
    if (port < 6) {
        static_cast<Gain*>(handle)->ports[port] = static_cast<float*>(location);
    }
}

void activate(LV2_Handle handle) {
    static_cast<Gain*>(handle)->active = true;
}

void deactivate(LV2_Handle handle) {
    static_cast<Gain*>(handle)->active = false;
}

void run(LV2_Handle handle, uint32_t frames) {
    Gain& gain = *static_cast<Gain*>(handle);
    if (!gain.active && !planted("runs-unactivated")) {
        return;
    }
    for (const float* port : gain.ports) {
        if (port == nullptr && !planted("runs-unconnected")) {
            return;
        }
    }
    const float level = *gain.ports[4];
    *gain.ports[5] = level;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        gain.ports[2][frame] = gain.ports[0][frame] * level;
        gain.ports[3][frame] = gain.ports[1][frame] * level;
    }
}

void cleanup(LV2_Handle handle) {
    delete static_cast<Gain*>(handle);
}

const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    "urn:quenvale:validator-fixture",
    instantiate,
    connectPort,
    activate,
    run,
    deactivate,
    cleanup,
    extensionData,
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
