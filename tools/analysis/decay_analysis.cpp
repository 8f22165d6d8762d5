#include "decay_analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quenvale::analysis {

namespace {

// Noise-floor rule, after Lundeby: the response's level is followed in short
// windows; the noise is first taken as the mean square of the last tenth of
// the response; a line is fitted to the windowed level from its maximum on,
// over the windows 10 dB or more above the noise, and where that line meets
// the noise is the truncation point. The noise is then measured again from 10 dB of decay
// beyond that point (or over the last tenth again when too little remains)
// and the line refitted, until the point moves by less than one window.
// A response that stops dead (the fitted line still more than 20 dB above
// the noise where the last window clear of it ends) is cut there instead,
// with nothing added.
constexpr double kEnvelopeWindowSeconds = 0.01;
constexpr double kNoiseTailFraction = 0.1;
constexpr double kFitHeadroomDb = 10.0;
constexpr double kNoiseMarginDb = 10.0;
constexpr int kMaxNoiseIterations = 5;
constexpr double kAbruptEndDb = 20.0;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double powerToDb(double power) {
    return power > 0.0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
}

double meanSquare(std::span<const double> samples) {
    double sum = 0.0;
    for (const double x : samples) {
        sum += x * x;
    }
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

struct Line {
    double slope;
    double intercept;
    double at(double x) const { return intercept + slope * x; }
};

// Least-squares line through (x, y); x is centred first so long responses
// lose no precision.
template <typename Points> std::optional<Line> fitLine(const Points& points) {
    if (points.size() < 2) {
        return std::nullopt;
    }
    double meanX = 0.0;
    double meanY = 0.0;
    for (const auto& [x, y] : points) {
        meanX += x;
        meanY += y;
    }
    const double count = static_cast<double>(points.size());
    meanX /= count;
    meanY /= count;
    double sxx = 0.0;
    double sxy = 0.0;
    for (const auto& [x, y] : points) {
        sxx += (x - meanX) * (x - meanX);
        sxy += (x - meanX) * (y - meanY);
    }
    if (sxx <= 0.0) {
        return std::nullopt;
    }
    const double slope = sxy / sxx;
    return Line{slope, meanY - slope * meanX};
}

// Where the integration stops and how much energy the decay would still have
// had beyond that point, per the rule above.
struct Truncation {
    std::size_t end;
    double missingEnergy;
    double noiseFloorDb;
};

struct WindowedLevel {
    std::vector<std::pair<double, double>> points; // (window centre in samples, dB)
    std::size_t loudest = 0;
};

WindowedLevel windowedLevel(std::span<const double> response, std::size_t onset,
                            std::size_t window) {
    WindowedLevel level;
    double loudestDb = -std::numeric_limits<double>::infinity();
    for (std::size_t begin = onset; begin + window <= response.size(); begin += window) {
        const double db = powerToDb(meanSquare(response.subspan(begin, window)));
        if (db > loudestDb) {
            loudestDb = db;
            level.loudest = level.points.size();
        }
        level.points.emplace_back(static_cast<double>(begin) + 0.5 * static_cast<double>(window),
                                  db);
    }
    return level;
}

// The line through the windows that stand at least kFitHeadroomDb above the
// noise, from the loudest one to the last such one. Windows in between that
// dip below (a gap between the early reflections and the tail) are left out.
std::optional<Line> decayAboveNoise(const WindowedLevel& level, double noiseDb) {
    std::vector<std::pair<double, double>> fitted;
    for (std::size_t i = level.loudest; i < level.points.size(); ++i) {
        if (level.points[i].second >= noiseDb + kFitHeadroomDb) {
            fitted.push_back(level.points[i]);
        }
    }
    return fitLine(fitted);
}

// The end of the last window standing kFitHeadroomDb clear of the noise.
std::optional<double> endOfLastClearWindow(const WindowedLevel& level, double noiseDb,
                                           std::size_t window) {
    for (std::size_t i = level.points.size(); i-- > level.loudest;) {
        if (level.points[i].second >= noiseDb + kFitHeadroomDb) {
            return level.points[i].first + 0.5 * static_cast<double>(window);
        }
    }
    return std::nullopt;
}

Truncation findTruncation(std::span<const double> response, double sampleRate, std::size_t onset) {
    const std::size_t length = response.size();
    const std::size_t window = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::lround(kEnvelopeWindowSeconds * sampleRate)));
    const std::size_t lastTenth = std::max<std::size_t>(
        1, static_cast<std::size_t>(kNoiseTailFraction * static_cast<double>(length)));
    double noise = meanSquare(response.last(std::min(lastTenth, length)));
    if (noise <= 0.0) {
        return {length, 0.0, -std::numeric_limits<double>::infinity()};
    }
    const WindowedLevel level = windowedLevel(response, onset, window);
    double crossing = static_cast<double>(length);
    std::optional<Line> line;
    for (int iteration = 0; iteration < kMaxNoiseIterations; ++iteration) {
        line = decayAboveNoise(level, powerToDb(noise));
        if (!line || line->slope >= 0.0) {
            // No decay stands 10 dB clear of the noise: nothing to measure.
            return {onset, 0.0, powerToDb(noise)};
        }
        const double next = std::clamp((powerToDb(noise) - line->intercept) / line->slope,
                                       static_cast<double>(onset), static_cast<double>(length));
        const bool settled = std::fabs(next - crossing) < static_cast<double>(window);
        crossing = next;
        if (settled) {
            break;
        }
        const double noiseStart = crossing + kNoiseMarginDb / -line->slope;
        const bool enoughLeft = noiseStart < static_cast<double>(length - lastTenth);
        noise = enoughLeft ? meanSquare(response.subspan(static_cast<std::size_t>(noiseStart)))
                           : meanSquare(response.last(lastTenth));
        if (noise <= 0.0) {
            return {length, 0.0, -std::numeric_limits<double>::infinity()};
        }
    }
    const std::optional<double> lastClear = endOfLastClearWindow(level, powerToDb(noise), window);
    if (lastClear && line->at(*lastClear) > powerToDb(noise) + kAbruptEndDb) {
        // The response stopped dead long before its fitted decay would have
        // met the noise: it has no further energy to add.
        return {static_cast<std::size_t>(*lastClear), 0.0, powerToDb(noise)};
    }
    // The decay's energy beyond the crossing: a mean-square level e falling by
    // k nepers per sample integrates to e / k.
    const double decayPerSample = -line->slope * std::numbers::ln10 / 10.0;
    const double missing = std::pow(10.0, line->at(crossing) / 10.0) / decayPerSample;
    return {static_cast<std::size_t>(crossing), missing, powerToDb(noise)};
}

double peakMagnitude(std::span<const double> response) {
    double peak = 0.0;
    for (const double x : response) {
        peak = std::max(peak, std::fabs(x));
    }
    return peak;
}

} // namespace

std::optional<std::size_t> findOnset(std::span<const double> response) {
    const double peak = peakMagnitude(response);
    if (!(peak > 0.0)) {
        return std::nullopt;
    }
    const double threshold = peak * std::pow(10.0, kOnsetThresholdDb / 20.0);
    const auto first = std::find_if(response.begin(), response.end(),
                                    [threshold](double x) { return std::fabs(x) >= threshold; });
    return static_cast<std::size_t>(first - response.begin());
}

EnergyDecay computeEnergyDecay(std::span<const double> response, double sampleRate,
                               std::size_t onset) {
    const Truncation truncation = findTruncation(response, sampleRate, onset);
    EnergyDecay decay;
    decay.onset = onset;
    decay.truncation = truncation.end;
    decay.noiseFloorDb = truncation.noiseFloorDb;
    decay.levelDb.assign(response.size(), kNaN);
    // Summing backward adds the small late terms first.
    std::vector<double> remaining(truncation.end);
    double sum = truncation.missingEnergy;
    for (std::size_t i = truncation.end; i-- > 0;) {
        sum += response[i] * response[i];
        remaining[i] = sum;
    }
    const double total = sum;
    if (!(total > 0.0)) {
        return decay;
    }
    for (std::size_t i = 0; i < truncation.end; ++i) {
        decay.levelDb[i] = powerToDb(remaining[i] / total);
    }
    return decay;
}

std::optional<DecayFit> fitDecayRange(const EnergyDecay& decay, double sampleRate, double startDb,
                                      double endDb) {
    std::size_t i = decay.onset;
    while (i < decay.truncation && decay.levelDb[i] > startDb) {
        ++i;
    }
    std::vector<std::pair<double, double>> points;
    const std::size_t first = i;
    for (; i < decay.truncation && decay.levelDb[i] >= endDb; ++i) {
        points.emplace_back(static_cast<double>(i) / sampleRate, decay.levelDb[i]);
    }
    if (i >= decay.truncation) {
        return std::nullopt; // the curve never fell to endDb above the floor
    }
    const std::optional<Line> line = fitLine(points);
    if (!line || line->slope >= 0.0) {
        return std::nullopt;
    }
    return DecayFit{line->slope, line->intercept, static_cast<double>(first) / sampleRate,
                    static_cast<double>(i) / sampleRate};
}

namespace {

std::optional<double> reverberationTime(const std::optional<DecayFit>& fit) {
    if (!fit) {
        return std::nullopt;
    }
    return fit->reverberationSeconds();
}

std::optional<double> tailLevelDb(std::span<const double> response, double sampleRate) {
    const auto begin = static_cast<std::size_t>(std::lround(kTailLevelStartSeconds * sampleRate));
    const auto count = static_cast<std::size_t>(std::lround(kTailLevelWindowSeconds * sampleRate));
    if (begin + count > response.size()) {
        return std::nullopt;
    }
    const double power = meanSquare(response.subspan(begin, count));
    if (!(power > 0.0)) {
        return std::nullopt;
    }
    return powerToDb(power);
}

} // namespace

DecayMeasures measureDecay(std::span<const double> response, double sampleRate, std::size_t onset) {
    const EnergyDecay decay = computeEnergyDecay(response, sampleRate, onset);
    DecayMeasures measures;
    measures.edt = reverberationTime(fitDecayRange(decay, sampleRate, 0.0, -10.0));
    measures.t20 = reverberationTime(fitDecayRange(decay, sampleRate, -5.0, -25.0));
    measures.t30Fit = fitDecayRange(decay, sampleRate, -5.0, -35.0);
    measures.t30 = reverberationTime(measures.t30Fit);
    measures.tailLevelDb = tailLevelDb(response, sampleRate);
    measures.noiseFloorDb = decay.noiseFloorDb;
    measures.truncationSeconds = static_cast<double>(decay.truncation) / sampleRate;
    return measures;
}

ChannelAnalysis analyzeChannel(std::span<const double> response, double sampleRate) {
    ChannelAnalysis analysis;
    const std::optional<std::size_t> onset = findOnset(response);
    analysis.peakDb = 2.0 * powerToDb(peakMagnitude(response));
    const std::size_t start = onset.value_or(0);
    if (onset) {
        analysis.preDelaySeconds = static_cast<double>(*onset) / sampleRate;
    }
    analysis.broadband = measureDecay(response, sampleRate, start);
    for (const OctaveBand& band : reportBands()) {
        BandMeasures measured{band, std::nullopt};
        if (bandFitsSampleRate(band, sampleRate)) {
            const std::vector<double> filtered = OctaveBandFilter(band, sampleRate).apply(response);
            measured.measures = measureDecay(filtered, sampleRate, start);
        }
        analysis.bands.push_back(measured);
    }
    return analysis;
}

} // namespace quenvale::analysis
