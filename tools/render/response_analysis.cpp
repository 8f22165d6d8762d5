#include "response_analysis.h"

#include "exit_status.h"
#include "options.h"
#include "tools/analysis/analysis_report.h"
#include "tools/analysis/response_plot.h"

#include <algorithm>
#include <cstdio>

namespace quenvale::render {

namespace {

constexpr int32_t kReplayBlock = 65536;

} // namespace

template <typename Sample>
void ResponseCapture::keep(const Sample* left, const Sample* right, int32_t frames) {
    singlePrecision = std::is_same_v<Sample, float>;
    for (int32_t i = 0; i < frames; ++i) {
        leftSamples.push_back(left[i]);
        rightSamples.push_back(right[i]);
        watch.take(left[i], right[i]);
    }
    if (next) {
        next->write(left, right, frames);
    }
}

void ResponseCapture::write(const float* left, const float* right, int32_t frames) {
    keep(left, right, frames);
}

void ResponseCapture::write(const double* left, const double* right, int32_t frames) {
    keep(left, right, frames);
}

void ResponseCapture::keepFirst(int64_t frames) {
    const auto kept =
        std::min(leftSamples.size(), static_cast<size_t>(std::max<int64_t>(0, frames)));
    leftSamples.resize(kept);
    rightSamples.resize(kept);
}

void ResponseCapture::replayInto(StereoSink& sink) const {
    std::vector<float> leftFloats;
    std::vector<float> rightFloats;
    for (size_t start = 0; start < leftSamples.size(); start += kReplayBlock) {
        const auto frames =
            static_cast<int32_t>(std::min<size_t>(kReplayBlock, leftSamples.size() - start));
        const double* left = leftSamples.data() + start;
        const double* right = rightSamples.data() + start;
        if (singlePrecision) {
            // The values were floats to begin with: the conversion is exact.
            leftFloats.assign(left, left + frames);
            rightFloats.assign(right, right + frames);
            sink.write(leftFloats.data(), rightFloats.data(), frames);
        } else {
            sink.write(left, right, frames);
        }
    }
}

void reportResponse(const ResponseCapture& capture, double sampleRate,
                    const analysis::ResponseDescription& description, const Options& options) {
    const analysis::ChannelSignal channels[] = {{"left", capture.left()},
                                                {"right", capture.right()}};
    if (options.analyze) {
        const auto analyzed = analysis::analyzeChannels(channels, sampleRate);
        const std::string report =
            options.json ? analysis::formatAnalysisJson(description, sampleRate, analyzed)
                         : analysis::formatAnalysisText(analyzed);
        std::fputs(report.c_str(), stdout);
        std::fflush(stdout);
    }
    if (!options.plotPath.empty()) {
        std::string error;
        if (!analysis::writeResponsePlot(options.plotPath, channels, sampleRate, description,
                                         options.plotSize, error)) {
            throw RenderError(ExitStatus::outputFailed, error);
        }
    }
}

} // namespace quenvale::render
