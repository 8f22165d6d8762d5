#pragma once

// Preset files built field by field, as hosts write them, independent of the
// code under test.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quenvale::render_test {

inline void appendBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

inline void appendText(std::vector<uint8_t>& bytes, const std::string& text) {
    for (const char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
}

inline void appendBytes(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& more) {
    for (const uint8_t byte : more) {
        bytes.push_back(byte);
    }
}

// The six values as the plug-in's chunk: little-endian floats.
inline std::vector<uint8_t> littleEndianChunk(const std::vector<float>& values) {
    std::vector<uint8_t> chunk;
    for (const float value : values) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8) {
            chunk.push_back(static_cast<uint8_t>(bits >> shift));
        }
    }
    return chunk;
}

// 'CcnK' 'FPCh' version 1 for 'quen' version 1 with six parameters.
inline std::vector<uint8_t> hostProgramFile(const std::string& name,
                                            const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> bytes;
    appendText(bytes, "CcnK");
    appendBigEndian(bytes, static_cast<uint32_t>(52 + chunk.size()));
    appendText(bytes, "FPCh");
    appendBigEndian(bytes, 1); // format version
    appendText(bytes, "quen");
    appendBigEndian(bytes, 1); // plug-in version
    appendBigEndian(bytes, 6); // parameters
    appendText(bytes, name);
    bytes.resize(56, 0); // the rest of the 28-byte name
    appendBigEndian(bytes, static_cast<uint32_t>(chunk.size()));
    appendBytes(bytes, chunk);
    return bytes;
}

// 'CcnK' 'FBCh' of the given format version for 'quen'.
inline std::vector<uint8_t> hostBankFile(uint32_t version, const std::vector<uint8_t>& chunk) {
    std::vector<uint8_t> bytes;
    appendText(bytes, "CcnK");
    appendBigEndian(bytes, static_cast<uint32_t>(152 + chunk.size()));
    appendText(bytes, "FBCh");
    appendBigEndian(bytes, version);
    appendText(bytes, "quen");
    appendBigEndian(bytes, 1); // plug-in version
    appendBigEndian(bytes, 0); // programs
    appendBigEndian(bytes, 0); // current program (version 2)
    bytes.resize(156, 0);      // reserved
    appendBigEndian(bytes, static_cast<uint32_t>(chunk.size()));
    appendBytes(bytes, chunk);
    return bytes;
}

} // namespace quenvale::render_test
