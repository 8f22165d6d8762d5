#include "shell/plugin_core.h"

#include "engine/block_values.h"
#include "engine/floating_point_environment.h"
#include "product/tail.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quenvale::shell {

PluginCore::PluginCore() : seeds(drawDitherSeeds()) {
    const product::ParameterValues defaults = product::defaultValues();
    for (size_t index = 0; index < product::kParameterCount; ++index) {
        parameters[index].store(defaults[index], std::memory_order_relaxed);
    }
    engine.emplace(seeds);
}

// The comparisons (and the conversion) run in the IEEE default environment:
// a NaN raises no trap the host may have enabled, and flush-to-zero or
// denormals-are-zero cannot turn a subnormal value into 0.
float PluginCore::storedValue(float plain) {
    const ScopedIeeeArithmetic ieee;
    return limitToUnitRange(plain);
}

// Limited in double before the conversion, which keeps a huge value from
// overflowing it; the same limits as a float's.
float PluginCore::storedValue(double plain) {
    const ScopedIeeeArithmetic ieee;
    return limitedValue(plain);
}

float PluginCore::value(size_t index) const {
    return isParameter(index) ? parameters[index].load(std::memory_order_relaxed) : 0.0f;
}

product::ParameterValues PluginCore::values() const {
    product::ParameterValues current{};
    for (size_t index = 0; index < product::kParameterCount; ++index) {
        current[index] = parameters[index].load(std::memory_order_relaxed);
    }
    return current;
}

// Compared in the IEEE default environment: a NaN raises no trap the host
// may have enabled. A rate in range converts to a float without overflow.
bool PluginCore::isSampleRate(double hostRate) {
    const ScopedIeeeArithmetic ieee;
    constexpr double kLowest = std::numeric_limits<float>::min();
    constexpr double kHighest = std::numeric_limits<float>::max();
    return hostRate >= kLowest && hostRate <= kHighest;
}

bool PluginCore::setSampleRate(double hostRate) {
    if (!isSampleRate(hostRate)) {
        return false;
    }
    rate.store(static_cast<float>(hostRate), std::memory_order_relaxed);
    return true;
}

uint32_t PluginCore::tailFrames() const {
    const ScopedIeeeArithmetic ieee;
    const double frames = product::kTailSeconds * sampleRate();
    constexpr double kLongest = INT32_MAX - 1;
    return frames > 0.0 ? static_cast<uint32_t>(std::lround(std::min(frames, kLongest))) : 0;
}

PluginCore::SaveBlock& PluginCore::saveBlockOfThisThread() {
    const std::thread::id self = std::this_thread::get_id();
    SaveBlock* leastRecent = &saveBlocks[0];
    for (SaveBlock& block : saveBlocks) {
        if (block.owner == self) {
            return block;
        }
        if (block.lastSave < leastRecent->lastSave) {
            leastRecent = &block;
        }
    }
    leastRecent->owner = self;
    return *leastRecent;
}

product::StateBlob PluginCore::saveState() {
    const std::scoped_lock lock(stateLock);
    return product::saveState(values());
}

product::StateBlob& PluginCore::saveStateBlock() {
    const std::scoped_lock lock(stateLock);
    SaveBlock& block = saveBlockOfThisThread();
    block.bytes = product::saveState(values());
    block.lastSave = ++saves;
    return block.bytes;
}

bool PluginCore::loadState(const unsigned char* bytes, size_t size) {
    const std::scoped_lock lock(stateLock);
    const ScopedIeeeArithmetic ieee;
    const std::optional<product::ParameterValues> loaded =
        product::loadState(bytes, bytes != nullptr ? size : 0);
    if (!loaded) {
        return false;
    }
    for (size_t index = 0; index < product::kParameterCount; ++index) {
        parameters[index].store((*loaded)[index], std::memory_order_relaxed);
    }
    return true;
}

void PluginCore::setProgramName(const char* text) {
    if (text == nullptr) {
        return;
    }
    const std::scoped_lock lock(stateLock);
    const size_t length = strnlen(text, kProgramNameLength);
    std::memcpy(name, text, length);
    name[length] = '\0';
}

void PluginCore::programName(char* text, size_t maxLength) {
    if (text == nullptr) {
        return;
    }
    const std::scoped_lock lock(stateLock);
    const size_t length = std::min(std::strlen(name), maxLength);
    std::memcpy(text, name, length);
    text[length] = '\0';
}

} // namespace quenvale::shell
