#pragma once

// What --analyze, --json and --plot see of a render: the frames it wrote,
// as the plug-in produced them (before any conversion to the output file's
// sample format), analysed as they pass, so that nothing of the render is
// kept in memory; and the report made of it.

#include "stereo_stream.h"
#include "tools/analysis/decay_watch.h"
#include "tools/analysis/response.h"
#include "tools/analysis/response_stream.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quenvale::render {

struct Options;

// Follows the decay of what is rendered, to tell when an impulse response
// of open length has died away and how much of it to keep.
class DecayWatchSink final : public StereoSink {
public:
    DecayWatchSink(double sampleRate, int64_t settleFrames) : watch(sampleRate, settleFrames) {}

    void write(const float* left, const float* right, int32_t frames) override;
    void write(const double* left, const double* right, int32_t frames) override;

    const analysis::DecayWatch& decay() const { return watch; }

private:
    analysis::DecayWatch watch;
};

// Analyses every frame on its way to `next`, and, given the frame where the
// input ends, what follows it on its own as well.
class ResponseAnalysisSink final : public StereoSink {
public:
    ResponseAnalysisSink(StereoSink& next, double sampleRate, bool withSpectrogram,
                         std::optional<int64_t> inputEnd = std::nullopt);

    void write(const float* left, const float* right, int32_t frames) override;
    void write(const double* left, const double* right, int32_t frames) override;

    analysis::AnalyzedResponse finish();

private:
    void analyse(const double* left, const double* right, int32_t frames);

    StereoSink& next;
    analysis::ResponseStream stream;
    std::optional<analysis::ResponseStream> afterInput;
    int64_t untilInputEnd = 0; // frames still to come before the input ends
    std::vector<double> leftSamples;
    std::vector<double> rightSamples;
};

class PendingFile;

// Where the analysis goes: the report into a file of its own (a batch's)
// or else on stdout, the plot into its file when one is asked for.
struct ResponseTargets {
    PendingFile* report = nullptr;
    PendingFile* plot = nullptr;
};

// Writes the analysis (a table, or JSON with --json) when asked for and the
// plot when asked for. Throws RenderError(outputFailed) when a file cannot
// be written.
void reportResponse(const analysis::AnalyzedResponse& response,
                    const analysis::ResponseDescription& description, const Options& options,
                    const ResponseTargets& targets);

} // namespace quenvale::render
