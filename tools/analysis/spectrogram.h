#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quenvale::analysis {

// In-place radix-2 decimation-in-time FFT of one size (a power of two) on
// the real and the imaginary parts held apart, with its twiddle factors and
// bit-reversed order worked out once.
class FourierTransform {
public:
    explicit FourierTransform(std::size_t size);
    void operator()(std::span<double> real, std::span<double> imaginary) const;

private:
    std::vector<std::size_t> reversed;
    // e^(-2 pi i k / size) for k below size / 2
    std::vector<double> twiddleReal;
    std::vector<double> twiddleImaginary;
};

// The spectrogram's rows are spaced evenly in log frequency from Nyquist
// down to this.
inline constexpr double kLowestSpectrogramHz = 50.0;

// Short-time power spectra of a stereo (or mono) response, the channels'
// powers averaged, on a Hann window of about 85 ms (a power of two in
// samples), taken as the response streams past. Memory stays bounded
// whatever the length: the columns (each the mean of the spectra centred
// within its span of time) and the log-spaced rows are capped, and once the
// columns fill up, neighbours merge and the spectra are taken further apart.
class Spectrogram {
public:
    static constexpr std::size_t kRows = 512;
    static constexpr std::size_t kMaxColumns = 2048;

    Spectrogram(std::size_t channels, double sampleRate);

    // One block of frames, one pointer per channel.
    void take(std::span<const double* const> channels, std::size_t frames);
    // Takes the spectra still due, with silence after the end.
    void finish();

    std::size_t columns() const { return columnCount; }
    // The frames each column spans (the last may hold fewer).
    int64_t columnFrames() const { return columnSpan; }
    // Power in dB (relative to a full-scale sine) of a column at a row,
    // given as the fraction of the height from the top (Nyquist) to the
    // bottom (kLowestSpectrogramHz); -inf for a column with no power.
    double levelDb(std::size_t column, double rowFraction) const;
    double loudestDb() const;

private:
    void takeSpectrum();
    void mergeColumns();

    std::size_t channelCount;
    std::size_t size; // of the window and the transform
    std::vector<double> hann;
    std::vector<std::size_t> rowBins;
    std::vector<std::vector<double>> history; // the last `size` frames per channel
    FourierTransform transform;
    std::vector<double> spectrumReal;
    std::vector<double> spectrumImaginary;
    int64_t framesSeen = 0;
    int64_t hop;
    int64_t nextCentre = 0;
    int64_t columnSpan;
    std::size_t columnCount = 0;
    std::vector<double> rowPower;    // column by column: the sum of the spectra's powers
    std::vector<uint32_t> spectraIn; // per column
    double fullScale;
};

} // namespace quenvale::analysis
