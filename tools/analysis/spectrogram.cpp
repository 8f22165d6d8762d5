/*
 * Builds a time and frequency picture from streamed samples. take() writes each frame to a ring
 * buffer and starts a spectrum once the half window after the next centre has arrived; finish()
 * takes those whose window runs past the end. Each spectrum is windowed, transformed, sampled at
 * the rows' bins and added to its column as power. Sums and counts are stored apart, so columns
 * can merge by plain addition, and levelDb() forms the mean only when asked.
 */
#include "spectrogram.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <utility>

namespace quenvale::analysis {

namespace {

// The length is rounded up to a power of two: at 48 kHz, 4080 frames become 4096, about 85.3 ms.
constexpr double kWindowSeconds = 0.085;
// Spectra start a quarter of a window apart; once columns merge, a column
// spans at most this many hops (so holds the mean of one or two spectra).
constexpr int64_t kFirstHopsPerWindow = 4;
constexpr int64_t kMostSpectraPerColumn = 1;

// Divides by the size and not by size - 1, so the window is periodic: it starts at 0, reaches 1 at
// size / 2 and does not return to 0 on its last sample.
std::vector<double> hannWindow(std::size_t size) {
    std::vector<double> window(size);
    for (std::size_t i = 0; i < size; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                         static_cast<double>(size));
    }
    return window;
}

} // namespace

FourierTransform::FourierTransform(std::size_t size)
    : reversed(size), twiddleReal(size / 2), twiddleImaginary(size / 2) {
    // For a power of two the trailing zeros are its base-2 logarithm, the number of bits to
    // reverse. With size 8, index 3 (011) goes to 6 (110).
    const int bits = std::countr_zero(size);
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t r = 0;
        for (int bit = 0; bit < bits; ++bit) {
            r |= ((i >> bit) & 1u) << (bits - 1 - bit);
        }
        reversed[i] = r;
    }
    for (std::size_t k = 0; k < size / 2; ++k) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(size);
        twiddleReal[k] = std::cos(angle);
        twiddleImaginary[k] = std::sin(angle);
    }
}

// Both spans must have the size given to the constructor, since the tables are indexed by it.
void FourierTransform::operator()(std::span<double> re, std::span<double> im) const {
    const std::size_t size = re.size();
    for (std::size_t i = 0; i < size; ++i) {
        // Each pair is met twice, once from either end; the comparison swaps it only once, as a
        // second swap would undo the first.
        if (i < reversed[i]) {
            std::swap(re[i], re[reversed[i]]);
            std::swap(im[i], im[reversed[i]]);
        }
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const std::size_t half = length / 2;
        // Shorter stages step through the one full-size table. With size 8 and length 4, k = 1
        // reads entry 2, which is e^(-2 pi i 2 / 8), or -i.
        const std::size_t stride = size / length;
        for (std::size_t start = 0; start < size; start += length) {
            for (std::size_t k = 0; k < half; ++k) {
                const double wr = twiddleReal[k * stride];
                const double wi = twiddleImaginary[k * stride];
                const std::size_t a = start + k;
                const std::size_t b = a + half;
                const double oddRe = re[b] * wr - im[b] * wi;
                const double oddIm = re[b] * wi + im[b] * wr;
                // The b slots are written first because both results need the old value at a.
                re[b] = re[a] - oddRe;
                im[b] = im[a] - oddIm;
                re[a] += oddRe;
                im[a] += oddIm;
            }
        }
    }
}

Spectrogram::Spectrogram(std::size_t channels, double sampleRate)
    : channelCount(channels),
      size(std::bit_ceil(static_cast<std::size_t>(std::max(2.0, kWindowSeconds * sampleRate)))),
      hann(hannWindow(size)), history(channels, std::vector<double>(size, 0.0)), transform(size),
      spectrumReal(size), spectrumImaginary(size),
      hop(std::max<int64_t>(1, static_cast<int64_t>(size) / kFirstHopsPerWindow)), columnSpan(hop),
      // A full-scale sine through the Hann window peaks at (size / 4)^2.
      fullScale(std::pow(static_cast<double>(size) / 4.0, 2.0)) {
    const double nyquist = sampleRate / 2.0;
    const double binHz = sampleRate / static_cast<double>(size);
    for (std::size_t row = 0; row < kRows; ++row) {
        // Takes the middle of each row, so row 0 lies just below Nyquist and the last row just
        // above the lowest frequency. At 48 kHz a bin is about 11.7 Hz wide, so the last row, at
        // about 50.3 Hz, reads bin 4, and neighbouring low rows can share a bin.
        const double fraction = (static_cast<double>(row) + 0.5) / kRows;
        const double hz = nyquist * std::pow(kLowestSpectrogramHz / nyquist, fraction);
        rowBins.push_back(std::min(size / 2, static_cast<std::size_t>(std::lround(hz / binHz))));
    }
}

void Spectrogram::take(std::span<const double* const> channels, std::size_t frames) {
    const auto half = static_cast<int64_t>(size / 2);
    for (std::size_t i = 0; i < frames; ++i) {
        // The size is a power of two, so the mask wraps the index like a remainder.
        const auto slot = static_cast<std::size_t>(framesSeen) & (size - 1);
        for (std::size_t c = 0; c < channelCount; ++c) {
            history[c][slot] = channels[c][i];
        }
        // The ring now holds exactly the frames from centre - half to centre + half - 1. One frame
        // later the oldest would be overwritten. The first spectrum, centred on frame 0, is thus
        // due after half a window.
        if (++framesSeen == nextCentre + half) {
            takeSpectrum();
        }
    }
}

void Spectrogram::finish() {
    // Each call moves nextCentre forward, by a spectrum or by a merge, so the loop ends.
    while (nextCentre < framesSeen) {
        takeSpectrum();
    }
}

// The spectrum centred on `nextCentre`, from the frames around it (silence
// before the start and after the end). Two real channels share one complex
// transform: the left as the real part, the right as the imaginary part.
void Spectrogram::takeSpectrum() {
    const int64_t centre = nextCentre;
    // One merge is enough, as it halves the column index. With hop and column of 1024 frames,
    // centre 2097152 would be column 2048; afterwards it is column 1024, is still a multiple of
    // the new hop 2048, and is taken.
    if (centre / columnSpan >= static_cast<int64_t>(kMaxColumns)) {
        mergeColumns();
        if (nextCentre != centre) {
            return; // this centre is no longer on the hop's grid
        }
    }
    const int64_t first = centre - static_cast<int64_t>(size / 2);
    for (std::size_t i = 0; i < size; ++i) {
        const int64_t frame = first + static_cast<int64_t>(i);
        const bool inside = frame >= 0 && frame < framesSeen;
        // Frames before the start give a slot too, but `inside` keeps it from being read.
        const auto slot = static_cast<std::size_t>(frame) & (size - 1);
        const double re = inside ? history[0][slot] * hann[i] : 0.0;
        const double im = inside && channelCount > 1 ? history[1][slot] * hann[i] : 0.0;
        spectrumReal[i] = re;
        spectrumImaginary[i] = im;
    }
    transform(spectrumReal, spectrumImaginary);
    const auto column = static_cast<std::size_t>(centre / columnSpan);
    if (column >= columnCount) {
        columnCount = column + 1;
        rowPower.resize(columnCount * kRows, 0.0);
        spectraIn.resize(columnCount, 0);
    }
    for (std::size_t row = 0; row < kRows; ++row) {
        const std::size_t bin = rowBins[row];
        // The mask sends bin 0 to itself instead of to `size`, which would lie past the end.
        const std::size_t mirrorBin = (size - bin) & (size - 1);
        const std::complex<double> z{spectrumReal[bin], spectrumImaginary[bin]};
        // With z = L + iR, this conjugate is L - iR, because the spectra of real signals are
        // symmetric. The sum is then 2L and the difference 2iR, so their squared magnitudes come
        // to 4|L|^2 + 4|R|^2, and dividing by 8 gives the mean of the two channels.
        const std::complex<double> mirror{spectrumReal[mirrorBin], -spectrumImaginary[mirrorBin]};
        // |X_left|^2 + |X_right|^2 from the shared transform, averaged.
        const double power =
            channelCount > 1 ? (std::norm(z + mirror) + std::norm(z - mirror)) / 8.0 : std::norm(z);
        rowPower[column * kRows + row] += power;
    }
    ++spectraIn[column];
    nextCentre = centre + hop;
}

// Adds pairs of columns in place, powers as well as counts, so a column's mean stays right however
// many spectra it has gathered. An odd last column is kept alone.
void Spectrogram::mergeColumns() {
    const std::size_t merged = (columnCount + 1) / 2;
    for (std::size_t column = 0; column < merged; ++column) {
        const std::size_t a = 2 * column;
        const std::size_t b = a + 1;
        for (std::size_t row = 0; row < kRows; ++row) {
            rowPower[column * kRows + row] =
                rowPower[a * kRows + row] + (b < columnCount ? rowPower[b * kRows + row] : 0.0);
        }
        spectraIn[column] = spectraIn[a] + (b < columnCount ? spectraIn[b] : 0);
    }
    columnCount = merged;
    rowPower.resize(columnCount * kRows);
    spectraIn.resize(columnCount);
    columnSpan *= 2;
    if (columnSpan > kMostSpectraPerColumn * hop) {
        hop *= 2;
        // The spectra go on at multiples of the new hop.
        nextCentre = (nextCentre + hop - 1) / hop * hop;
    }
}

// The column must be below columns(). The fraction is clamped, so 1.0 reads the last row and a
// negative one the first.
double Spectrogram::levelDb(std::size_t column, double rowFraction) const {
    const auto row = std::min(kRows - 1, static_cast<std::size_t>(std::max(0.0, rowFraction) *
                                                                  static_cast<double>(kRows)));
    const double power = spectraIn[column] > 0
                             ? rowPower[column * kRows + row] / spectraIn[column] / fullScale
                             : 0.0;
    return power > 0.0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
}

double Spectrogram::loudestDb() const {
    double loudest = -std::numeric_limits<double>::infinity();
    for (std::size_t column = 0; column < columnCount; ++column) {
        for (std::size_t row = 0; row < kRows; ++row) {
            // Asks for the middle of the row, so that rounding down in levelDb() lands on that
            // same row.
            loudest = std::max(loudest, levelDb(column, (static_cast<double>(row) + 0.5) / kRows));
        }
    }
    return loudest;
}

} // namespace quenvale::analysis
