#pragma once

// What the in-process shell tests share: a host callback that records what
// the plug-in asks of the host, instances made through the entry exactly as a
// host makes them, and stereo blocks to process.

#include "tools/host/plugin_host.h"

#include <array>
#include <memory>
#include <vector>

namespace quenvale::test {

// Every request the plug-in sent to the recording host, oldest first.
struct HostRequest {
    vst2::AEffect* effect;
    vst2::VstInt32 opcode;
};
std::vector<HostRequest>& hostRequests();

// Answers the version request with 2400 and everything else with 0.
vst2::VstIntPtr VSTCALLBACK recordingHost(vst2::AEffect* effect, vst2::VstInt32 opcode,
                                          vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr,
                                          float opt);

// A new instance through the entry, with the recording host. The dither
// seeds come from rand(), so two instances made with the same `randSeed`
// produce the same output for the same input.
std::unique_ptr<host::PluginInstance> makeInstance(unsigned randSeed = 1);

// Two channels of `frames` samples, all zero but the first sample of each
// channel, which is `impulse`.
template <typename Sample> struct StereoBlock {
    StereoBlock(size_t frames, Sample impulse) : left(frames), right(frames) {
        left[0] = impulse;
        right[0] = impulse;
    }
    Sample** channels() {
        pointers = {left.data(), right.data()};
        return pointers.data();
    }
    bool allFinite() const;

    std::vector<Sample> left;
    std::vector<Sample> right;
    std::array<Sample*, 2> pointers{};
};

} // namespace quenvale::test
