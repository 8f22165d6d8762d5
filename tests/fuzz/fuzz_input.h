#pragma once

// Turns a fuzzer's byte string into the values a host sends: whole numbers in
// a range, floats that favour the edge cases, raw byte blocks. Once the bytes
// run out every request answers zero, so a target always ends.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace quenvale::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool exhausted() const { return offset >= size; }

    template <typename Integer> Integer take() {
        Integer value{};
        const size_t available = std::min(sizeof value, size - std::min(offset, size));
        std::memcpy(&value, data + offset, available);
        offset += available;
        return value;
    }

    // A whole number from low to high, both included.
    int64_t takeInRange(int64_t low, int64_t high) {
        const uint64_t span = static_cast<uint64_t>(high - low) + 1;
        const uint64_t raw = span <= 0x100     ? take<uint8_t>()
                             : span <= 0x10000 ? take<uint16_t>()
                                               : take<uint32_t>();
        return low + static_cast<int64_t>(raw % span);
    }

    bool takeBool() { return take<uint8_t>() & 1; }

    // Mostly the values hosts get wrong, sometimes any bit pattern.
    float takeFloat() {
        static const float kEdges[] = {
            0.0f,
            -0.0f,
            1.0f,
            -1.0f,
            0.5f,
            2.0f,
            1e30f,
            -1e30f,
            FLT_MAX,
            -FLT_MAX,
            FLT_MIN,
            FLT_TRUE_MIN,
            -FLT_TRUE_MIN,
            1e-40f,
            std::numeric_limits<float>::quiet_NaN(),
            std::numeric_limits<float>::infinity(),
            -std::numeric_limits<float>::infinity(),
            0.999999f,
            1.0000001f,
            44100.0f,
            1e-30f,
        };
        const uint8_t choice = take<uint8_t>();
        if (choice < 128) {
            return kEdges[choice % (sizeof kEdges / sizeof kEdges[0])];
        }
        if (choice < 192) {
            return static_cast<float>(take<uint16_t>()) / 65535.0f;
        }
        const uint32_t bits = take<uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A sample as a host may send one: mostly audio, otherwise NaN, the
    // infinities, subnormals, values near FLT_MAX or any float bit pattern,
    // and for the double path also double subnormals and values up to
    // DBL_MAX (the engine takes inputs beyond the float range as silence).
    template <typename Sample> Sample takeSample() {
        const uint8_t choice = take<uint8_t>();
        if (choice < 160) {
            return static_cast<Sample>(take<int16_t>()) / Sample(32768);
        }
        if constexpr (sizeof(Sample) == sizeof(double)) {
            static const double kDoubleEdges[] = {
                std::numeric_limits<double>::denorm_min(),
                -1e-310,
                1e300,
                -1e300,
                1e-300,
                std::numeric_limits<double>::max(),
                -std::numeric_limits<double>::max(),
                1e306,
            };
            if (choice >= 240) {
                return kDoubleEdges[choice % (sizeof kDoubleEdges / sizeof kDoubleEdges[0])];
            }
        }
        return static_cast<Sample>(takeFloat());
    }

    std::vector<uint8_t> takeBytes(size_t count) {
        const size_t available = std::min(count, size - std::min(offset, size));
        std::vector<uint8_t> bytes(data + offset, data + offset + available);
        offset += available;
        return bytes;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
};

} // namespace quenvale::fuzz
