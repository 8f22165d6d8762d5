#pragma once

#include "response.h"
#include "response_stream.h"

#include <functional>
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

enum class PlotFormat { png, svg };

// The format a plot file's name asks for by its extension (".png" or
// ".svg", in any letter case); none for any other.
std::optional<PlotFormat> plotFormatOf(std::string_view path);

// Takes the picture's bytes as they are made; false, with errno set, when
// they could not be kept.
using PlotWriter = std::function<bool(std::span<const unsigned char> bytes)>;

// Draws the response: the envelope of each channel in dB over time, the
// energy decay curves with their T30 fits, and a spectrogram with its colour
// scale, under a header naming the settings and the measured T30, EDT and
// pre-delay. The response must have been analysed with its spectrogram. In
// an SVG the words are text, not outlines. The bytes go to `write`, which
// owns where they end up (the renderer: an unnamed file that gets its name
// only when complete). Returns the reason of a failure, in a few words.
std::optional<std::string> writeResponsePlot(PlotFormat format, const PlotWriter& write,
                                             const AnalyzedResponse& response,
                                             const ResponseDescription& description, PlotSize size);

// The same for a response held in memory.
std::optional<std::string> writeResponsePlot(PlotFormat format, const PlotWriter& write,
                                             std::span<const ChannelSignal> channels,
                                             double sampleRate,
                                             const ResponseDescription& description, PlotSize size);

// cairo and fontconfig keep the fonts a plot was drawn with in caches for
// the life of the process. This empties them, for a process about to end
// that draws no plot any more (on no thread), so that a leak checker sees
// every block returned.
void releasePlotFonts();

} // namespace quenvale::analysis
