/*
 * Pulls stereo blocks from a source through the plug-in into a sink, then feeds silence to collect
 * the tail. The sample type is chosen once per render, and the same templated code then handles
 * float and double. The tail either has a fixed length or runs until a trimmer reports enough
 * silence or the limit is reached. The input has to be rendered completely before the tail, since
 * both use the same buffers and the same running plug-in state.
 */
#include "render_loop.h"

#include "progress.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace quenvale::render {

namespace {

// Counts what reaches the sink, so that the result knows the output length.
class CountingSink final : public StereoSink {
public:
    explicit CountingSink(StereoSink& inner) : inner(inner) {}
    void write(const float* left, const float* right, int32_t frames) override {
        // Frames are counted only after the inner sink has returned, so a write that throws is not
        // included.
        inner.write(left, right, frames);
        written += frames;
    }
    void write(const double* left, const double* right, int32_t frames) override {
        inner.write(left, right, frames);
        written += frames;
    }
    int64_t written = 0;

private:
    StereoSink& inner;
};

// The peak magnitude over at least the last `span` frames (and less than
// twice that), for a tail that is cut off while still ringing.
class RecentPeak {
public:
    // The span must be at least 1, because the fill counter is compared after it has been
    // incremented and would never equal 0.
    explicit RecentPeak(int64_t span) : span(span) {}

    template <typename Sample> void take(const Sample* left, const Sample* right, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i) {
            current = std::max({current, std::fabs(static_cast<double>(left[i])),
                                std::fabs(static_cast<double>(right[i]))});
            // Two windows take turns. With a span of 48000, after 60000 frames the previous window
            // covers the first 48000 and the current one the other 12000, so a peak just before
            // the switch is not lost.
            if (++fill == span) {
                previous = current;
                current = 0.0;
                fill = 0;
            }
        }
    }
    double peak() const { return std::max(previous, current); }

private:
    int64_t span;
    int64_t fill = 0;
    double current = 0.0;
    double previous = 0.0;
};

template <typename Sample> class BlockRenderer {
public:
    BlockRenderer(const host::PluginInstance& plugin, int32_t blockSize)
        : plugin(plugin), inputLeft(blockSize), inputRight(blockSize), outputLeft(blockSize),
          outputRight(blockSize) {}

    // Feeds the input, block by block, and returns its length in frames.
    int64_t renderInput(StereoSource& source, StereoSink& sink, Progress& progress) {
        int64_t done = 0;
        for (;;) {
            // A block may be shorter than the buffers; only the frames actually read are processed
            // and written. Zero or a negative count ends the input.
            const int32_t frames = source.read(inputLeft.data(), inputRight.data(), blockSize());
            if (frames <= 0) {
                return done;
            }
            process(frames);
            sink.write(outputLeft.data(), outputRight.data(), frames);
            done += frames;
            progress.update(done, false);
        }
    }

    void renderFixedTail(int64_t tailFrames, int64_t inputFrames, StereoSink& sink,
                         Progress& progress) {
        // The callback always asks for more, so the tail runs for its full length whether or not
        // it is silent.
        renderSilence(tailFrames, inputFrames, false, progress, [&](int32_t frames) {
            sink.write(outputLeft.data(), outputRight.data(), frames);
            return true;
        });
    }

    // Answers the peak of the last second when the tail was cut off at its
    // longest while still audible.
    std::optional<double> renderUntilSilent(const TailRule& rule, int64_t inputFrames,
                                            StereoSink& sink, Progress& progress,
                                            int64_t framesPerSecond) {
        SilenceTrimmer<Sample> trimmer(rule.silenceToEndFrames);
        RecentPeak recent(framesPerSecond);
        // The trimmer is given the sink and decides what to write, while the peak is taken from
        // the plug-in's output directly.
        renderSilence(rule.longestFrames, inputFrames, true, progress, [&](int32_t frames) {
            trimmer.take(outputLeft.data(), outputRight.data(), frames, sink);
            recent.take(outputLeft.data(), outputRight.data(), frames);
            return !trimmer.silentLongEnough();
        });
        // The loop can end through silence or through the limit, so the trimmer is asked again.
        // Silence completed in the very last allowed block still counts as a tail that died away.
        if (trimmer.silentLongEnough()) {
            return std::nullopt;
        }
        return recent.peak();
    }

private:
    int32_t blockSize() const { return static_cast<int32_t>(inputLeft.size()); }

    // Feeds silence, at most `limit` frames, and hands each output block to
    // `take` until it answers false.
    template <typename Take>
    void renderSilence(int64_t limit, int64_t inputFrames, bool openEnded, Progress& progress,
                       Take take) {
        // The buffers still hold input samples, which would otherwise be played again as part of
        // the tail. One clearing is enough, as nothing refills them during the loop.
        silenceInput();
        for (int64_t done = 0; done < limit;) {
            // The last block is shortened to meet the limit exactly: 1000 frames with blocks of
            // 512 are run as 512 and 488. A limit of 0 processes nothing.
            const auto frames = static_cast<int32_t>(std::min<int64_t>(blockSize(), limit - done));
            process(frames);
            done += frames;
            // The input length is added so that the progress goes on from where renderInput
            // stopped.
            progress.update(inputFrames + done, openEnded);
            if (!take(frames)) {
                return;
            }
        }
    }

    void silenceInput() {
        std::fill(inputLeft.begin(), inputLeft.end(), Sample(0));
        std::fill(inputRight.begin(), inputRight.end(), Sample(0));
    }

    void process(int32_t frames) {
        Sample* inputs[2] = {inputLeft.data(), inputRight.data()};
        Sample* outputs[2] = {outputLeft.data(), outputRight.data()};
        // The choice is made at compile time, because each call accepts only its own sample type
        // and the other branch would not compile.
        if constexpr (std::is_same_v<Sample, float>) {
            plugin.processReplacing(inputs, outputs, frames);
        } else {
            plugin.processDoubleReplacing(inputs, outputs, frames);
        }
    }

    const host::PluginInstance& plugin;
    std::vector<Sample> inputLeft;
    std::vector<Sample> inputRight;
    std::vector<Sample> outputLeft;
    std::vector<Sample> outputRight;
};

template <typename Sample>
RenderResult renderIn(const host::PluginInstance& plugin, StereoSource& source, StereoSink& sink,
                      const RenderSettings& settings, Progress& progress) {
    // The tail may be trimmed before it reaches the sink, so the output length is counted here and
    // not derived from the frames processed.
    CountingSink counted(sink);
    BlockRenderer<Sample> renderer(plugin, settings.blockSize);
    RenderResult result;
    result.inputFrames = renderer.renderInput(source, counted, progress);
    // The presence of a fixed length is tested, not its value, so a length of 0 means no tail at
    // all and not an open-ended one.
    if (settings.tail.fixedFrames) {
        renderer.renderFixedTail(*settings.tail.fixedFrames, result.inputFrames, counted, progress);
    } else {
        // One second in frames is the peak's span; the lower bound of 1 keeps RecentPeak's
        // precondition for rates that round to 0.
        result.tailCutOffPeak =
            renderer.renderUntilSilent(settings.tail, result.inputFrames, counted, progress,
                                       std::max<int64_t>(1, std::llround(settings.sampleRate)));
    }
    result.outputFrames = counted.written;
    return result;
}

} // namespace

RenderResult renderThrough(const host::PluginInstance& plugin, StereoSource& source,
                           StereoSink& sink, const RenderSettings& settings, Progress& progress) {
    // The plug-in has to be started before the first block, with the same block size that the
    // renderer's buffers get, since no later call passes more frames than that.
    plugin.start(settings.sampleRate, settings.blockSize);
    const RenderResult result = settings.precision == Precision::float64
                                    ? renderIn<double>(plugin, source, sink, settings, progress)
                                    : renderIn<float>(plugin, source, sink, settings, progress);
    // In VST 2 a value of 0 here suspends processing, so it must follow the last tail block.
    plugin.dispatch(vst2::effMainsChanged, 0, 0);
    return result;
}

} // namespace quenvale::render
