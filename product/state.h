#pragma once

// The state every format saves and restores (the VST 2.4 chunk, the VST3
// component state, the CLAP state stream): the six parameter values as IEEE
// 754 single-precision floats, little-endian whatever the machine, in index
// order, and nothing else: 24 bytes. The same bytes in every format, so a
// preset saved by one loads into another and sounds the same.

#include "engine/bit_cast.h"
#include "engine/block_values.h"
#include "product/parameters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quenvale::product {

inline constexpr size_t kStateSize = kParameterCount * sizeof(float);
using StateBlob = std::array<unsigned char, kStateSize>;

inline void storeLittleEndian(float value, unsigned char* out) {
    const auto bits = bitCast<uint32_t>(value);
    for (int byte = 0; byte < 4; ++byte) {
        out[byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
}

inline float loadLittleEndian(const unsigned char* in) {
    uint32_t bits = 0;
    for (int byte = 0; byte < 4; ++byte) {
        bits |= static_cast<uint32_t>(in[byte]) << (8 * byte);
    }
    return bitCast<float>(bits);
}

// The values as stored, unchanged.
inline StateBlob saveState(const ParameterValues& values) {
    StateBlob blob;
    for (size_t index = 0; index < kParameterCount; ++index) {
        storeLittleEndian(values[index], &blob[index * sizeof(float)]);
    }
    return blob;
}

// Nothing when the state is shorter than 24 bytes (nothing of it is read);
// bytes after the first 24 are ignored. Values outside 0 to 1 (and NaNs)
// load limited to 0 to 1, as every format stores them.
inline std::optional<ParameterValues> loadState(const unsigned char* bytes, size_t size) {
    if (size < kStateSize) {
        return std::nullopt;
    }
    ParameterValues values;
    for (size_t index = 0; index < kParameterCount; ++index) {
        values[index] = limitToUnitRange(loadLittleEndian(bytes + index * sizeof(float)));
    }
    return values;
}

} // namespace quenvale::product
