#pragma once

#include "response.h"
#include "response_stream.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenvale::analysis {

struct PlotSize {
    int width = 1200;
    int height = 900;
};

inline constexpr int kMinimumPlotSide = 320;
inline constexpr int kMaximumPlotSide = 8192;

// "WIDTHxHEIGHT" in pixels, each side from kMinimumPlotSide to
// kMaximumPlotSide; absent for anything else.
std::optional<PlotSize> parsePlotSize(std::string_view text);

// True when the path ends in ".png" or ".svg" (in any letter case), the two
// formats the plot is written in.
bool isPlotPath(std::string_view path);

// Draws the response: the envelope of each channel in dB over time, the
// energy decay curves with their T30 fits, and a spectrogram with its colour
// scale, under a header naming the settings and the measured T30, EDT and
// pre-delay. The response must have been analysed with its spectrogram. The
// format follows the extension; in an SVG the words are text, not outlines.
// The picture is written beside the path first and moved onto it only when
// complete, so a failed write leaves whatever was there. On failure returns
// false with one line in `error`.
bool writeResponsePlot(const std::string& path, const AnalyzedResponse& response,
                       const ResponseDescription& description, PlotSize size, std::string& error);

// The same for a response held in memory.
bool writeResponsePlot(const std::string& path, std::span<const ChannelSignal> channels,
                       double sampleRate, const ResponseDescription& description, PlotSize size,
                       std::string& error);

} // namespace quenvale::analysis
