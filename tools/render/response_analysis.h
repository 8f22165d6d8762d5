#pragma once

// What --analyze, --json and --plot see of a render: a copy of the frames it
// wrote, as the plug-in produced them (before any conversion to the output
// file's sample format), and the report made of it.

#include "stereo_stream.h"
#include "tools/analysis/decay_watch.h"
#include "tools/analysis/response.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quenvale::render {

struct Options;

class ResponseCapture final : public StereoSink {
public:
    // Passes every frame on to `next` as well, when there is one. The decay
    // watch settles after `settleFrames`.
    ResponseCapture(StereoSink* next, double sampleRate, int64_t settleFrames)
        : next(next), watch(sampleRate, settleFrames) {}

    void write(const float* left, const float* right, int32_t frames) override;
    void write(const double* left, const double* right, int32_t frames) override;

    std::span<const double> left() const { return leftSamples; }
    std::span<const double> right() const { return rightSamples; }
    const analysis::DecayWatch& decay() const { return watch; }

    void keepFirst(int64_t frames);
    // Writes the kept frames into `sink` in the precision they were rendered
    // in, so a float render stays bit for bit what the plug-in gave.
    void replayInto(StereoSink& sink) const;

private:
    template <typename Sample> void keep(const Sample* left, const Sample* right, int32_t frames);

    StereoSink* next;
    std::vector<double> leftSamples;
    std::vector<double> rightSamples;
    bool singlePrecision = false;
    analysis::DecayWatch watch;
};

// Prints the analysis on stdout (a table, or JSON with --json) when asked
// for and writes the plot when asked for. Throws RenderError(outputFailed)
// when the plot cannot be written.
void reportResponse(const ResponseCapture& capture, double sampleRate,
                    const analysis::ResponseDescription& description, const Options& options);

} // namespace quenvale::render
