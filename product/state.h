#pragma once

// The state every format saves and restores (the VST 2.4 chunk, the VST3
// component state, the CLAP state stream) and quenvale-render keeps in its
// preset files: the parameter values as IEEE 754 single-precision floats,
// little-endian whatever the machine, in index order, and nothing else (24
// bytes for the six parameters). The same bytes in every format, so a preset
// saved by one loads into another and sounds the same.
//
// The rule for a blob's size, the one rule of every format and the renderer:
// - The first release saved six values, 24 bytes; nothing shorter was ever
//   saved, and a blob shorter than that loads nothing.
// - A blob with fewer values than this version has parameters (saved before
//   a parameter was added, at the end of the table) loads the values it
//   holds; the parameters it lacks take their defaults, so an old preset
//   sounds as it did.
// - Bytes past the values this version knows (a later version's
//   parameters, or anything else) are ignored.

#include "engine/bit_cast.h"
#include "engine/block_values.h"
#include "product/parameters.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quenvale::product {

inline constexpr size_t kStateSize = kParameterCount * sizeof(float);
inline constexpr size_t kFirstStateSize = 24;
static_assert(kStateSize >= kFirstStateSize, "parameters are added, never taken away");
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

// The values a blob holds, by the rule above; nothing when it holds none.
// Values outside 0 to 1 (and NaNs) load limited to 0 to 1, as every format
// stores them. Reads nothing past `size` bytes.
inline std::optional<ParameterValues> loadState(const unsigned char* bytes, size_t size) {
    if (size < kFirstStateSize) {
        return std::nullopt;
    }
    ParameterValues values = defaultValues();
    const size_t held = std::min(size / sizeof(float), kParameterCount);
    for (size_t index = 0; index < held; ++index) {
        values[index] = limitToUnitRange(loadLittleEndian(bytes + index * sizeof(float)));
    }
    return values;
}

} // namespace quenvale::product
