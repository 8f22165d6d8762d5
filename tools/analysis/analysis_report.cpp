/*
 * Turns the results of a response analysis into a plain-text table or a JSON document. Both
 * formatters walk the channels and build one string from small helpers, which hold the rules for
 * missing values, signs and levels. A value that is absent or not finite prints as "n/a" in the
 * text and null in the JSON. The JSON also carries the noise floor and the end of the decay curve,
 * which the table leaves out.
 */
#include "analysis_report.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace quenvale::analysis {

namespace {

// snprintf cuts the result to 63 characters and a terminator, so a huge value in a fixed-point
// pattern loses its last digits instead of overrunning the buffer.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

std::string textValue(const std::optional<double>& value, const char* pattern) {
    return value && std::isfinite(*value) ? format(pattern, *value) : "n/a";
}

// JSON has no literal for infinity or NaN, so these become null like a missing value.
std::string jsonValue(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? format("%.6g", *value) : "null";
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Bytes of 0x80 and up are negative where char is signed; the cast to unsigned char in the
        // range test below keeps UTF-8 text from being taken for control characters.
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            quoted += format("\\u%04x", static_cast<double>(static_cast<unsigned char>(c)));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Zero has no level, since its logarithm is minus infinity, so it gives no value. The sign is
// dropped: 0.1 and -0.1 both give -20 dB.
std::optional<double> amplitudeDb(double value) {
    if (value == 0.0) {
        return std::nullopt;
    }
    return 20.0 * std::log10(std::fabs(value));
}

// The mean as a value with its sign and as a level.
std::string dcOffsetText(double mean) {
    if (mean == 0.0) {
        return "0";
    }
    // The zero case has already returned, so the level is present and can be dereferenced. A mean
    // of -0.001 prints as "-0.001 (-60.0 dB FS)".
    return format("%+.3g", mean) + " (" + format("%.1f", *amplitudeDb(mean)) + " dB FS)";
}

// A band that the sample rate cannot hold prints as a row of "n/a".
std::string textRow(const char* label, const DecayMeasures& measures) {
    // The column widths match the header line in formatAnalysisText; change the two together. A
    // label longer than 10 characters pushes its row to the right.
    char row[160];
    std::snprintf(row, sizeof row, "  %-10s %8s %8s %8s %12s\n", label,
                  textValue(measures.edt, "%.3f").c_str(), textValue(measures.t20, "%.3f").c_str(),
                  textValue(measures.t30, "%.3f").c_str(),
                  textValue(measures.tailLevelDb, "%.1f").c_str());
    return row;
}

std::string jsonMeasures(const DecayMeasures& measures) {
    return "{\"edt\": " + jsonValue(measures.edt) + ", \"t20\": " + jsonValue(measures.t20) +
           ", \"t30\": " + jsonValue(measures.t30) +
           ", \"tailLevelDb\": " + jsonValue(measures.tailLevelDb) +
           ", \"noiseFloorDb\": " + jsonValue(measures.noiseFloorDb) +
           ", \"decayCurveEndSeconds\": " + jsonValue(measures.truncationSeconds) + "}";
}

std::string jsonChannel(const AnalyzedChannel& channel) {
    const ChannelAnalysis& analysis = channel.analysis;
    std::string json = "    {\"name\": " + jsonString(channel.name) +
                       ", \"peakDb\": " + jsonValue(analysis.peakDb) +
                       ", \"preDelaySeconds\": " + jsonValue(analysis.preDelaySeconds) +
                       ", \"dcOffset\": " + format("%.6g", analysis.dcOffset) +
                       ", \"dcOffsetDb\": " + jsonValue(amplitudeDb(analysis.dcOffset)) +
                       ",\n     \"broadband\": " + jsonMeasures(analysis.broadband) +
                       ",\n     \"afterInput\": " +
                       (analysis.afterInput ? jsonMeasures(*analysis.afterInput) : "null") +
                       ",\n     \"bands\": [";
    // The separator goes before each band but the first, so there is no trailing comma and an
    // empty list closes as "[]".
    for (size_t i = 0; i < analysis.bands.size(); ++i) {
        const BandMeasures& band = analysis.bands[i];
        json += (i == 0 ? "\n" : ",\n");
        // A band without measures is null as a whole, which a reader can tell from measures whose
        // single values are null.
        json += "       {\"centreHz\": " + format("%g", band.band.centreHz) +
                ", \"label\": " + jsonString(band.band.label) + ", \"measures\": " +
                (band.measures ? jsonMeasures(*band.measures) : std::string("null")) + "}";
    }
    return json + "]}";
}

} // namespace

std::vector<AnalyzedChannel> analyzeChannels(std::span<const ChannelSignal> channels,
                                             double sampleRate) {
    return analyzeSignals(channels, sampleRate, false).channels;
}

std::string formatAnalysisText(const std::vector<AnalyzedChannel>& channels) {
    std::string text;
    for (const AnalyzedChannel& channel : channels) {
        const ChannelAnalysis& analysis = channel.analysis;
        // The pre-delay is converted to milliseconds only when present: 0.0125 s prints as "12.50
        // ms", and a missing one as "n/a ms".
        text += channel.name + ": peak " + textValue(analysis.peakDb, "%.1f") +
                " dB FS, pre-delay " +
                textValue(analysis.preDelaySeconds ? std::optional(*analysis.preDelaySeconds * 1e3)
                                                   : std::nullopt,
                          "%.2f") +
                " ms, DC offset " + dcOffsetText(analysis.dcOffset) + "\n";
        text += "  band        EDT (s)  T20 (s)  T30 (s)  tail at 1 s (dB FS)\n";
        text += textRow("broadband", analysis.broadband);
        for (const BandMeasures& band : analysis.bands) {
            text += textRow(band.band.label, band.measures.value_or(DecayMeasures{}));
        }
        if (analysis.afterInput) {
            text += textRow("after IN", *analysis.afterInput);
        }
    }
    return text;
}

std::string formatAnalysisJson(const ResponseDescription& description, double sampleRate,
                               const std::vector<AnalyzedChannel>& channels) {
    std::string json = "{\n  \"title\": " + jsonString(description.title) +
                       ",\n  \"details\": " + jsonString(description.details) +
                       ",\n  \"sampleRate\": " + format("%g", sampleRate) + ",\n  \"settings\": {";
    for (size_t i = 0; i < description.settings.size(); ++i) {
        // Nine significant digits are enough to restore any float exactly; the measures make do
        // with six.
        json += (i == 0 ? "" : ", ") + jsonString(description.settings[i].name) + ": " +
                format("%.9g", description.settings[i].value);
    }
    json += "},\n  \"channels\": [\n";
    for (size_t i = 0; i < channels.size(); ++i) {
        // Here the comma follows the item, left out after the last one, because jsonChannel
        // returns its text without a line end.
        json += jsonChannel(channels[i]) + (i + 1 < channels.size() ? ",\n" : "\n");
    }
    return json + "  ]\n}\n";
}

} // namespace quenvale::analysis
