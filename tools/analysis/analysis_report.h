#pragma once

#include "response.h"
#include "response_stream.h"

#include <span>
#include <string>
#include <vector>

namespace quenvale::analysis {

std::vector<AnalyzedChannel> analyzeChannels(std::span<const ChannelSignal> channels,
                                             double sampleRate);

// A table per channel for people; "n/a" where a measure could not be made.
std::string formatAnalysisText(const std::vector<AnalyzedChannel>& channels);

// The same as one JSON object for scripts; null where a measure could not
// be made. Times in seconds, levels in dB re full scale.
std::string formatAnalysisJson(const ResponseDescription& description, double sampleRate,
                               const std::vector<AnalyzedChannel>& channels);

} // namespace quenvale::analysis
