#include "spectrogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace quenvale::analysis {

namespace {

constexpr double kWindowSeconds = 0.085;

std::vector<double> hannWindow(std::size_t size) {
    std::vector<double> window(size);
    for (std::size_t i = 0; i < size; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                         static_cast<double>(size));
    }
    return window;
}

} // namespace

void fourierTransform(std::span<std::complex<double>> data) {
    const std::size_t size = data.size();
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const std::complex<double> step =
            std::polar(1.0, -2.0 * std::numbers::pi / static_cast<double>(length));
        for (std::size_t start = 0; start < size; start += length) {
            std::complex<double> twiddle = 1.0;
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * twiddle;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                twiddle *= step;
            }
        }
    }
}

Spectrogram::Spectrogram(std::span<const ChannelSignal> channels, double sampleRate,
                         std::size_t columns)
    : columnCount(columns) {
    const std::size_t size =
        std::bit_ceil(static_cast<std::size_t>(std::max(2.0, kWindowSeconds * sampleRate)));
    bins = size / 2 + 1;
    binWidthHz = sampleRate / static_cast<double>(size);
    powerDb.assign(columns * bins, -std::numeric_limits<double>::infinity());
    const std::vector<double> window = hannWindow(size);
    // A full-scale sine through the Hann window peaks at (size / 4)^2.
    const double fullScale = std::pow(static_cast<double>(size) / 4.0, 2.0);
    const std::size_t frames = channels.empty() ? 0 : channels.front().samples.size();
    std::vector<std::complex<double>> spectrum(size);
    std::vector<double> power(bins);
    for (std::size_t column = 0; column < columns; ++column) {
        const double centre = (static_cast<double>(column) + 0.5) * static_cast<double>(frames) /
                              static_cast<double>(columns);
        const auto first =
            static_cast<std::ptrdiff_t>(centre) - static_cast<std::ptrdiff_t>(size / 2);
        std::fill(power.begin(), power.end(), 0.0);
        for (const ChannelSignal& channel : channels) {
            for (std::size_t i = 0; i < size; ++i) {
                const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(i);
                const bool inside =
                    at >= 0 && static_cast<std::size_t>(at) < channel.samples.size();
                spectrum[i] =
                    inside ? channel.samples[static_cast<std::size_t>(at)] * window[i] : 0.0;
            }
            fourierTransform(spectrum);
            for (std::size_t bin = 0; bin < bins; ++bin) {
                power[bin] += std::norm(spectrum[bin]) / static_cast<double>(channels.size());
            }
        }
        for (std::size_t bin = 0; bin < bins; ++bin) {
            if (power[bin] > 0.0) {
                powerDb[column * bins + bin] = 10.0 * std::log10(power[bin] / fullScale);
            }
        }
    }
}

double Spectrogram::levelDb(std::size_t column, double frequencyHz) const {
    const auto bin =
        std::min(bins - 1, static_cast<std::size_t>(std::lround(frequencyHz / binWidthHz)));
    return powerDb[column * bins + bin];
}

double Spectrogram::loudestDb() const {
    return powerDb.empty() ? -std::numeric_limits<double>::infinity()
                           : *std::max_element(powerDb.begin(), powerDb.end());
}

} // namespace quenvale::analysis
