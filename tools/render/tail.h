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

// Bytes kept aside in an unnamed scratch file: written in turn, read back
// from the start, then dropped. Throws RenderError(outputFailed) when the
// file cannot be made, written or read.
class ScratchStore {
public:
    ScratchStore() = default;
    ~ScratchStore();
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    void append(const void* bytes, size_t count);
    // Reads `count` bytes from `offset` on.
    void read(int64_t offset, void* bytes, size_t count) const;
    void clear();

private:
    int fd = -1;
    int64_t size = 0;
};

// Passes the tail on to the sink, holding back each run of silent frames
// until a louder one shows that the tail goes on; a run still held at the
// end is dropped. A run can last 12 s (768 kHz, 64-bit: 147 MB), so beyond
// kHeldInMemory frames it waits in a scratch file, in pieces.
template <typename Sample> class SilenceTrimmer {
public:
    static constexpr size_t kHeldInMemory = 65536;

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
        if (heldLeft.size() >= kHeldInMemory) {
            setAside();
        }
    }

    bool silentLongEnough() const {
        return setAsideFrames + static_cast<int64_t>(heldLeft.size()) >= silenceToEnd;
    }

private:
    static bool isSilent(Sample value) { return std::fabs(value) < kSilenceThreshold; }

    // The held frames into the scratch file as one piece: the left channel,
    // then the right.
    void setAside() {
        const size_t bytes = heldLeft.size() * sizeof(Sample);
        store.append(heldLeft.data(), bytes);
        store.append(heldRight.data(), bytes);
        pieces.push_back(heldLeft.size());
        setAsideFrames += static_cast<int64_t>(heldLeft.size());
        heldLeft.clear();
        heldRight.clear();
    }

    void flushHeld(StereoSink& sink) {
        // Each piece, and what is still in memory, holds less than
        // kHeldInMemory frames plus one block, far below the int32_t range.
        int64_t offset = 0;
        std::vector<Sample> left;
        std::vector<Sample> right;
        for (const size_t frames : pieces) {
            left.resize(frames);
            right.resize(frames);
            const size_t bytes = frames * sizeof(Sample);
            store.read(offset, left.data(), bytes);
            store.read(offset + static_cast<int64_t>(bytes), right.data(), bytes);
            offset += static_cast<int64_t>(2 * bytes);
            sink.write(left.data(), right.data(), static_cast<int32_t>(frames));
        }
        if (!pieces.empty()) {
            store.clear();
            pieces.clear();
            setAsideFrames = 0;
        }
        if (!heldLeft.empty()) {
            sink.write(heldLeft.data(), heldRight.data(), static_cast<int32_t>(heldLeft.size()));
            heldLeft.clear();
            heldRight.clear();
        }
    }

    int64_t silenceToEnd;
    std::vector<Sample> heldLeft;
    std::vector<Sample> heldRight;
    ScratchStore store;
    std::vector<size_t> pieces; // frames in each piece set aside, in order
    int64_t setAsideFrames = 0;
};

} // namespace quenvale::render
