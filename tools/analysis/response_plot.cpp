/*
 * Draws one analysed response as a page, a text header above three panels (envelope, energy decay,
 * spectrogram), and hands it to the caller's writer as PNG or SVG. drawAndWrite owns the cairo
 * surface. drawPlot builds the header's strings first, because layOut needs their line count to
 * size the panels, and then draws the panels over one common time span. All drawing shares one
 * cairo context, so colour, font, dash and clip carry over from call to call until changed or
 * restored. For SVG, drawText collects the words in a list, which is spliced in once cairo has
 * finished the surface and its bytes are complete.
 */
#include "response_plot.h"

#include "decay_analysis.h"
#include "spectrogram.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace quenvale::analysis {

namespace {

// In plot units with y growing downwards, so bottom() is the larger y and the lower end of a
// panel's vertical axis.
struct Rect {
    double x, y, width, height;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
};

// Components run from 0 to 1; pixelImage relies on that when it packs them into bytes.
struct Colour {
    double r, g, b;
};

// Left, right, and any further channel cycling through them.
constexpr std::array<Colour, 2> kChannelColours{{{0.12, 0.38, 0.75}, {0.90, 0.42, 0.08}}};
constexpr Colour kInk{0.1, 0.1, 0.1};
constexpr Colour kGrid{0.86, 0.86, 0.86};

constexpr double kEnvelopeRangeDb = 120.0;
// A fixed level, unlike the two ranges around it, which hang from a top that follows the signal:
// the decay curve is relative to its own total energy, so its axis can always start at 0 dB.
constexpr double kDecayFloorDb = -100.0;
constexpr double kSpectrogramRangeDb = 100.0;
constexpr double kColourScaleStepDb = 20.0;
// The T30 fit line is drawn down to this level to show the extrapolation.
constexpr double kFitLineEndDb = -65.0;
// Text is made smaller to fit its space, but never below this share of its size.
constexpr double kSmallestTextShare = 0.55;

// With two colours, a third channel (index 2) gets the first channel's colour again.
const Colour& channelColour(std::size_t index) {
    return kChannelColours[index % kChannelColours.size()];
}

// Where the plot is drawn: cairo for the lines and the picture; in an SVG
// the words are written as <text> elements beside what cairo draws, so that
// they stay text (cairo's SVG surface would draw them as glyph outlines).
struct Canvas {
    // Borrowed from drawAndWrite, which creates and destroys it.
    cairo_t* cr;
    std::vector<std::string>* svgText; // nullptr when cairo draws the text
};

void setColour(cairo_t* cr, const Colour& colour, double alpha = 1.0) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
}

// Linear and not clamped: a value outside the range lands outside the pixels, and callers rely on
// the clip or clamp the value themselves. `from` and `to` must differ. As y grows downwards,
// vertical axes pass the panel's bottom as pixelFrom: -60 in -120..0 over the pixels 300 to 100
// gives 300 + 0.5 * -200 = 200.
double mapRange(double value, double from, double to, double pixelFrom, double pixelTo) {
    return pixelFrom + (value - from) / (to - from) * (pixelTo - pixelFrom);
}

// An amplitude of 0 gives -inf, so callers test for a positive value first; 0.5 gives about -6.02.
double decibels(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

// `pattern` must hold exactly one conversion for a double.
std::string formatNumber(const char* pattern, double value) {
    // A level or a time rounded to zero from below is still zero, not "-0".
    if (value == 0.0) {
        // Negative zero compares equal to 0.0, so this assignment drops its sign. The envelope's
        // top produces one: a peak of 0.5 is -6.02 dB, and std::ceil(-0.602) is -0.0.
        value = 0.0;
    }
    // Longer results are cut off. The spectrogram's title, with its range printed as 100, is 63
    // characters and fills this buffer exactly with its terminator, so a longer title needs a
    // larger one.
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

enum class Align { Left, Centre, Right };

void selectFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Leaves the measured font selected in the context, which drawText depends on when it shows the
// text. The advance, unlike the inked width, counts spaces at the ends too.
double textWidth(cairo_t* cr, const std::string& text, double size, bool bold = false) {
    selectFont(cr, size, bold);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Works in one pass over the input, so the ampersands of the replacements are not escaped again.
// Bytes outside the four special characters pass unchanged, which keeps multi-byte UTF-8 whole.
std::string xmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Writes `text` in the current colour; `maxWidth` (when positive) makes it
// smaller until it fits.
void drawText(const Canvas& canvas, double x, double baseline, const std::string& text, double size,
              Align align = Align::Left, bool bold = false, double maxWidth = 0.0) {
    // The text's colour is the context's current source, so callers set it beforehand.
    cairo_t* cr = canvas.cr;
    double width = textWidth(cr, text, size, bold);
    if (maxWidth > 0.0 && width > maxWidth) {
        // A text 200 wide with 160 allowed shrinks to 0.8 of its size. One 400 wide would need 0.4
        // but stops at 0.55 and still takes about 220, so a very long text can run past maxWidth.
        size *= std::max(kSmallestTextShare, maxWidth / width);
        // Measuring again also selects the smaller font that cairo_show_text uses below, and gives
        // the width for the alignment and for textLength.
        width = textWidth(cr, text, size, bold);
    }
    if (canvas.svgText) {
        double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
        // Reads back what setColour set. The call fills these in only for a plain colour; with an
        // image as the source they would stay at black. The alpha is not passed on to the SVG.
        cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a);
        const char* anchor = align == Align::Left     ? "start"
                             : align == Align::Centre ? "middle"
                                                      : "end";
        // The length cairo measured keeps the text in its place whatever
        // sans-serif font the viewer has; its runs of spaces (which set the
        // header's columns apart) are kept as they are, not collapsed.
        char head[400];
        // Only the opening tag goes through the fixed buffer; the text itself is appended as a
        // string, so its length does not matter here.
        std::snprintf(head, sizeof head,
                      "<text x=\"%.2f\" y=\"%.2f\" font-family=\"sans-serif\" "
                      "font-size=\"%.2f\"%s text-anchor=\"%s\" textLength=\"%.2f\" "
                      "lengthAdjust=\"spacingAndGlyphs\" fill=\"rgb(%d,%d,%d)\" "
                      "xml:space=\"preserve\" style=\"white-space:pre\">",
                      x, baseline, size, bold ? " font-weight=\"bold\"" : "", anchor, width,
                      static_cast<int>(std::lround(r * 255.0)),
                      static_cast<int>(std::lround(g * 255.0)),
                      static_cast<int>(std::lround(b * 255.0)));
        canvas.svgText->push_back(head + xmlEscaped(text) + "</text>");
        return;
    }
    // cairo places text by its left end, so the other alignments move the start back by half or
    // all of the width.
    const double shift = align == Align::Left ? 0.0 : align == Align::Centre ? width / 2.0 : width;
    cairo_move_to(cr, x - shift, baseline);
    cairo_show_text(cr, text.c_str());
}

// A step of 1, 2 or 5 times a power of ten giving at most `ticks` steps.
double niceStep(double range, int ticks) {
    // For 3 s and 8 ticks, rough is 0.375 and power 0.1; 0.1 and 0.2 are too small, so the step is
    // 0.5 and gives 6 steps. `range` must be positive for the logarithm.
    const double rough = range / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    // Reached when rough is above five times the power: 0.7 gives a step of 1.
    return 10.0 * power;
}

// The header's items, packed into as few lines as the width allows.
std::vector<std::string> packedLines(cairo_t* cr, const std::vector<std::string>& items,
                                     const char* separator, double size, double width) {
    std::vector<std::string> lines;
    for (const std::string& item : items) {
        // The separator counts towards the width. Items keep their order, and an item too wide by
        // itself still gets its own line, which drawHeader then lets drawText shrink.
        if (!lines.empty() && textWidth(cr, lines.back() + separator + item, size) <= width) {
            lines.back() += separator + item;
        } else {
            lines.push_back(item);
        }
    }
    return lines;
}

// Both lists hold lines already packed to the header's width, the settings drawn above the
// measured values.
struct Header {
    std::vector<std::string> settings;
    std::vector<std::string> measured;
};

struct Layout {
    double font;
    Rect header;
    std::array<Rect, 3> panels; // envelope, decay, spectrogram
    // Kept so that drawHeader draws the same line breaks from which the header's height was
    // computed.
    Header lines;
};

constexpr double kHeaderLineSpacing = 1.3;

Layout layOut(cairo_t* cr, PlotSize size, const std::vector<std::string>& settings,
              const std::vector<std::string>& measured) {
    Layout layout;
    const double width = size.width;
    const double height = size.height;
    // Every distance below is a multiple of this size, so the whole page scales with it. A plot of
    // 1200 by 1120 gives min(20, 20) = 20; the limits keep small plots legible and large ones from
    // growing huge letters.
    layout.font = std::clamp(std::min(height / 56.0, width / 60.0), 8.0, 40.0);
    const double f = layout.font;
    const double headerWidth = width - 2.0 * f;
    layout.lines = {packedLines(cr, settings, "   ", f, headerWidth),
                    packedLines(cr, measured, "      ", f, headerWidth)};
    const auto headerLines =
        static_cast<double>(layout.lines.settings.size() + layout.lines.measured.size());
    // Must agree with the baselines in drawHeader: the last line stands at 1.6 + 1.3 * n font
    // sizes and the header ends at 2.3 + 1.3 * n, which leaves 0.7 below it for descenders.
    layout.header = {f, 0.0, headerWidth, 1.9 * f + kHeaderLineSpacing * f * headerLines + 0.4 * f};
    const double left = 4.0 * f;
    // Room on the right for the spectrogram's colour scale; every panel
    // keeps the same time axis.
    const double right = width - 4.2 * f;
    const double titleSpace = 1.6 * f;
    const double axisSpace = 1.7 * f;
    // The three panels share what the header, their titles and their time labels leave. At 1200 by
    // 1120 with three header lines: (1120 - 124 - 198 - 8) / 3, about 263.
    const double panelHeight =
        (height - layout.header.height - 3.0 * (titleSpace + axisSpace) - 0.4 * f) / 3.0;
    double y = layout.header.bottom();
    for (Rect& panel : layout.panels) {
        y += titleSpace;
        // A tall header on a small plot can use up all the height; at least 1 keeps the divisions
        // by the panel's height and the image sizes valid.
        panel = {left, y, right - left, std::max(1.0, panelHeight)};
        y += panelHeight + axisSpace;
    }
    return layout;
}

// The frame, the horizontal grid with its labels and the time axis of a panel.
void drawAxes(const Canvas& canvas, const Rect& panel, double font, double seconds,
              const std::vector<std::pair<double, std::string>>& yTicks, double yFrom, double yTo,
              const std::string& title, bool logarithmic = false) {
    cairo_t* cr = canvas.cr;
    cairo_set_line_width(cr, 1.0);
    // The bottom of the panel stands for yFrom and the top for yTo. On the logarithmic axis the
    // ticks and both ends must be positive.
    const auto yPixel = [&](double value) {
        return logarithmic ? mapRange(std::log(value), std::log(yFrom), std::log(yTo),
                                      panel.bottom(), panel.y)
                           : mapRange(value, yFrom, yTo, panel.bottom(), panel.y);
    };
    // Labels stand at least a line apart; the others keep their grid line.
    double lastLabel = std::numeric_limits<double>::infinity();
    for (const auto& [value, label] : yTicks) {
        const double y = yPixel(value);
        setColour(cr, kGrid);
        cairo_move_to(cr, panel.x, y);
        cairo_line_to(cr, panel.right(), y);
        cairo_stroke(cr);
        // The absolute distance makes this work for ticks listed upwards or downwards, and the
        // infinite start lets the first label through.
        if (std::fabs(lastLabel - y) >= 0.95 * font) {
            setColour(cr, kInk);
            drawText(canvas, panel.x - 0.4 * font, y + 0.35 * font, label, 0.85 * font,
                     Align::Right);
            lastLabel = y;
        }
    }
    // As many time labels as fit side by side.
    const int ticks = std::clamp(static_cast<int>(panel.width / (5.0 * font)), 2, 8);
    const double step = niceStep(seconds, ticks);
    // The tolerance keeps the last tick when the rounding errors of repeated addition carry t
    // slightly past the end.
    for (double t = 0.0; t <= seconds + 1e-9; t += step) {
        const double x = mapRange(t, 0.0, seconds, panel.x, panel.right());
        setColour(cr, kGrid);
        cairo_move_to(cr, x, panel.y);
        cairo_line_to(cr, x, panel.bottom());
        cairo_stroke(cr);
        setColour(cr, kInk);
        drawText(canvas, x, panel.bottom() + 1.1 * font, formatNumber("%g s", t), 0.85 * font,
                 Align::Centre);
    }
    setColour(cr, kInk);
    cairo_rectangle(cr, panel.x, panel.y, panel.width, panel.height);
    cairo_stroke(cr);
    // Drawn after the frame in the same ink, and shrunk to the panel's width so that it does not
    // run into the margin.
    drawText(canvas, panel.x, panel.y - 0.45 * font, title, font, Align::Left, true, panel.width);
}

// Said in the middle of a panel that has nothing to draw.
void drawEmptyNote(const Canvas& canvas, const Rect& panel, double font) {
    setColour(canvas.cr, kInk);
    drawText(canvas, panel.x + panel.width / 2.0, panel.y + panel.height / 2.0 + 0.35 * font,
             "no audio", font, Align::Centre);
}

std::vector<std::pair<double, std::string>> decibelTicks(double top, double bottom, double step) {
    std::vector<std::pair<double, std::string>> ticks;
    // Starts at the top so that drawAxes, which drops labels that come too close to the last one,
    // keeps the topmost. From 0 to -120 in steps of 20 gives 7 ticks.
    for (double level = top; level >= bottom - 1e-9; level -= step) {
        ticks.emplace_back(level, formatNumber("%g dB", level));
    }
    return ticks;
}

void clipTo(cairo_t* cr, const Rect& panel) {
    // The caller must balance this with cairo_restore, which lifts the clip and also brings back
    // the colour, line width and dash from before.
    cairo_save(cr);
    cairo_rectangle(cr, panel.x, panel.y, panel.width, panel.height);
    cairo_clip(cr);
}

// One maximum over all channels, so that they share an axis and can be compared; 0 when there is
// no channel or all are silent.
double loudestPeak(const AnalyzedResponse& response) {
    double peak = 0.0;
    for (const AnalyzedChannel& channel : response.channels) {
        for (const double x : channel.envelope.peaks) {
            peak = std::max(peak, x);
        }
    }
    return peak;
}

void drawLegend(const Canvas& canvas, const Rect& panel, double font,
                const AnalyzedResponse& response) {
    double x = panel.right() - 0.5 * font;
    // Names are right-aligned from the panel's right edge, so the last channel goes first and the
    // legend reads in channel order from left to right.
    for (std::size_t i = response.channels.size(); i-- > 0;) {
        const std::string& name = response.channels[i].name;
        setColour(canvas.cr, channelColour(i));
        drawText(canvas, x, panel.y + 1.3 * font, name, font, Align::Right, true);
        x -= textWidth(canvas.cr, name, font, true) + 1.2 * font;
    }
}

// The frames of the response that a pixel column of the panel covers.
std::pair<int64_t, int64_t> columnFrames(std::size_t column, std::size_t columns, int64_t frames) {
    const auto c = static_cast<int64_t>(column);
    const auto n = static_cast<int64_t>(columns);
    // Multiplying before dividing spreads the remainder: 10 frames over 4 columns start at 0, 2, 5
    // and 7, without gaps or overlap.
    const int64_t first = c * frames / n;
    // The end is exclusive. With fewer frames than columns a range could be empty, so it is
    // widened to one frame: of 3 frames over 10 columns, column 1 covers frame 0 alone. With at
    // least one frame the end never passes the response's length.
    return {first, std::max(first + 1, (c + 1) * frames / n)};
}

// The peak level of each channel within each pixel column.
void drawEnvelope(const Canvas& canvas, const Rect& panel, double font,
                  const AnalyzedResponse& response, double seconds) {
    cairo_t* cr = canvas.cr;
    const double peak = loudestPeak(response);
    // The top is the next multiple of 10 dB at or above the peak: -37 dB gives -30, and the axis
    // then runs down to -150. A silent response gets 0.
    const double top = peak > 0.0 ? std::ceil(decibels(peak) / 10.0) * 10.0 : 0.0;
    const double bottom = top - kEnvelopeRangeDb;
    drawAxes(canvas, panel, font, seconds, decibelTicks(top, bottom, 20.0), bottom, top,
             "Envelope: peak level, dB re full scale");
    if (response.frames == 0) {
        drawEmptyNote(canvas, panel, font);
        return;
    }
    clipTo(cr, panel);
    const auto columns = static_cast<std::size_t>(std::max(1.0, panel.width));
    cairo_set_line_width(cr, std::max(1.0, font / 12.0));
    for (std::size_t c = 0; c < response.channels.size(); ++c) {
        const PeakEnvelope& envelope = response.channels[c].envelope;
        for (std::size_t column = 0; column < columns; ++column) {
            const auto [first, last] = columnFrames(column, columns, response.frames);
            // The stored spans that touch the column: first is rounded down and last up. Frames
            // 250 to 430 with spans of 100 take the spans 2, 3 and 4. A column narrower than a
            // span repeats that span's peak.
            const auto from = static_cast<std::size_t>(first / envelope.spanFrames);
            const auto to = std::min(
                envelope.peaks.size(),
                static_cast<std::size_t>((last + envelope.spanFrames - 1) / envelope.spanFrames));
            double columnPeak = 0.0;
            for (std::size_t i = from; i < to; ++i) {
                columnPeak = std::max(columnPeak, envelope.peaks[i]);
            }
            // Silence would be -inf, which cannot be drawn, so low levels are held 1 dB under the
            // axis, where the clip hides the line.
            const double level =
                std::max(bottom - 1.0, columnPeak > 0.0 ? decibels(columnPeak) : bottom - 1.0);
            const double x = panel.x + static_cast<double>(column) + 0.5;
            const double y = mapRange(level, bottom, top, panel.bottom(), panel.y);
            // The first point must be a move, or this channel's line would have no start of its
            // own.
            column == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
        }
        setColour(cr, channelColour(c), 0.8);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
    drawLegend(canvas, panel, font, response);
}

void drawFitLine(cairo_t* cr, const Rect& panel, double font, double seconds, const DecayFit& fit,
                 const Colour& colour) {
    const auto x = [&](double t) { return mapRange(t, 0.0, seconds, panel.x, panel.right()); };
    const auto y = [&](double db) {
        return mapRange(db, kDecayFloorDb, 0.0, panel.bottom(), panel.y);
    };
    // Solves the line's equation for the time at which it reaches kFitLineEndDb, so the slope must
    // not be 0. With 1 dB at time 0 and -30 dB per second this is (-65 - 1) / -30 = 2.2 s. The
    // time may lie past the response's end; the caller's clip cuts the line there.
    const double endTime = (kFitLineEndDb - fit.interceptDb) / fit.slopeDbPerSecond;
    const double dash[] = {0.6 * font, 0.35 * font};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_set_line_width(cr, std::max(1.5, font / 8.0));
    // A darker shade of the channel's colour sets the fit apart from the curve it lies on.
    setColour(cr, {colour.r * 0.55, colour.g * 0.55, colour.b * 0.55});
    cairo_move_to(cr, x(fit.startSeconds), y(fit.levelAt(fit.startSeconds)));
    cairo_line_to(cr, x(endTime), y(kFitLineEndDb));
    cairo_stroke(cr);
    // Back to solid lines: the caller is still inside the same saved state, and the next channel's
    // curve would otherwise be dashed.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    // Dots at both ends of the fitted range (-5 and -35 dB on the curve).
    for (const double t : {fit.startSeconds, fit.endSeconds}) {
        cairo_arc(cr, x(t), y(fit.levelAt(t)), std::max(2.5, font / 4.0), 0.0,
                  2.0 * std::numbers::pi);
        // Filling also clears the path, so the second dot is not joined to the first by a line.
        cairo_fill(cr);
    }
}

void drawEnergyDecay(const Canvas& canvas, const Rect& panel, double font,
                     const AnalyzedResponse& response, double seconds) {
    cairo_t* cr = canvas.cr;
    drawAxes(canvas, panel, font, seconds, decibelTicks(0.0, kDecayFloorDb, 20.0), kDecayFloorDb,
             0.0, "Energy decay (backward integration), dB; dashed: T30 fit from -5 to -35 dB");
    if (response.frames == 0) {
        drawEmptyNote(canvas, panel, font);
        return;
    }
    clipTo(cr, panel);
    const auto columns = static_cast<std::size_t>(std::max(1.0, panel.width));
    for (std::size_t c = 0; c < response.channels.size(); ++c) {
        const EnergyDecay& decay = response.channels[c].decay;
        cairo_set_line_width(cr, std::max(1.0, font / 10.0));
        bool drawing = false;
        for (std::size_t column = 0; column < columns; ++column) {
            // Takes the curve at the column's first frame instead of averaging. With 480000
            // frames, 1000 columns and windows of 480 frames, column 10 starts at frame 4800 and
            // reads window 10.
            const auto i = static_cast<std::size_t>(
                columnFrames(column, columns, response.frames).first / decay.windowFrames);
            // Ends the line instead of skipping points, since the curve is NaN from the truncation
            // on. The index is checked first so that levelDb is not read there.
            if (i >= decay.truncation || !std::isfinite(decay.levelDb[i])) {
                break;
            }
            const double x = panel.x + static_cast<double>(column) + 0.5;
            // Held 1 dB below the axis so that a deep level leaves the panel just under its frame
            // and is clipped.
            const double y = mapRange(std::max(decay.levelDb[i], kDecayFloorDb - 1.0),
                                      kDecayFloorDb, 0.0, panel.bottom(), panel.y);
            drawing ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
            drawing = true;
        }
        setColour(cr, channelColour(c), 0.85);
        cairo_stroke(cr);
        // Drawn straight after its own curve and so on top of it; a channel without a T30 shows
        // its curve alone.
        if (const auto& fit = response.channels[c].analysis.broadband.t30Fit) {
            drawFitLine(cr, panel, font, seconds, *fit, channelColour(c));
        }
    }
    cairo_restore(cr);
    drawLegend(canvas, panel, font, response);
}

// Dark to light through purple, red and orange, so level reads as brightness.
Colour heatColour(double fraction) {
    static constexpr std::array<Colour, 5> stops{{{0.00, 0.00, 0.02},
                                                  {0.34, 0.06, 0.43},
                                                  {0.74, 0.22, 0.33},
                                                  {0.98, 0.56, 0.04},
                                                  {0.99, 1.00, 0.64}}};
    // Clamping sends every level below the range, even -inf, to the darkest stop. A fraction of
    // 0.6 gives position 2.4, which is 0.4 of the way from stop 2 to stop 3.
    const double position = std::clamp(fraction, 0.0, 1.0) * (stops.size() - 1);
    // Without the limit a fraction of exactly 1 would read past the last stop; it becomes index 3
    // with a blend of 1.
    const auto index = std::min(static_cast<std::size_t>(position), stops.size() - 2);
    const double blend = position - static_cast<double>(index);
    const Colour& a = stops[index];
    const Colour& b = stops[index + 1];
    return {a.r + (b.r - a.r) * blend, a.g + (b.g - a.g) * blend, a.b + (b.b - a.b) * blend};
}

std::vector<std::pair<double, std::string>> frequencyTicks(double nyquist) {
    std::vector<std::pair<double, std::string>> ticks;
    for (const double hz : {100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        // Ticks at or above Nyquist would leave the panel: at 16 kHz sampling the list ends at 5
        // kHz.
        if (hz < nyquist) {
            ticks.emplace_back(hz, hz < 1000.0 ? formatNumber("%g", hz)
                                               : formatNumber("%gk", hz / 1000.0));
        }
    }
    return ticks;
}

using Image = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A picture of `columns` by `rows` pixels, each coloured by `colourAt`.
template <typename ColourAt> Image pixelImage(int columns, int rows, ColourAt colourAt) {
    Image image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows),
                cairo_surface_destroy);
    // cairo asks for a flush before its pixels are touched directly, and for
    // cairo_surface_mark_dirty afterwards so that it takes notice of the changes.
    cairo_surface_flush(image.get());
    unsigned char* pixels = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    for (int row = 0; row < rows; ++row) {
        // The stride counts bytes and may include padding, so rows are stepped in bytes before the
        // cast to pixels.
        auto* line =
            reinterpret_cast<uint32_t*>(pixels + static_cast<std::ptrdiff_t>(row) * stride);
        for (int column = 0; column < columns; ++column) {
            const Colour colour = colourAt(column, row);
            // RGB24 keeps each pixel in a native-endian 32-bit word with the top byte unused, so
            // these shifts hold on either byte order. A component above 1 would spill into its
            // neighbour.
            line[column] = (static_cast<uint32_t>(colour.r * 255.0) << 16) |
                           (static_cast<uint32_t>(colour.g * 255.0) << 8) |
                           static_cast<uint32_t>(colour.b * 255.0);
        }
    }
    cairo_surface_mark_dirty(image.get());
    return image;
}

void paintImage(cairo_t* cr, cairo_surface_t* image, const Rect& where) {
    cairo_save(cr);
    // Translating before scaling keeps the offset in plot units. The scale takes up the fraction
    // lost when the panel's size was cut to whole pixels: a height of 263.3 holds 263 rows.
    cairo_translate(cr, where.x, where.y);
    cairo_scale(cr, where.width / cairo_image_surface_get_width(image),
                where.height / cairo_image_surface_get_height(image));
    cairo_set_source_surface(cr, image, 0.0, 0.0);
    // Nearest keeps each pixel's own colour instead of blending it with its neighbours.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The colour scale beside the spectrogram: the colours from its top level
// down its range, labelled in dB re a full-scale sine.
void drawColourScale(const Canvas& canvas, const Rect& panel, double font, double top) {
    const Rect bar{panel.right() + 0.6 * font, panel.y, 0.8 * font, panel.height};
    const int rows = std::max(1, static_cast<int>(bar.height));
    const Image image = pixelImage(1, rows, [&](int, int row) {
        // Row 0 is the top and the brightest; each row takes the colour at its middle.
        return heatColour(1.0 - (static_cast<double>(row) + 0.5) / rows);
    });
    paintImage(canvas.cr, image.get(), bar);
    setColour(canvas.cr, kInk);
    cairo_set_line_width(canvas.cr, 1.0);
    cairo_rectangle(canvas.cr, bar.x, bar.y, bar.width, bar.height);
    cairo_stroke(canvas.cr);
    // Labels stand on multiples of 20 dB at or below the top: a top of -27 gives -40 down to -120,
    // with the bar ending at -127.
    const double firstLabel = std::floor(top / kColourScaleStepDb) * kColourScaleStepDb;
    // y grows as the level falls, so a start at minus infinity lets the first label through.
    double lastLabel = -std::numeric_limits<double>::infinity();
    for (double level = firstLabel; level >= top - kSpectrogramRangeDb - 1e-9;
         level -= kColourScaleStepDb) {
        const double y = mapRange(level, top - kSpectrogramRangeDb, top, bar.bottom(), bar.y);
        if (y - lastLabel < 0.95 * font) {
            continue;
        }
        drawText(canvas, bar.right() + 0.3 * font, y + 0.3 * font, formatNumber("%g", level),
                 0.75 * font);
        lastLabel = y;
    }
    drawText(canvas, bar.x, bar.y - 0.45 * font, "dB", 0.75 * font);
}

void drawSpectrogram(const Canvas& canvas, const Rect& panel, double font,
                     const AnalyzedResponse& response, double seconds) {
    const double nyquist = response.sampleRate / 2.0;
    const std::string title = formatNumber(
        "Spectrogram, Hz; bright = loud, %g dB range, channels averaged", kSpectrogramRangeDb);
    const Spectrogram* spectrogram = response.spectrogram ? &*response.spectrogram : nullptr;
    const double top =
        spectrogram ? spectrogram->loudestDb() : -std::numeric_limits<double>::infinity();
    // Without a picture to draw, or when the loudest level is -inf, the panel still gets its axes,
    // and the colour scale, which needs a finite top, is left out.
    if (!spectrogram || spectrogram->columns() == 0 || !std::isfinite(top)) {
        drawAxes(canvas, panel, font, seconds, frequencyTicks(nyquist), kLowestSpectrogramHz,
                 nyquist, title, true);
        drawEmptyNote(canvas, panel, font);
        return;
    }
    const int columns = std::max(1, static_cast<int>(panel.width));
    const int rows = std::max(1, static_cast<int>(panel.height));
    const Image image = pixelImage(columns, rows, [&](int column, int row) {
        const int64_t frame = columnFrames(static_cast<std::size_t>(column),
                                           static_cast<std::size_t>(columns), response.frames)
                                  .first;
        // The last pixel columns can point past the last stored column, so they repeat it.
        const auto stored = std::min(spectrogram->columns() - 1,
                                     static_cast<std::size_t>(frame / spectrogram->columnFrames()));
        const double level = spectrogram->levelDb(stored, (static_cast<double>(row) + 0.5) / rows);
        // The loudest level maps to 1 and anything 100 dB or more below it to the darkest colour;
        // 30 dB below gives 0.7.
        return heatColour(1.0 - (top - level) / kSpectrogramRangeDb);
    });
    // Painted before the axes, unlike the other panels' curves: the picture is opaque and would
    // cover the grid and half of the frame.
    paintImage(canvas.cr, image.get(), panel);
    drawAxes(canvas, panel, font, seconds, frequencyTicks(nyquist), kLowestSpectrogramHz, nyquist,
             title, true);
    drawColourScale(canvas, panel, font, top);
}

std::string summaryOf(const AnalyzedChannel& channel) {
    const ChannelAnalysis& analysis = channel.analysis;
    // `scale` applies to the value before printing: a pre-delay of 0.0125 s times 1e3 prints as
    // 12.5 ms.
    const auto value = [](const std::optional<double>& v, const char* pattern, double scale = 1.0) {
        return v ? formatNumber(pattern, *v * scale) : std::string("n/a");
    };
    return channel.name + ": T30 " + value(analysis.broadband.t30, "%.2f s") + ", EDT " +
           value(analysis.broadband.edt, "%.2f s") + ", pre-delay " +
           value(analysis.preDelaySeconds, "%.1f ms", 1e3);
}

void drawHeader(const Canvas& canvas, const Layout& layout,
                const ResponseDescription& description) {
    const double font = layout.font;
    const Rect& header = layout.header;
    setColour(canvas.cr, kInk);
    drawText(canvas, header.x, header.y + 1.5 * font, description.title, 1.3 * font, Align::Left,
             true, header.width);
    // Each line advances before it is drawn, so the first stands at 2.9 font sizes, under the
    // title at 1.5.
    double baseline = header.y + 1.6 * font;
    for (const auto* lines : {&layout.lines.settings, &layout.lines.measured}) {
        for (const std::string& line : *lines) {
            baseline += kHeaderLineSpacing * font;
            drawText(canvas, header.x, baseline, line, font, Align::Left, false, header.width);
        }
    }
}

void drawPlot(const Canvas& canvas, const AnalyzedResponse& response,
              const ResponseDescription& description, PlotSize size) {
    cairo_t* cr = canvas.cr;
    // An image surface starts out fully transparent, so the page needs its own white background.
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    std::vector<std::string> settings;
    for (const Setting& setting : description.settings) {
        // Four significant digits: 0.123456 is printed as 0.1235.
        settings.push_back(setting.name + " " + formatNumber("%.4g", setting.value));
    }
    if (!description.details.empty()) {
        settings.push_back(description.details);
    }
    std::vector<std::string> measured;
    for (const AnalyzedChannel& channel : response.channels) {
        measured.push_back(summaryOf(channel));
    }
    const double f = std::clamp(std::min(size.height / 56.0, size.width / 60.0), 8.0, 40.0);
    selectFont(cr, f, false);
    const Layout layout = layOut(cr, size, settings, measured);
    // An empty response still gets a readable one-second axis.
    const double seconds =
        response.frames > 0 ? static_cast<double>(response.frames) / response.sampleRate : 1.0;
    drawHeader(canvas, layout, description);
    drawEnvelope(canvas, layout.panels[0], layout.font, response, seconds);
    drawEnergyDecay(canvas, layout.panels[1], layout.font, response, seconds);
    drawSpectrogram(canvas, layout.panels[2], layout.font, response, seconds);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size check keeps the iterator below from starting before the text.
    if (text.size() < suffix.size()) {
        return false;
    }
    // The suffix is given in lower case; the path may have any case.
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(),
                      [](char expected, char actual) {
                          // std::tolower is undefined for negative values, and a plain char from a
                          // non-ASCII path may be one.
                          return std::tolower(static_cast<unsigned char>(actual)) == expected;
                      });
}

std::optional<int> parseSide(std::string_view text) {
    int value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only a whole number filling the entire text passes: std::from_chars reports an empty text or
    // an overflow, and "800px" stops before its end.
    if (problem != std::errc() || end != text.data() + text.size() || value < kMinimumPlotSide ||
        value > kMaximumPlotSide) {
        return std::nullopt;
    }
    return value;
}

// cairo delivers the document in pieces, so each is appended; the string must outlive the surface.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// The SVG that cairo drew, with the words added as text before its end.
std::string withText(std::string svg, const std::vector<std::string>& texts) {
    std::string elements = "<g id=\"text\">\n";
    for (const std::string& text : texts) {
        elements += text + "\n";
    }
    elements += "</g>\n";
    // The last closing tag is the root's own. SVG paints in document order, so words placed just
    // before it lie on top of everything cairo drew.
    const std::size_t end = svg.rfind("</svg>");
    svg.insert(end == std::string::npos ? svg.size() : end, elements);
    return svg;
}

// The PNG encoder's bytes to the caller's writer, keeping its errno.
struct PngStream {
    // Only refers to the caller's writer, so it must not outlive the call to drawAndWrite.
    const PlotWriter& write;
    int error = 0;
};

cairo_status_t writePngBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* stream = static_cast<PngStream*>(closure);
    if (!stream->write(std::span<const unsigned char>(data, length))) {
        // Saved at once, because cairo's cleanup on the way out may change errno. The writer is
        // therefore expected to set it when it fails.
        stream->error = errno;
        return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
}

// The reason a write failed: the writer's errno, or cairo's own.
std::string failureOf(cairo_status_t status, int error) {
    // An error of 0 means that the writer reported nothing, for instance when the drawing itself
    // failed. The text is copied into the string, so a later std::strerror cannot overwrite it.
    return error != 0 ? std::strerror(error) : cairo_status_to_string(status);
}

// Draws into a surface of the format and hands its bytes to `write`; on
// failure answers the reason.
std::optional<std::string> drawAndWrite(PlotFormat format, const PlotWriter& write,
                                        const AnalyzedResponse& response,
                                        const ResponseDescription& description, PlotSize size) {
    const bool svg = format == PlotFormat::svg;
    std::string svgBytes;
    std::vector<std::string> svgText;
    // cairo answers a failure with an object in an error state, not with a null pointer. Calls on
    // it do nothing, so the checks of the status further down are enough.
    cairo_surface_t* surface =
        svg ? cairo_svg_surface_create_for_stream(appendToString, &svgBytes, size.width,
                                                  size.height)
            : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height);
    if (svg) {
        cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    }
    cairo_t* cr = cairo_create(surface);
    drawPlot({cr, svg ? &svgText : nullptr}, response, description, size);
    // Must be read before the context is destroyed, as drawing errors are kept in it.
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    PngStream png{write};
    if (status == CAIRO_STATUS_SUCCESS && !svg) {
        // The encoder passes its bytes on as it goes, so a failure can come after the writer has
        // already received part of the PNG.
        status = cairo_surface_write_to_png_stream(surface, writePngBytes, &png);
    }
    // For SVG this is where the document is completed: svgBytes may be used only after it.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) {
        // Finishing can bring up an error of its own; an earlier one is kept, since it names the
        // first cause.
        status = cairo_surface_status(surface);
    }
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        return failureOf(status, png.error);
    }
    if (svg) {
        const std::string bytes = withText(std::move(svgBytes), svgText);
        // The SVG goes out in a single call, and nothing runs between its failure and the reading
        // of errno.
        if (!write(std::span<const unsigned char>(
                reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))) {
            return std::strerror(errno);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<PlotSize> parsePlotSize(std::string_view text) {
    // "1200x800" splits into 1200 and 800. With a second "x" the rest is not a number and is
    // refused; an upper-case "X" is not recognised.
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

std::optional<PlotFormat> plotFormatOf(std::string_view path) {
    // Goes by the ending alone, in any case: "plot.PNG" is a PNG, and any ending but these two
    // gives no format.
    if (endsWith(path, ".png")) {
        return PlotFormat::png;
    }
    if (endsWith(path, ".svg")) {
        return PlotFormat::svg;
    }
    return std::nullopt;
}

std::optional<std::string> writeResponsePlot(PlotFormat format, const PlotWriter& write,
                                             const AnalyzedResponse& response,
                                             const ResponseDescription& description,
                                             PlotSize size) {
    return drawAndWrite(format, write, response, description, size);
}

std::optional<std::string> writeResponsePlot(PlotFormat format, const PlotWriter& write,
                                             std::span<const ChannelSignal> channels,
                                             double sampleRate,
                                             const ResponseDescription& description,
                                             PlotSize size) {
    // The analysis is a temporary that lives until drawAndWrite returns, which is as long as the
    // drawing refers to it.
    return drawAndWrite(format, write, analyzeSignals(channels, sampleRate, true), description,
                        size);
}

void releasePlotFonts() {
    // cairo's font faces hold fontconfig's patterns: cairo lets go first.
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace quenvale::analysis
