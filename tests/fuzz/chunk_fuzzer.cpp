// The chunk loader: any bytes, any size, as a program or a bank chunk. The
// loader reads nothing past the chunk (the buffer is exactly its size), a
// chunk of at least 24 bytes sets the six parameters to its first six
// floats limited to 0..1 (a NaN to 0), a shorter one changes nothing, the
// chunk read back holds what was loaded, and the next block stays finite.

#include "fuzz_input.h"
#include "fuzzed_plugin.h"

#include "product/state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

using quenvale::fuzz::check;

constexpr size_t kChunkSize = quenvale::product::kStateSize;

float expectedValue(const uint8_t* chunk, int index) {
    uint32_t bits = 0;
    for (int byte = 3; byte >= 0; --byte) {
        bits = (bits << 8) | chunk[4 * index + byte];
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool isPreset = data[0] & 1;
    const size_t chunkSize = size - 1;
    auto chunk = std::make_unique<uint8_t[]>(chunkSize);
    std::copy_n(data + 1, chunkSize, chunk.get());

    // One instance for the whole run, as a host keeps a plug-in open while
    // it loads preset after preset; the checks compare with the state each
    // load starts from.
    static quenvale::fuzz::FuzzedPlugin plugin;
    const std::vector<uint8_t> before = plugin.readChunk();
    check(plugin.dispatch(vst2::effSetChunk, isPreset, static_cast<vst2::VstIntPtr>(chunkSize),
                          chunk.get()) == 0,
          "effSetChunk answered something other than 0");
    for (int index = 0; index < 6; ++index) {
        const float value = plugin.getParameter(index);
        check(value >= 0.0f && value <= 1.0f, "a loaded parameter lies outside 0..1");
        if (chunkSize >= kChunkSize) {
            check(value == expectedValue(chunk.get(), index),
                  "a loaded parameter is not the chunk's value limited to 0..1");
        }
    }
    if (chunkSize < kChunkSize) {
        check(plugin.readChunk() == before, "a chunk shorter than 24 bytes changed the state");
    }
    std::vector<uint8_t> reread = plugin.readChunk();
    auto again = std::make_unique<uint8_t[]>(reread.size());
    std::copy(reread.begin(), reread.end(), again.get());
    plugin.dispatch(vst2::effSetChunk, isPreset, static_cast<vst2::VstIntPtr>(reread.size()),
                    again.get());
    check(plugin.readChunk() == reread, "a chunk read back does not load to the same state");

    std::vector<float> noise(64);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<float>((i * 7919) % 200) / 100.0f - 1.0f;
    }
    plugin.process(noise, noise, 64, false);
    return 0;
}
