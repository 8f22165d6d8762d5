/*
 * Turns blocks of samples into levels, decay measures, peak envelopes and, when asked for, a
 * spectrogram, without keeping the samples. Each block passes through the onset tracker, the
 * envelope and the spectrogram first; a loop over frames then squares the broadband and
 * band-filtered signals and adds them to energy windows, one series for each lane. The frame
 * counter moves on only in that last loop, so what runs before it still sees the block's first
 * frame. finish() closes the partial spans, measures the decays from the windows and moves the
 * results out, so it is to be called once, after the last block.
 */
#include "response_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quenvale::analysis {

namespace {

// Records closer together than this (as a ratio of magnitudes) are kept as
// one, so that a slow rise cannot make the list long; an onset can then lie
// at most this close above the threshold past its true place.
constexpr double kRecordStep = 1.0 + 1e-4;

// Divides by 20, not 10, because the result is compared with magnitudes and not with powers.
double onsetThreshold(double peak) {
    return peak * std::pow(10.0, kOnsetThresholdDb / 20.0);
}

// Zero power gives minus infinity, and so does NaN, because the comparison is false for it.
double powerToDb(double power) {
    return power > 0.0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
}

// Merges neighbours in place: slot i is written after slots 2i and 2i + 1 are read, and no later
// step reads below 2i + 2. With an odd count the last value is carried over alone, so 5 values
// become 3.
template <typename Combine> void halve(std::vector<double>& values, Combine combine) {
    const std::size_t merged = (values.size() + 1) / 2;
    for (std::size_t i = 0; i < merged; ++i) {
        const std::size_t b = 2 * i + 1;
        values[i] = b < values.size() ? combine(values[2 * i], values[b]) : values[2 * i];
    }
    values.resize(merged);
}

} // namespace

void ResponseStream::OnsetTracker::take(const double* samples, std::size_t count,
                                        int64_t firstFrame) {
    for (std::size_t i = 0; i < count; ++i) {
        const double magnitude = std::fabs(samples[i]);
        // Written as a negation so that NaN samples are skipped as well as those that do not beat
        // the peak.
        if (!(magnitude > peak)) {
            continue;
        }
        peak = magnitude;
        const double threshold = onsetThreshold(peak);
        // The threshold only rises with the peak, so a record that falls below it now can never
        // become the onset. Records grow in magnitude from front to back, which is why dropping
        // from the front is enough.
        while (!records.empty() && records.front().second < threshold) {
            records.pop_front();
        }
        if (records.empty() || magnitude >= records.back().second * kRecordStep) {
            records.emplace_back(firstFrame + static_cast<int64_t>(i), magnitude);
        }
    }
}

// The earliest kept record that reaches the threshold of the final peak. A silent channel never
// makes a record and so has no onset.
std::optional<int64_t> ResponseStream::OnsetTracker::onset() const {
    const double threshold = onsetThreshold(peak);
    for (const auto& [frame, magnitude] : records) {
        if (magnitude >= threshold) {
            return frame;
        }
    }
    return std::nullopt;
}

// Cuts the block at span boundaries, so a span may be filled by several blocks and a block may
// fill several spans. The unfinished span waits in spanPeak and spanFill until the next call or
// finish().
void ResponseStream::ChannelState::takeEnvelope(const double* samples, std::size_t count) {
    while (count > 0) {
        const auto part = static_cast<std::size_t>(
            std::min<int64_t>(envelope.spanFrames - spanFill, static_cast<int64_t>(count)));
        for (std::size_t i = 0; i < part; ++i) {
            spanPeak = std::max(spanPeak, std::fabs(samples[i]));
        }
        samples += part;
        count -= part;
        spanFill += static_cast<int64_t>(part);
        if (spanFill < envelope.spanFrames) {
            return;
        }
        envelope.peaks.push_back(spanPeak);
        spanPeak = 0.0;
        spanFill = 0;
        // The length doubles only here, with the current span just emptied, so no span mixes two
        // lengths. 16384 peaks become 8192, each the larger of two.
        if (envelope.peaks.size() == kMaxEnvelopeSpans) {
            halve(envelope.peaks, [](double a, double b) { return std::max(a, b); });
            envelope.spanFrames *= 2;
        }
    }
}

ResponseStream::ResponseStream(std::vector<std::string> channelNames, double rate,
                               bool withSpectrogram)
    : sampleRate(rate), tailBegin(std::llround(kTailLevelStartSeconds * rate)),
      tailFrames(std::llround(kTailLevelWindowSeconds * rate)) {
    if (channelNames.empty() || channelNames.size() > kMaxChannels) {
        throw std::invalid_argument("a response has one or two channels");
    }
    for (std::string& name : channelNames) {
        lanesInUse.push_back(channelStates.size());
        channelStates.push_back({std::move(name), {}, 0.0, {}, 0.0, 0});
    }
    const std::size_t channels = channelStates.size();
    for (std::size_t b = 0; b < reportBands().size(); ++b) {
        // A band that does not fit gets no lane; its bandLane entry stays empty and finish()
        // reports it without measures.
        if (!bandFitsSampleRate(reportBands()[b], rate)) {
            continue;
        }
        const OctaveBandFilter filter(reportBands()[b], rate);
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t lane = bands.add(filter);
            // Filter lanes without a band keep channel 0 here, so the loop over all lanes in
            // take() still reads a valid pointer.
            bandChannel[lane] = c;
            bandLane[b * channels + c] = kMaxChannels + lane;
            lanesInUse.push_back(kMaxChannels + lane);
        }
    }
    if (withSpectrogram) {
        spectrogram.emplace(channels, rate);
    }
}

void ResponseStream::take(std::span<const double* const> input, std::size_t count) {
    const std::size_t channels = channelStates.size();
    for (std::size_t c = 0; c < channels; ++c) {
        ChannelState& state = channelStates[c];
        // `frames` is still the index of this block's first frame; the loop below advances it.
        state.onset.take(input[c], count, frames);
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            sum += input[c][i];
        }
        state.sum += sum;
        state.takeEnvelope(input[c], count);
    }
    if (spectrogram) {
        spectrogram->take(input, count);
    }
    constexpr std::size_t kBandLanes = OctaveFilterBank::kMaxFilters;
    double bandIn[kBandLanes];
    double squares[kMaxLanes];
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < kMaxChannels; ++c) {
            const double x = c < channels ? input[c][i] : 0.0;
            squares[c] = x * x;
        }
        for (std::size_t lane = 0; lane < kBandLanes; ++lane) {
            bandIn[lane] = input[bandChannel[lane]][i];
        }
        // The filter outputs land behind the broadband lanes, which already hold squares, so only
        // the outputs are squared next.
        bands.step(bandIn, squares + kMaxChannels);
        for (std::size_t lane = kMaxChannels; lane < kMaxLanes; ++lane) {
            squares[lane] *= squares[lane];
        }
        for (std::size_t lane = 0; lane < kMaxLanes; ++lane) {
            windowEnergy[lane] += squares[lane];
        }
        if (frames >= tailBegin && frames - tailBegin < tailFrames) {
            for (std::size_t lane = 0; lane < kMaxLanes; ++lane) {
                tailEnergy[lane] += squares[lane];
            }
        }
        ++frames;
        if (++windowFill == windowFrames) {
            closeWindow();
        }
    }
}

void ResponseStream::closeWindow() {
    for (const std::size_t lane : lanesInUse) {
        windows[lane].push_back(windowEnergy[lane]);
    }
    windowEnergy.fill(0.0);
    windowFill = 0;
    // Lane 0 stands for all lanes in use, since they gain a window together. At 65536 windows of
    // one frame they become 32768 of two; sums are added, so the total energy is unchanged.
    if (windows[0].size() == kMaxWindows) {
        for (const std::size_t lane : lanesInUse) {
            halve(windows[lane], [](double a, double b) { return a + b; });
        }
        windowFrames *= 2;
    }
}

// Returns a copy with the unfinished window appended, leaving the stream's own windows as they
// are. The last window may therefore be shorter than windowFrames, which the frame count passed
// along reveals.
WindowedEnergy ResponseStream::energyOf(std::size_t lane) const {
    WindowedEnergy energy{windows[lane], windowFrames, frames};
    if (windowFill > 0) {
        energy.energy.push_back(windowEnergy[lane]);
    }
    return energy;
}

// The mean power over the tail window in dB. Absent when the response ended before that window was
// complete, as dividing by its full length would then read too low, and when it holds no energy.
std::optional<double> ResponseStream::tailLevelDb(std::size_t lane) const {
    if (frames < tailBegin + tailFrames || !(tailEnergy[lane] > 0.0)) {
        return std::nullopt;
    }
    return powerToDb(tailEnergy[lane] / static_cast<double>(tailFrames));
}

AnalyzedResponse ResponseStream::finish() {
    AnalyzedResponse response;
    response.sampleRate = sampleRate;
    response.frames = frames;
    const std::size_t channels = channelStates.size();
    for (std::size_t c = 0; c < channels; ++c) {
        ChannelState& state = channelStates[c];
        if (state.spanFill > 0) {
            state.envelope.peaks.push_back(state.spanPeak);
        }
        AnalyzedChannel result;
        result.name = state.name;
        ChannelAnalysis& analysis = result.analysis;
        const std::optional<int64_t> onset = state.onset.onset();
        // The peak is a magnitude, so ten times its logarithm is doubled: 0.5 gives about -6.02
        // dB.
        analysis.peakDb = 2.0 * powerToDb(state.onset.peak);
        analysis.dcOffset = frames > 0 ? state.sum / static_cast<double>(frames) : 0.0;
        // Without an onset the decay is integrated from the first frame and the pre-delay is not
        // set. The bands below share their channel's broadband start.
        const int64_t start = onset.value_or(0);
        if (onset) {
            analysis.preDelaySeconds = static_cast<double>(*onset) / sampleRate;
        }
        result.decay = computeEnergyDecay(energyOf(c), sampleRate, start);
        analysis.broadband = measureDecay(result.decay, sampleRate, tailLevelDb(c));
        for (std::size_t b = 0; b < reportBands().size(); ++b) {
            BandMeasures measured{reportBands()[b], std::nullopt};
            if (const std::optional<std::size_t> lane = bandLane[b * channels + c]) {
                measured.measures =
                    measureDecay(computeEnergyDecay(energyOf(*lane), sampleRate, start), sampleRate,
                                 tailLevelDb(*lane));
            }
            analysis.bands.push_back(measured);
        }
        result.envelope = std::move(state.envelope);
        response.channels.push_back(std::move(result));
    }
    if (spectrogram) {
        // Must come before the move, as it adds the spectra centred near the end.
        spectrogram->finish();
        response.spectrogram = std::move(spectrogram);
    }
    return response;
}

// The length is taken from the first channel, so the others must hold at least as many samples. An
// empty list or more than two channels throws in the stream's constructor, before any pointer is
// filled in.
AnalyzedResponse analyzeSignals(std::span<const ChannelSignal> channels, double sampleRate,
                                bool withSpectrogram) {
    std::vector<std::string> names;
    for (const ChannelSignal& channel : channels) {
        names.push_back(channel.name);
    }
    ResponseStream stream(std::move(names), sampleRate, withSpectrogram);
    const std::size_t frames = channels.empty() ? 0 : channels.front().samples.size();
    constexpr std::size_t kBlock = 4096;
    for (std::size_t start = 0; start < frames; start += kBlock) {
        std::array<const double*, kMaxChannels> pointers{};
        for (std::size_t c = 0; c < channels.size(); ++c) {
            pointers[c] = channels[c].samples.data() + start;
        }
        stream.take(std::span(pointers.data(), channels.size()), std::min(kBlock, frames - start));
    }
    return stream.finish();
}

// Runs one unnamed channel through the stream without a spectrogram.
ChannelAnalysis analyzeChannel(std::span<const double> response, double sampleRate) {
    const ChannelSignal channel[] = {{"", response}};
    return analyzeSignals(channel, sampleRate, false).channels.front().analysis;
}

} // namespace quenvale::analysis
