#pragma once

// Where the render ends after the input. By default the reverb is followed
// until it has died away: the output counts as silent once both channels
// stay below -90 dBFS, a level under the last bit of 16-bit audio and far
// above the plug-in's dither noise (about -160 dBFS). Some settings (the
// slowest Derez clocks) pause for several seconds between echoes, so only a
// long stretch of silence ends the render, and that stretch is cut off
// again: the file ends with the last sample above -90 dBFS.

#include "stereo_stream.h"

#include "product/tail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace quenvale::render {

inline constexpr double kSilenceThreshold = 3.1622776601683795e-05; // -90 dBFS
inline constexpr double kSilenceToEndSeconds = 12.0;
// The tail the plug-in reports to hosts.
inline constexpr double kLongestAutomaticTailSeconds = product::kTailSeconds;

struct TailRule {
    // Frames of silence fed after the input; none: until the output has died
    // away, at most `longestFrames`.
    std::optional<int64_t> fixedFrames;
    int64_t longestFrames = 0;
    int64_t silenceToEndFrames = 0;
};

// The rule for --tail SECONDS (or its absence) at a sample rate.
TailRule tailRuleFor(std::optional<double> tailSeconds, double sampleRate);

// Passes the tail on to the sink, holding back each run of silent frames
// until a louder one shows that the tail goes on; a run still held at the
// end is dropped.
template <typename Sample> class SilenceTrimmer {
public:
    explicit SilenceTrimmer(int64_t silenceToEndFrames) : silenceToEnd(silenceToEndFrames) {}

    void take(const Sample* left, const Sample* right, int32_t frames, StereoSink& sink) {
        int32_t lastAudible = frames - 1;
        while (lastAudible >= 0 && isSilent(left[lastAudible]) && isSilent(right[lastAudible])) {
            --lastAudible;
        }
        if (lastAudible >= 0) {
            flushHeld(sink);
            sink.write(left, right, lastAudible + 1);
        }
        heldLeft.insert(heldLeft.end(), left + lastAudible + 1, left + frames);
        heldRight.insert(heldRight.end(), right + lastAudible + 1, right + frames);
    }

    bool silentLongEnough() const { return static_cast<int64_t>(heldLeft.size()) >= silenceToEnd; }

private:
    static bool isSilent(Sample value) { return std::fabs(value) < kSilenceThreshold; }

    void flushHeld(StereoSink& sink) {
        // The held run is never longer than the silence that ends the render
        // plus one block, both far below the int32_t range.
        if (!heldLeft.empty()) {
            sink.write(heldLeft.data(), heldRight.data(), static_cast<int32_t>(heldLeft.size()));
            heldLeft.clear();
            heldRight.clear();
        }
    }

    int64_t silenceToEnd;
    std::vector<Sample> heldLeft;
    std::vector<Sample> heldRight;
};

} // namespace quenvale::render
