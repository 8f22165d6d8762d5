#pragma once

// The render itself: the input and then the tail through the plug-in, block
// by block, exactly as a host's audio thread calls it.

#include "options.h"
#include "stereo_stream.h"
#include "tail.h"
#include "tools/host/plugin_host.h"

#include <cstdint>
#include <optional>

namespace quenvale::render {

class Progress;

struct RenderSettings {
    Precision precision = Precision::float32;
    int32_t blockSize = 512;
    float sampleRate = 48000.0f;
    TailRule tail;
};

struct RenderResult {
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    // When an open-ended tail reached its longest before dying away: the
    // peak magnitude of its last second.
    std::optional<double> tailCutOffPeak;
};

// Starts the plug-in at the settings' rate and block size, then renders.
RenderResult renderThrough(const host::PluginInstance& plugin, StereoSource& source,
                           StereoSink& sink, const RenderSettings& settings, Progress& progress);

} // namespace quenvale::render
