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

// Mean square of the windows [first, end).
double meanSquare(const WindowedEnergy& energy, std::size_t first, std::size_t end) {
    double sum = 0.0;
    int64_t frames = 0;
    for (std::size_t i = first; i < end; ++i) {
        sum += energy.energy[i];
        frames += energy.framesIn(i);
    }
    return frames > 0 ? sum / static_cast<double>(frames) : 0.0;
}

// The first of the trailing windows that hold the last tenth of the
// response (at least one window).
std::size_t lastTenthStart(const WindowedEnergy& energy) {
    const auto frames = std::max<int64_t>(
        1, static_cast<int64_t>(kNoiseTailFraction * static_cast<double>(energy.frames)));
    const auto windows =
        static_cast<std::size_t>((frames + energy.windowFrames - 1) / energy.windowFrames);
    return energy.energy.size() - std::min(windows, energy.energy.size());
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

// Where the integration stops (a window) and how much energy the decay
// would still have had beyond that point, per the rule above.
struct Truncation {
    std::size_t end;
    double missingEnergy;
    double noiseFloorDb;
};

struct WindowedLevel {
    std::vector<std::pair<double, double>> points; // (window centre in frames, dB)
    std::size_t loudest = 0;
    double windowFrames = 0.0;
};

// The level in windows of about kEnvelopeWindowSeconds, each made of whole
// windows of the energy from the one holding the onset on; complete ones only.
WindowedLevel windowedLevel(const WindowedEnergy& energy, double sampleRate, std::size_t onset) {
    const auto group = static_cast<std::size_t>(
        std::max<int64_t>(1, std::llround(kEnvelopeWindowSeconds * sampleRate /
                                          static_cast<double>(energy.windowFrames))));
    WindowedLevel level;
    level.windowFrames = static_cast<double>(group) * static_cast<double>(energy.windowFrames);
    double loudestDb = -std::numeric_limits<double>::infinity();
    for (std::size_t begin = onset; begin + group <= energy.energy.size(); begin += group) {
        if (energy.framesIn(begin + group - 1) < energy.windowFrames) {
            break;
        }
        const double db = powerToDb(meanSquare(energy, begin, begin + group));
        if (db > loudestDb) {
            loudestDb = db;
            level.loudest = level.points.size();
        }
        level.points.emplace_back(
            static_cast<double>(energy.windowStart(begin)) + 0.5 * level.windowFrames, db);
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

// The end, in frames, of the last window standing kFitHeadroomDb clear of
// the noise.
std::optional<double> endOfLastClearWindow(const WindowedLevel& level, double noiseDb) {
    for (std::size_t i = level.points.size(); i-- > level.loudest;) {
        if (level.points[i].second >= noiseDb + kFitHeadroomDb) {
            return level.points[i].first + 0.5 * level.windowFrames;
        }
    }
    return std::nullopt;
}

Truncation findTruncation(const WindowedEnergy& energy, double sampleRate, std::size_t onset) {
    const std::size_t length = energy.energy.size();
    const auto windowAt = [&](double frame) {
        const double window = std::floor(frame / static_cast<double>(energy.windowFrames));
        return static_cast<std::size_t>(std::clamp(window, 0.0, static_cast<double>(length)));
    };
    const std::size_t lastTenth = lastTenthStart(energy);
    double noise = meanSquare(energy, lastTenth, length);
    if (noise <= 0.0) {
        return {length, 0.0, -std::numeric_limits<double>::infinity()};
    }
    const WindowedLevel level = windowedLevel(energy, sampleRate, onset);
    const auto onsetFrame = static_cast<double>(energy.windowStart(onset));
    double crossing = static_cast<double>(energy.frames);
    std::optional<Line> line;
    for (int iteration = 0; iteration < kMaxNoiseIterations; ++iteration) {
        line = decayAboveNoise(level, powerToDb(noise));
        if (!line || line->slope >= 0.0) {
            // No decay stands 10 dB clear of the noise: nothing to measure.
            return {onset, 0.0, powerToDb(noise)};
        }
        const double next = std::clamp((powerToDb(noise) - line->intercept) / line->slope,
                                       onsetFrame, static_cast<double>(energy.frames));
        const bool settled = std::fabs(next - crossing) < level.windowFrames;
        crossing = next;
        if (settled) {
            break;
        }
        // The first whole window from 10 dB of decay beyond the crossing.
        const std::size_t noiseStart = windowAt(crossing + kNoiseMarginDb / -line->slope +
                                                static_cast<double>(energy.windowFrames) - 1.0);
        noise = meanSquare(energy, noiseStart < lastTenth ? noiseStart : lastTenth, length);
        if (noise <= 0.0) {
            return {length, 0.0, -std::numeric_limits<double>::infinity()};
        }
    }
    const std::optional<double> lastClear = endOfLastClearWindow(level, powerToDb(noise));
    if (lastClear && line->at(*lastClear) > powerToDb(noise) + kAbruptEndDb) {
        // The response stopped dead long before its fitted decay would have
        // met the noise: it has no further energy to add.
        return {windowAt(*lastClear), 0.0, powerToDb(noise)};
    }
    // The decay's energy beyond the end of the integration: a mean-square
    // level e falling by k nepers per frame integrates to e / k.
    const std::size_t end = windowAt(crossing);
    const double decayPerFrame = -line->slope * std::numbers::ln10 / 10.0;
    const double missing =
        std::pow(10.0, line->at(static_cast<double>(energy.windowStart(end))) / 10.0) /
        decayPerFrame;
    return {end, missing, powerToDb(noise)};
}

std::optional<double> reverberationTime(const std::optional<DecayFit>& fit) {
    if (!fit) {
        return std::nullopt;
    }
    return fit->reverberationSeconds();
}

} // namespace

EnergyDecay computeEnergyDecay(const WindowedEnergy& energy, double sampleRate,
                               int64_t onsetFrame) {
    const std::size_t onset =
        std::min(energy.energy.size(), static_cast<std::size_t>(onsetFrame / energy.windowFrames));
    const Truncation truncation = findTruncation(energy, sampleRate, onset);
    EnergyDecay decay;
    decay.windowFrames = energy.windowFrames;
    decay.onset = onset;
    decay.truncation = truncation.end;
    decay.noiseFloorDb = truncation.noiseFloorDb;
    decay.levelDb.assign(energy.energy.size(), kNaN);
    // Summing backward adds the small late terms first.
    std::vector<double> remaining(truncation.end);
    double sum = truncation.missingEnergy;
    for (std::size_t i = truncation.end; i-- > 0;) {
        sum += energy.energy[i];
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
    const auto seconds = [&](std::size_t window) {
        return static_cast<double>(static_cast<int64_t>(window) * decay.windowFrames) / sampleRate;
    };
    std::size_t i = decay.onset;
    while (i < decay.truncation && decay.levelDb[i] > startDb) {
        ++i;
    }
    std::vector<std::pair<double, double>> points;
    const std::size_t first = i;
    for (; i < decay.truncation && decay.levelDb[i] >= endDb; ++i) {
        points.emplace_back(seconds(i), decay.levelDb[i]);
    }
    if (i >= decay.truncation) {
        return std::nullopt; // the curve never fell to endDb above the floor
    }
    const std::optional<Line> line = fitLine(points);
    if (!line || line->slope >= 0.0) {
        return std::nullopt;
    }
    return DecayFit{line->slope, line->intercept, seconds(first), seconds(i)};
}

DecayMeasures measureDecay(const EnergyDecay& decay, double sampleRate,
                           std::optional<double> tailLevelDb) {
    DecayMeasures measures;
    measures.edt = reverberationTime(fitDecayRange(decay, sampleRate, 0.0, -10.0));
    measures.t20 = reverberationTime(fitDecayRange(decay, sampleRate, -5.0, -25.0));
    measures.t30Fit = fitDecayRange(decay, sampleRate, -5.0, -35.0);
    measures.t30 = reverberationTime(measures.t30Fit);
    measures.tailLevelDb = tailLevelDb;
    measures.noiseFloorDb = decay.noiseFloorDb;
    measures.truncationSeconds =
        static_cast<double>(static_cast<int64_t>(decay.truncation) * decay.windowFrames) /
        sampleRate;
    return measures;
}

} // namespace quenvale::analysis
