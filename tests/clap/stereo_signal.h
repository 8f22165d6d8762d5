#pragma once

// Test signals of the CLAP tests and their bit-for-bit comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace quenvale::test {

template <typename Sample> struct StereoSignal {
    std::vector<Sample> left, right;

    explicit StereoSignal(uint32_t frames) : left(frames), right(frames) {}

    // Stereo noise that decays over the first third, then silence, so that
    // the tail and the denormal guard are part of every render.
    static StereoSignal noise(uint32_t frames) {
        StereoSignal signal(frames);
        uint32_t state = 12345;
        const auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) / 8388608.0 - 1.0;
        };
        for (uint32_t frame = 0; frame < frames; ++frame) {
            const double envelope = frame < frames / 3 ? 1.0 - 3.0 * frame / frames : 0.0;
            signal.left[frame] = static_cast<Sample>(envelope * next());
            signal.right[frame] = static_cast<Sample>(envelope * next());
        }
        return signal;
    }

    Sample* const* channelsFrom(uint32_t start) {
        pointers[0] = left.data() + start;
        pointers[1] = right.data() + start;
        return pointers;
    }

private:
    Sample* pointers[2] = {};
};

template <typename Sample>
void expectIdentical(const StereoSignal<Sample>& actual, const StereoSignal<Sample>& expected) {
    ASSERT_EQ(actual.left.size(), expected.left.size());
    for (size_t frame = 0; frame < actual.left.size(); ++frame) {
        ASSERT_EQ(std::memcmp(&actual.left[frame], &expected.left[frame], sizeof(Sample)), 0)
            << "left channel differs first at frame " << frame;
        ASSERT_EQ(std::memcmp(&actual.right[frame], &expected.right[frame], sizeof(Sample)), 0)
            << "right channel differs first at frame " << frame;
    }
}

} // namespace quenvale::test
