#include "response_plot.h"

#include "decay_analysis.h"
#include "spectrogram.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <unistd.h>
#include <vector>

namespace quenvale::analysis {

namespace {

struct Rect {
    double x, y, width, height;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

struct Colour {
    double r, g, b;
};

// Left, right, and any further channel cycling through them.
constexpr std::array<Colour, 2> kChannelColours{{{0.12, 0.38, 0.75}, {0.90, 0.42, 0.08}}};
constexpr Colour kInk{0.1, 0.1, 0.1};
constexpr Colour kGrid{0.86, 0.86, 0.86};

constexpr double kEnvelopeRangeDb = 120.0;
constexpr double kDecayFloorDb = -100.0;
constexpr double kSpectrogramRangeDb = 100.0;
constexpr double kLowestFrequencyHz = 50.0;
// The T30 fit line is drawn down to this level to show the extrapolation.
constexpr double kFitLineEndDb = -65.0;

const Colour& channelColour(std::size_t index) {
    return kChannelColours[index % kChannelColours.size()];
}

void setColour(cairo_t* cr, const Colour& colour, double alpha = 1.0) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
}

double mapRange(double value, double from, double to, double pixelFrom, double pixelTo) {
    return pixelFrom + (value - from) / (to - from) * (pixelTo - pixelFrom);
}

double decibels(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

enum class Align { Left, Centre, Right };

void drawText(cairo_t* cr, double x, double baseline, const std::string& text, double size,
              Align align = Align::Left, bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    const double shift = align == Align::Left     ? 0.0
                         : align == Align::Centre ? extents.x_advance / 2.0
                                                  : extents.x_advance;
    cairo_move_to(cr, x - shift, baseline);
    cairo_show_text(cr, text.c_str());
}

std::string formatNumber(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A step of 1, 2 or 5 times a power of ten giving at most `ticks` steps.
double niceStep(double range, int ticks) {
    const double rough = range / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    return 10.0 * power;
}

struct Layout {
    double font;
    Rect header;
    std::array<Rect, 3> panels; // envelope, decay, spectrogram
};

Layout layOut(PlotSize size) {
    Layout layout;
    const double width = size.width;
    const double height = size.height;
    layout.font = std::clamp(height / 56.0, 8.0, 40.0);
    const double f = layout.font;
    layout.header = {f, 0.0, width - 2.0 * f, 4.6 * f};
    const double left = 4.0 * f;
    const double right = width - 1.5 * f;
    const double titleSpace = 1.6 * f;
    const double axisSpace = 1.7 * f;
    const double panelHeight =
        (height - layout.header.height - 3.0 * (titleSpace + axisSpace) - 0.4 * f) / 3.0;
    double y = layout.header.bottom();
    for (Rect& panel : layout.panels) {
        y += titleSpace;
        panel = {left, y, right - left, panelHeight};
        y += panelHeight + axisSpace;
    }
    return layout;
}

// The frame, the horizontal grid with its labels and the time axis of a panel.
void drawAxes(cairo_t* cr, const Rect& panel, double font, double seconds,
              const std::vector<std::pair<double, std::string>>& yTicks, double yFrom, double yTo,
              const std::string& title, bool logarithmic = false) {
    cairo_set_line_width(cr, 1.0);
    const auto yPixel = [&](double value) {
        return logarithmic ? mapRange(std::log(value), std::log(yFrom), std::log(yTo),
                                      panel.bottom(), panel.y)
                           : mapRange(value, yFrom, yTo, panel.bottom(), panel.y);
    };
    for (const auto& [value, label] : yTicks) {
        const double y = yPixel(value);
        setColour(cr, kGrid);
        cairo_move_to(cr, panel.x, y);
        cairo_line_to(cr, panel.right(), y);
        cairo_stroke(cr);
        setColour(cr, kInk);
        drawText(cr, panel.x - 0.4 * font, y + 0.35 * font, label, 0.85 * font, Align::Right);
    }
    const double step = niceStep(seconds, 8);
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        const double x = mapRange(t, 0.0, seconds, panel.x, panel.right());
        setColour(cr, kGrid);
        cairo_move_to(cr, x, panel.y);
        cairo_line_to(cr, x, panel.bottom());
        cairo_stroke(cr);
        setColour(cr, kInk);
        drawText(cr, x, panel.bottom() + 1.1 * font, formatNumber("%g s", t), 0.85 * font,
                 Align::Centre);
    }
    setColour(cr, kInk);
    cairo_rectangle(cr, panel.x, panel.y, panel.width, panel.height);
    cairo_stroke(cr);
    drawText(cr, panel.x, panel.y - 0.45 * font, title, font, Align::Left, true);
}

std::vector<std::pair<double, std::string>> decibelTicks(double top, double bottom, double step) {
    std::vector<std::pair<double, std::string>> ticks;
    for (double level = top; level >= bottom - 1e-9; level -= step) {
        ticks.emplace_back(level, formatNumber("%g dB", level));
    }
    return ticks;
}

void clipTo(cairo_t* cr, const Rect& panel) {
    cairo_save(cr);
    cairo_rectangle(cr, panel.x, panel.y, panel.width, panel.height);
    cairo_clip(cr);
}

double loudestPeak(std::span<const ChannelSignal> channels) {
    double peak = 0.0;
    for (const ChannelSignal& channel : channels) {
        for (const double x : channel.samples) {
            peak = std::max(peak, std::fabs(x));
        }
    }
    return peak;
}

void drawLegend(cairo_t* cr, const Rect& panel, double font,
                std::span<const ChannelSignal> channels) {
    double x = panel.right() - 0.5 * font;
    for (std::size_t i = channels.size(); i-- > 0;) {
        setColour(cr, channelColour(i));
        cairo_text_extents_t extents;
        cairo_set_font_size(cr, font);
        cairo_text_extents(cr, channels[i].name.c_str(), &extents);
        drawText(cr, x, panel.y + 1.3 * font, channels[i].name, font, Align::Right, true);
        x -= extents.x_advance + 1.2 * font;
    }
}

// The peak level of each channel within each pixel column.
void drawEnvelope(cairo_t* cr, const Rect& panel, double font,
                  std::span<const ChannelSignal> channels, double seconds) {
    const double top = std::ceil(decibels(std::max(loudestPeak(channels), 1e-300)) / 10.0) * 10.0;
    const double bottom = top - kEnvelopeRangeDb;
    drawAxes(cr, panel, font, seconds, decibelTicks(top, bottom, 20.0), bottom, top,
             "Envelope: peak level, dB re full scale");
    clipTo(cr, panel);
    const auto columns = static_cast<std::size_t>(panel.width);
    cairo_set_line_width(cr, std::max(1.0, font / 12.0));
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const std::span<const double> samples = channels[c].samples;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t first = column * samples.size() / columns;
            const std::size_t last = std::max(first + 1, (column + 1) * samples.size() / columns);
            double peak = 0.0;
            for (std::size_t i = first; i < std::min(last, samples.size()); ++i) {
                peak = std::max(peak, std::fabs(samples[i]));
            }
            const double level = std::max(bottom - 1.0, peak > 0.0 ? decibels(peak) : bottom - 1.0);
            const double x = panel.x + static_cast<double>(column) + 0.5;
            const double y = mapRange(level, bottom, top, panel.bottom(), panel.y);
            column == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
        }
        setColour(cr, channelColour(c), 0.8);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    drawLegend(cr, panel, font, channels);
}

void drawFitLine(cairo_t* cr, const Rect& panel, double font, double seconds, const DecayFit& fit,
                 const Colour& colour) {
    const auto x = [&](double t) { return mapRange(t, 0.0, seconds, panel.x, panel.right()); };
    const auto y = [&](double db) {
        return mapRange(db, kDecayFloorDb, 0.0, panel.bottom(), panel.y);
    };
    const double endTime = (kFitLineEndDb - fit.interceptDb) / fit.slopeDbPerSecond;
    const double dash[] = {0.6 * font, 0.35 * font};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_set_line_width(cr, std::max(1.5, font / 8.0));
    setColour(cr, {colour.r * 0.55, colour.g * 0.55, colour.b * 0.55});
    cairo_move_to(cr, x(fit.startSeconds), y(fit.levelAt(fit.startSeconds)));
    cairo_line_to(cr, x(endTime), y(kFitLineEndDb));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    // Dots at both ends of the fitted range (-5 and -35 dB on the curve).
    for (const double t : {fit.startSeconds, fit.endSeconds}) {
        cairo_arc(cr, x(t), y(fit.levelAt(t)), std::max(2.5, font / 4.0), 0.0,
                  2.0 * std::numbers::pi);
        cairo_fill(cr);
    }
}

void drawEnergyDecay(cairo_t* cr, const Rect& panel, double font,
                     std::span<const ChannelSignal> channels, double sampleRate, double seconds) {
    drawAxes(cr, panel, font, seconds, decibelTicks(0.0, kDecayFloorDb, 20.0), kDecayFloorDb, 0.0,
             "Energy decay (backward integration), dB; dashed: T30 fit from -5 to -35 dB");
    clipTo(cr, panel);
    const auto columns = static_cast<std::size_t>(panel.width);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const std::span<const double> samples = channels[c].samples;
        const std::size_t onset = findOnset(samples).value_or(0);
        const EnergyDecay decay = computeEnergyDecay(samples, sampleRate, onset);
        cairo_set_line_width(cr, std::max(1.0, font / 10.0));
        bool drawing = false;
        for (std::size_t column = 0; column < columns; ++column) {
            const std::size_t i = column * samples.size() / columns;
            if (i >= decay.truncation || !std::isfinite(decay.levelDb[i])) {
                break;
            }
            const double x = panel.x + static_cast<double>(column) + 0.5;
            const double y = mapRange(std::max(decay.levelDb[i], kDecayFloorDb - 1.0),
                                      kDecayFloorDb, 0.0, panel.bottom(), panel.y);
            drawing ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
            drawing = true;
        }
        setColour(cr, channelColour(c), 0.85);
        cairo_stroke(cr);
        const DecayMeasures measures = measureDecay(samples, sampleRate, onset);
        if (measures.t30Fit) {
            drawFitLine(cr, panel, font, seconds, *measures.t30Fit, channelColour(c));
        }
    }
    cairo_restore(cr);
    drawLegend(cr, panel, font, channels);
}

// Dark to light through purple, red and orange, so level reads as brightness.
Colour heatColour(double fraction) {
    static constexpr std::array<Colour, 5> stops{{{0.00, 0.00, 0.02},
                                                  {0.34, 0.06, 0.43},
                                                  {0.74, 0.22, 0.33},
                                                  {0.98, 0.56, 0.04},
                                                  {0.99, 1.00, 0.64}}};
    const double position = std::clamp(fraction, 0.0, 1.0) * (stops.size() - 1);
    const auto index = std::min(static_cast<std::size_t>(position), stops.size() - 2);
    const double blend = position - static_cast<double>(index);
    const Colour& a = stops[index];
    const Colour& b = stops[index + 1];
    return {a.r + (b.r - a.r) * blend, a.g + (b.g - a.g) * blend, a.b + (b.b - a.b) * blend};
}

std::vector<std::pair<double, std::string>> frequencyTicks(double nyquist) {
    std::vector<std::pair<double, std::string>> ticks;
    for (const double hz : {100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        if (hz < nyquist) {
            ticks.emplace_back(hz, hz < 1000.0 ? formatNumber("%g", hz)
                                               : formatNumber("%gk", hz / 1000.0));
        }
    }
    return ticks;
}

void drawSpectrogram(cairo_t* cr, const Rect& panel, double font,
                     std::span<const ChannelSignal> channels, double sampleRate, double seconds) {
    const int columns = std::max(1, static_cast<int>(panel.width));
    const int rows = std::max(1, static_cast<int>(panel.height));
    const double nyquist = sampleRate / 2.0;
    const Spectrogram spectrogram(channels, sampleRate, static_cast<std::size_t>(columns));
    const double top = spectrogram.loudestDb();
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows), cairo_surface_destroy);
    cairo_surface_flush(image.get());
    unsigned char* pixels = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    for (int row = 0; row < rows; ++row) {
        const double fraction = (static_cast<double>(row) + 0.5) / rows;
        const double hz = nyquist * std::pow(kLowestFrequencyHz / nyquist, fraction);
        auto* line =
            reinterpret_cast<uint32_t*>(pixels + static_cast<std::ptrdiff_t>(row) * stride);
        for (int column = 0; column < columns; ++column) {
            const double level = spectrogram.levelDb(static_cast<std::size_t>(column), hz);
            const Colour colour = heatColour(1.0 - (top - level) / kSpectrogramRangeDb);
            line[column] = (static_cast<uint32_t>(colour.r * 255.0) << 16) |
                           (static_cast<uint32_t>(colour.g * 255.0) << 8) |
                           static_cast<uint32_t>(colour.b * 255.0);
        }
    }
    cairo_surface_mark_dirty(image.get());
    cairo_save(cr);
    cairo_translate(cr, panel.x, panel.y);
    cairo_scale(cr, panel.width / columns, panel.height / rows);
    cairo_set_source_surface(cr, image.get(), 0.0, 0.0);
    cairo_paint(cr);
    cairo_restore(cr);
    drawAxes(cr, panel, font, seconds, frequencyTicks(nyquist), kLowestFrequencyHz, nyquist,
             formatNumber("Spectrogram, Hz; bright = loud, %g dB range, channels averaged",
                          kSpectrogramRangeDb),
             true);
}

std::string summaryOf(const ChannelSignal& channel, double sampleRate) {
    const std::optional<std::size_t> onset = findOnset(channel.samples);
    const DecayMeasures measures = measureDecay(channel.samples, sampleRate, onset.value_or(0));
    const auto value = [](const std::optional<double>& v, const char* pattern, double scale = 1.0) {
        return v ? formatNumber(pattern, *v * scale) : std::string("n/a");
    };
    const std::optional<double> preDelay =
        onset ? std::optional(static_cast<double>(*onset) / sampleRate) : std::nullopt;
    return channel.name + ": T30 " + value(measures.t30, "%.2f s") + ", EDT " +
           value(measures.edt, "%.2f s") + ", pre-delay " + value(preDelay, "%.1f ms", 1e3);
}

void drawHeader(cairo_t* cr, const Rect& header, double font,
                std::span<const ChannelSignal> channels, double sampleRate,
                const ResponseDescription& description) {
    setColour(cr, kInk);
    drawText(cr, header.x, header.y + 1.5 * font, description.title, 1.3 * font, Align::Left, true);
    std::string settings;
    for (const Setting& setting : description.settings) {
        settings += (settings.empty() ? "" : "   ") + setting.name + " " +
                    formatNumber("%.4g", setting.value);
    }
    if (!description.details.empty()) {
        settings += (settings.empty() ? "" : "   |   ") + description.details;
    }
    drawText(cr, header.x, header.y + 2.9 * font, settings, font);
    std::string measured;
    for (const ChannelSignal& channel : channels) {
        measured += (measured.empty() ? "" : "      ") + summaryOf(channel, sampleRate);
    }
    drawText(cr, header.x, header.y + 4.2 * font, measured, font);
}

void drawPlot(cairo_t* cr, std::span<const ChannelSignal> channels, double sampleRate,
              const ResponseDescription& description, PlotSize size) {
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    const Layout layout = layOut(size);
    const std::size_t frames = channels.empty() ? 0 : channels.front().samples.size();
    const double seconds = std::max(static_cast<double>(frames) / sampleRate, 1.0 / sampleRate);
    drawHeader(cr, layout.header, layout.font, channels, sampleRate, description);
    drawEnvelope(cr, layout.panels[0], layout.font, channels, seconds);
    drawEnergyDecay(cr, layout.panels[1], layout.font, channels, sampleRate, seconds);
    drawSpectrogram(cr, layout.panels[2], layout.font, channels, sampleRate, seconds);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    // The suffix is given in lower case; the path may have any case.
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char expected, char actual) {
                          return std::tolower(static_cast<unsigned char>(actual)) == expected;
                      });
}

std::optional<int> parseSide(std::string_view text) {
    int value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size() || value < kMinimumPlotSide ||
        value > kMaximumPlotSide) {
        return std::nullopt;
    }
    return value;
}

// Draws into a surface of the path's format written at `target`.
cairo_status_t renderFile(const std::string& target, bool svg,
                          std::span<const ChannelSignal> channels, double sampleRate,
                          const ResponseDescription& description, PlotSize size) {
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create(target.c_str(), size.width, size.height)
            : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    if (svg) {
        cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    }
    cairo_t* cr = cairo_create(surface);
    drawPlot(cr, channels, sampleRate, description, size);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && !svg) {
        status = cairo_surface_write_to_png(surface, target.c_str());
    }
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) {
        status = cairo_surface_status(surface);
    }
    cairo_surface_destroy(surface);
    return status;
}

} // namespace

std::optional<PlotSize> parsePlotSize(std::string_view text) {
    const std::size_t cross = text.find('x');
    if (cross == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<int> width = parseSide(text.substr(0, cross));
    const std::optional<int> height = parseSide(text.substr(cross + 1));
    if (!width || !height) {
        return std::nullopt;
    }
    return PlotSize{*width, *height};
}

bool isPlotPath(std::string_view path) {
    return endsWith(path, ".png") || endsWith(path, ".svg");
}

bool writeResponsePlot(const std::string& path, std::span<const ChannelSignal> channels,
                       double sampleRate, const ResponseDescription& description, PlotSize size,
                       std::string& error) {
    if (!isPlotPath(path)) {
        error = "plot file must end in .png or .svg: " + path;
        return false;
    }
    const std::string partial = path + ".partial-" + std::to_string(::getpid());
    const cairo_status_t status =
        renderFile(partial, endsWith(path, ".svg"), channels, sampleRate, description, size);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::remove(partial.c_str());
        error = "cannot write plot " + path + ": " + cairo_status_to_string(status);
        return false;
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        error = "cannot write plot " + path;
        return false;
    }
    return true;
}

} // namespace quenvale::analysis
