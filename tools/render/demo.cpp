#include "demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quenvale::render {

namespace {

// A fixed xorshift generator: the demo sounds the same everywhere and does
// not touch the C library's generator, which seeds the plug-in's dither.
class Noise {
public:
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }

private:
    uint32_t state = 0x9E3779B9u;
};

struct Note {
    double startSeconds;
    double frequency;
    double pan; // 0 left .. 1 right
};

// A rising E minor arpeggio, panned across the stereo field.
constexpr Note kNotes[] = {
    {0.00, 164.81, 0.30}, {0.30, 196.00, 0.45}, {0.60, 246.94, 0.60},
    {0.90, 329.63, 0.70}, {1.20, 392.00, 0.40},
};
constexpr double kNoteSeconds = 1.6;
constexpr double kHitSeconds = 1.7;
constexpr double kNoteFadeSeconds = 0.2;
constexpr double kLengthSeconds = 3.0;
constexpr double kPeak = 0.5;

void addAt(std::vector<double>& left, std::vector<double>& right, size_t frame, double value,
           double pan) {
    if (frame < left.size()) {
        left[frame] += value * std::cos(pan * std::numbers::pi / 2.0);
        right[frame] += value * std::sin(pan * std::numbers::pi / 2.0);
    }
}

// Karplus-Strong: a burst of noise circulating in a delay line one period
// long, averaged with its neighbour on each pass, decays like a plucked
// string.
void pluck(const Note& note, int sampleRate, Noise& noise, std::vector<double>& left,
           std::vector<double>& right) {
    const auto period = static_cast<size_t>(std::lround(sampleRate / note.frequency));
    std::vector<double> string(period);
    for (double& sample : string) {
        sample = noise.next();
    }
    const auto start = static_cast<size_t>(note.startSeconds * sampleRate);
    const auto length = static_cast<size_t>(kNoteSeconds * sampleRate);
    const auto fadeStart = length - static_cast<size_t>(kNoteFadeSeconds * sampleRate);
    for (size_t n = 0; n < length; ++n) {
        const size_t here = n % period;
        const double value = string[here];
        string[here] = 0.498 * (value + string[(here + 1) % period]);
        // The string is damped at the end instead of stopping dead.
        const double fade = n < fadeStart ? 1.0
                                          : static_cast<double>(length - n) /
                                                static_cast<double>(length - fadeStart);
        addAt(left, right, start + n, value * fade, note.pan);
    }
}

// A drum: a falling sine for the body and a short burst of noise for the
// stick, both decaying fast.
void hit(int sampleRate, Noise& noise, std::vector<double>& left, std::vector<double>& right) {
    const auto start = static_cast<size_t>(kHitSeconds * sampleRate);
    const auto length = static_cast<size_t>(0.5 * sampleRate);
    double phase = 0.0;
    for (size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        const double frequency = 55.0 + 130.0 * std::exp(-t / 0.04);
        phase += 2.0 * std::numbers::pi * frequency / sampleRate;
        const double body = std::sin(phase) * std::exp(-t / 0.12);
        const double stick = noise.next() * std::exp(-t / 0.015) * 0.6;
        addAt(left, right, start + n, 1.5 * (body + stick), 0.5);
    }
}

std::vector<float> scaled(const std::vector<double>& samples, double gain) {
    std::vector<float> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(),
                   [gain](double value) { return static_cast<float>(value * gain); });
    return out;
}

double peakOf(const std::vector<double>& samples) {
    double peak = 0.0;
    for (const double value : samples) {
        peak = std::max(peak, std::fabs(value));
    }
    return peak;
}

} // namespace

StereoBuffer synthesiseDemo(int sampleRate) {
    const auto frames = static_cast<size_t>(kLengthSeconds * sampleRate);
    std::vector<double> left(frames, 0.0);
    std::vector<double> right(frames, 0.0);
    Noise noise;
    for (const Note& note : kNotes) {
        pluck(note, sampleRate, noise, left, right);
    }
    hit(sampleRate, noise, left, right);
    const double peak = std::max(peakOf(left), peakOf(right));
    const double gain = peak > 0.0 ? kPeak / peak : 1.0;
    return {scaled(left, gain), scaled(right, gain)};
}

int32_t BufferSource::read(float* left, float* right, int32_t frames) {
    return copyOut(left, right, frames);
}

int32_t BufferSource::read(double* left, double* right, int32_t frames) {
    return copyOut(left, right, frames);
}

template <typename Sample>
int32_t BufferSource::copyOut(Sample* left, Sample* right, int32_t frames) {
    const auto count = static_cast<int32_t>(
        std::min<size_t>(static_cast<size_t>(frames), buffer.left.size() - position));
    std::copy_n(buffer.left.begin() + static_cast<std::ptrdiff_t>(position), count, left);
    std::copy_n(buffer.right.begin() + static_cast<std::ptrdiff_t>(position), count, right);
    position += static_cast<size_t>(count);
    return count;
}

} // namespace quenvale::render
