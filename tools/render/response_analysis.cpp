/*
 * Passes rendered blocks to analysers as they arrive and writes out the result afterwards. One
 * sink only watches the decay; the other forwards each block to the next sink and then feeds the
 * same samples, as doubles, to a stream covering the whole render and, if an input end was given,
 * to a second one for what follows it. finish() merges the two into one response, which
 * reportResponse turns into a report, a plot, both or neither.
 */
#include "response_analysis.h"

#include "exit_status.h"
#include "options.h"
#include "output_file.h"
#include "tools/analysis/analysis_report.h"
#include "tools/analysis/response_plot.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

namespace quenvale::render {

namespace {

template <typename Sample>
void watchFrames(analysis::DecayWatch& watch, const Sample* left, const Sample* right,
                 int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        watch.take(left[i], right[i]);
    }
}

} // namespace

void DecayWatchSink::write(const float* left, const float* right, int32_t frames) {
    watchFrames(watch, left, right, frames);
}

void DecayWatchSink::write(const double* left, const double* right, int32_t frames) {
    watchFrames(watch, left, right, frames);
}

ResponseAnalysisSink::ResponseAnalysisSink(StereoSink& next, double sampleRate,
                                           bool withSpectrogram, std::optional<int64_t> inputEnd)
    : next(next), stream({"left", "right"}, sampleRate, withSpectrogram),
      untilInputEnd(inputEnd.value_or(0)) {
    // Without an input end the second stream stays empty, which is how analyse() and finish() tell
    // that there is nothing to split. An end of 0 still creates it, and it then receives every
    // frame.
    if (inputEnd) {
        afterInput.emplace(std::vector<std::string>{"left", "right"}, sampleRate, false);
    }
}

void ResponseAnalysisSink::write(const float* left, const float* right, int32_t frames) {
    next.write(left, right, frames);
    // The analysis works in doubles; a float widens exactly.
    leftSamples.assign(left, left + frames);
    rightSamples.assign(right, right + frames);
    analyse(leftSamples.data(), rightSamples.data(), frames);
}

void ResponseAnalysisSink::write(const double* left, const double* right, int32_t frames) {
    next.write(left, right, frames);
    analyse(left, right, frames);
}

void ResponseAnalysisSink::analyse(const double* left, const double* right, int32_t frames) {
    const std::array<const double*, 2> channels = {left, right};
    stream.take(channels, static_cast<std::size_t>(frames));
    if (!afterInput) {
        return;
    }
    // Splits the block at the input's end. With an end at 1000 and blocks of 512, the first block
    // skips 512 and leaves 488; the second skips 488 and passes on its last 24 frames; later ones
    // skip 0 and pass whole. The minimum is taken in 64 bits and is at most `frames`, so the
    // narrowing loses nothing.
    const auto skipped = static_cast<int32_t>(std::min<int64_t>(untilInputEnd, frames));
    untilInputEnd -= skipped;
    if (skipped < frames) {
        const std::array<const double*, 2> rest = {left + skipped, right + skipped};
        afterInput->take(rest, static_cast<std::size_t>(frames - skipped));
    }
}

analysis::AnalyzedResponse ResponseAnalysisSink::finish() {
    analysis::AnalyzedResponse response = stream.finish();
    if (afterInput) {
        const analysis::AnalyzedResponse release = afterInput->finish();
        // Both streams were built with left and right in that order, so one index names the same
        // channel in each.
        for (std::size_t c = 0; c < response.channels.size(); ++c) {
            response.channels[c].analysis.afterInput = release.channels[c].analysis.broadband;
        }
    }
    return response;
}

void reportResponse(const analysis::AnalyzedResponse& response,
                    const analysis::ResponseDescription& description, const Options& options,
                    const ResponseTargets& targets) {
    // The json option only picks the form of the report; without analyze no report is made.
    if (options.analyze) {
        const std::string report =
            options.json
                ? analysis::formatAnalysisJson(description, response.sampleRate, response.channels)
                : analysis::formatAnalysisText(response.channels);
        if (targets.report) {
            writeWholeFile(
                *targets.report,
                std::span(reinterpret_cast<const uint8_t*>(report.data()), report.size()));
        } else {
            std::fputs(report.c_str(), stdout);
            std::fflush(stdout);
        }
    }
    if (targets.plot) {
        PendingFile& plot = *targets.plot;
        // The format is dereferenced untested, so options.plotPath must be one that plotFormatOf
        // recognises whenever a plot target is given.
        const auto failure = analysis::writeResponsePlot(
            *analysis::plotFormatOf(options.plotPath),
            [&plot](std::span<const unsigned char> bytes) {
                return writeAll(plot.descriptor(), bytes.data(), bytes.size());
            },
            response, description, options.plotSize);
        if (failure) {
            throw RenderError(ExitStatus::outputFailed,
                              "cannot write plot " + plot.name() + ": " + *failure);
        }
    }
}

} // namespace quenvale::render
