#pragma once

#include "decay_analysis.h"
#include "octave_filter.h"
#include "response.h"
#include "spectrogram.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quenvale::analysis {

inline constexpr std::size_t kMaxChannels = 2;

// The highest magnitude of one channel in consecutive spans of frames (the
// last may be shorter): what the envelope plot draws.
struct PeakEnvelope {
    std::vector<double> peaks;
    int64_t spanFrames = 1;
};

struct AnalyzedChannel {
    std::string name;
    ChannelAnalysis analysis;
    EnergyDecay decay; // the broadband curve, for the plot
    PeakEnvelope envelope;
};

// Everything the report and the plot need of a response.
struct AnalyzedResponse {
    double sampleRate = 0.0;
    int64_t frames = 0;
    std::vector<AnalyzedChannel> channels;
    std::optional<Spectrogram> spectrogram; // when asked for
};

// Analyses a response while it is rendered, one block at a time, in memory
// that does not grow with its length: the energy of the broadband signal
// and of each octave band is kept in windows that double in length (and
// halve in number) whenever their number reaches a cap, the envelope
// likewise; the peak, the DC offset and the tail level are followed
// exactly, and so is the onset but where the signal creeps up by less than
// 0.001 dB a sample. The energy decay is integrated from the windows, so
// the decay curve has the windows' resolution: single frames up to
// kMaxWindows frames, about 3 ms for 120 s at 48 kHz, 85 ms for an hour.
class ResponseStream {
public:
    static constexpr std::size_t kMaxWindows = 65536;
    static constexpr std::size_t kMaxEnvelopeSpans = 16384;

    ResponseStream(std::vector<std::string> channelNames, double sampleRate, bool withSpectrogram);

    // One block, one pointer per channel.
    void take(std::span<const double* const> channels, std::size_t frames);

    AnalyzedResponse finish();

private:
    // The first sample within kOnsetThresholdDb of the peak is always a
    // record (louder than every sample before it); the records kept are
    // the ones that may still be it, those within that distance of the peak
    // so far, at least kRecordStep apart in magnitude.
    struct OnsetTracker {
        double peak = 0.0;
        std::deque<std::pair<int64_t, double>> records; // (frame, magnitude)
        void take(const double* samples, std::size_t frames, int64_t firstFrame);
        std::optional<int64_t> onset() const;
    };

    struct ChannelState {
        std::string name;
        OnsetTracker onset;
        double sum = 0.0;
        PeakEnvelope envelope;
        double spanPeak = 0.0;
        int64_t spanFill = 0;
        void takeEnvelope(const double* samples, std::size_t frames);
    };

    void closeWindow();
    WindowedEnergy energyOf(std::size_t lane) const;
    std::optional<double> tailLevelDb(std::size_t lane) const;

    double sampleRate;
    std::vector<ChannelState> channelStates;
    // Lanes: the broadband signal of each channel (0 and 1), then the
    // filter bank's lanes, one for each band that fits below Nyquist in
    // each channel. The per-frame loops run over all of them, in use or not.
    static constexpr std::size_t kMaxLanes = kMaxChannels + OctaveFilterBank::kMaxFilters;
    std::vector<std::size_t> lanesInUse;
    OctaveFilterBank bands;
    std::array<std::size_t, OctaveFilterBank::kMaxFilters> bandChannel{};
    std::array<std::optional<std::size_t>, 7 * kMaxChannels> bandLane{}; // band * channels + c
    std::array<std::vector<double>, kMaxLanes> windows;
    std::array<double, kMaxLanes> windowEnergy{};
    std::array<double, kMaxLanes> tailEnergy{};
    int64_t windowFrames = 1;
    int64_t windowFill = 0;
    int64_t frames = 0;
    int64_t tailBegin;
    int64_t tailFrames;
    std::optional<Spectrogram> spectrogram;
};

// The analysis of responses held in memory, through the same stream.
AnalyzedResponse analyzeSignals(std::span<const ChannelSignal> channels, double sampleRate,
                                bool withSpectrogram);

} // namespace quenvale::analysis
