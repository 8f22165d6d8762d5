#pragma once

#include "response.h"

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace quenvale::analysis {

// In-place radix-2 decimation-in-time FFT; the size must be a power of two.
void fourierTransform(std::span<std::complex<double>> data);

// Short-time power spectra of a response, the channels' powers averaged, on
// a Hann window of about 85 ms (a power of two in samples), one spectrum per
// column centred on equally spaced times across the response.
class Spectrogram {
public:
    Spectrogram(std::span<const ChannelSignal> channels, double sampleRate, std::size_t columns);

    std::size_t columns() const { return columnCount; }
    double binHz() const { return binWidthHz; }
    // Power in dB (relative to a full-scale sine) at a column and a frequency,
    // the nearest bin below Nyquist.
    double levelDb(std::size_t column, double frequencyHz) const;
    double loudestDb() const;

private:
    std::size_t columnCount;
    std::size_t bins;
    double binWidthHz;
    std::vector<double> powerDb; // column by column
};

} // namespace quenvale::analysis
