#pragma once

// The state chunk stores each parameter as a little-endian IEEE 754 float,
// whatever the byte order of the machine that saved or loads it.

#include <bit>
#include <cstdint>

namespace quenvale {

inline void storeLittleEndian(float value, unsigned char* out) {
    const auto bits = std::bit_cast<uint32_t>(value);
    for (int byte = 0; byte < 4; ++byte) {
        out[byte] = static_cast<unsigned char>(bits >> (8 * byte));
    }
}

inline float loadLittleEndian(const unsigned char* in) {
    uint32_t bits = 0;
    for (int byte = 0; byte < 4; ++byte) {
        bits |= static_cast<uint32_t>(in[byte]) << (8 * byte);
    }
    return std::bit_cast<float>(bits);
}

} // namespace quenvale
