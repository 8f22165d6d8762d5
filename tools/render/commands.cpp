#include "commands.h"

#include "demo.h"
#include "exit_status.h"
#include "impulse_response.h"
#include "output_file.h"
#include "plugin_session.h"
#include "progress.h"
#include "render_loop.h"
#include "response_analysis.h"
#include "sound_file.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quenvale::render {

namespace {

// The plug-in with the preset loaded and the parameter options on top.
PluginSession configuredSession(const Options& options) {
    PluginSession session;
    if (!options.presetPath.empty()) {
        std::string error;
        const auto preset = presets::readPresetFile(options.presetPath, session.identity(), error);
        if (!preset) {
            throw RenderError(ExitStatus::badPreset, error);
        }
        session.loadPreset(*preset, options.presetPath);
    }
    session.setParameters(options.parameters);
    return session;
}

// The preset target may not be the audio output or an input either.
void checkPresetTarget(const Options& options) {
    if (options.savePresetPath.empty()) {
        return;
    }
    if (!options.output.empty() && sameFile(options.savePresetPath, options.output)) {
        throw RenderError(ExitStatus::outputRefused,
                          "--save-preset names the audio output " + options.output);
    }
    std::vector<std::string> filesRead;
    if (!options.input.empty()) {
        filesRead.push_back(options.input);
    }
    checkOutputTarget(options.savePresetPath, options.force, filesRead);
}

void saveRequestedPreset(const PluginSession& session, const Options& options) {
    if (!options.savePresetPath.empty()) {
        writeWholeFile(options.savePresetPath, options.force, session.programFile());
    }
}

std::vector<std::string> filesReadBy(const Options& options) {
    std::vector<std::string> files;
    for (const std::string* path : {&options.input, &options.presetPath}) {
        if (!path->empty()) {
            files.push_back(*path);
        }
    }
    return files;
}

std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The plot may not be the audio output or the preset, nor a file read.
void checkPlotTarget(const Options& options) {
    if (options.plotPath.empty()) {
        return;
    }
    for (const std::string* other : {&options.output, &options.savePresetPath}) {
        if (!other->empty() && sameFile(options.plotPath, *other)) {
            throw RenderError(ExitStatus::outputRefused,
                              "--plot names " + *other + ", which the render writes as well");
        }
    }
    checkOutputTarget(options.plotPath, options.force, filesReadBy(options));
}

bool wantsResponse(const Options& options) {
    return options.analyze || !options.plotPath.empty();
}

struct OutputPlan {
    std::string path;
    int format;
    int sampleRate;
};

// The output's temporary file and its writer, opened before the render so
// that a folder that cannot take it fails at once.
struct PendingOutput {
    PendingFile pending;
    SoundFileWriter writer;

    PendingOutput(const OutputPlan& plan, bool force)
        : pending(plan.path, force), writer(pending, plan.path, plan.format, plan.sampleRate) {}

    void commit(const OutputPlan& plan, const Options& options) {
        writer.finish();
        pending.commit();
        if (writer.clippedSamples() > 0 && !options.quiet) {
            std::fprintf(stderr, "quenvale-render: %lld samples clipped at full scale in %s\n",
                         static_cast<long long>(writer.clippedSamples()), plan.path.c_str());
        }
    }
};

RenderSettings settingsFor(const Options& options, int sampleRate, const TailRule& tail) {
    RenderSettings settings;
    settings.precision = options.precision;
    settings.blockSize = options.blockSize;
    settings.sampleRate = static_cast<float>(sampleRate);
    settings.tail = tail;
    return settings;
}

Progress progressFor(const Options& options, int sampleRate, int64_t expectedFrames) {
    return Progress(!options.quiet && isatty(STDERR_FILENO), sampleRate, expectedFrames);
}

// What the report and the plot say about the render.
analysis::ResponseDescription describe(const PluginSession& session, const Options& options,
                                       int sampleRate, std::string title) {
    analysis::ResponseDescription description{std::move(title), {}, {}};
    for (const ParameterReport& parameter : session.parameterReport()) {
        description.settings.push_back({parameter.name, parameter.value});
    }
    description.details = std::to_string(sampleRate) + " Hz, " +
                          (options.precision == Precision::float64 ? "64" : "32") +
                          "-bit processing";
    return description;
}

// Renders `source` into the output, after whatever `prelude` writes first;
// the file appears only when all of it succeeded. The rendered part (not the
// prelude) is what the analysis and the plot see.
void renderToFile(PluginSession& session, StereoSource& source, const OutputPlan& plan,
                  const Options& options, const std::function<void(StereoSink&)>& prelude,
                  const std::string& title) {
    PendingOutput output(plan, options.force);
    prelude(output.writer);
    const RenderSettings settings =
        settingsFor(options, plan.sampleRate, tailRuleFor(options.tailSeconds, plan.sampleRate));
    Progress progress = progressFor(options, plan.sampleRate,
                                    source.length() + settings.tail.fixedFrames.value_or(0));
    ResponseCapture capture(&output.writer, plan.sampleRate, settings.tail.silenceToEndFrames);
    StereoSink& sink = wantsResponse(options) ? static_cast<StereoSink&>(capture) : output.writer;
    renderThrough(session.instance(), source, sink, settings, progress);
    output.commit(plan, options);
    progress.finish();
    if (wantsResponse(options)) {
        reportResponse(capture, plan.sampleRate, describe(session, options, plan.sampleRate, title),
                       options);
    }
}

} // namespace

void listParameters(const Options& options) {
    checkPresetTarget(options);
    PluginSession session = configuredSession(options);
    saveRequestedPreset(session, options);
    std::printf("%-12s %-8s %-8s %-12s %s\n", "option", "name", "default", "value", "display");
    const auto report = session.parameterReport();
    for (int index = 0; index < kParameterCount; ++index) {
        const ParameterReport& parameter = report[static_cast<size_t>(index)];
        std::printf("%-12s %-8s %-8s %-12s %s\n",
                    product::kParameters[static_cast<size_t>(index)].renderOption,
                    parameter.name.c_str(), shortest(parameter.defaultValue).c_str(),
                    shortest(parameter.value).c_str(), parameter.display.c_str());
    }
}

void savePresetOnly(const Options& options) {
    checkPresetTarget(options);
    saveRequestedPreset(configuredSession(options), options);
}

void renderFile(const Options& options) {
    SoundFileReader reader(options.input);
    checkOutputTarget(options.output, options.force, filesReadBy(options));
    const OutputPlan plan{
        options.output,
        outputFormatFor(options.output, reader.format(), options.format, reader.sampleRate()),
        reader.sampleRate()};
    checkPresetTarget(options);
    checkPlotTarget(options);
    PluginSession session = configuredSession(options);
    saveRequestedPreset(session, options);
    renderToFile(
        session, reader, plan, options, [](StereoSink&) {}, "Quenvale: " + options.input);
}

void renderDemo(const Options& options) {
    // The dry example has no file format of its own; 24-bit keeps it small
    // and far below audible quantisation.
    checkOutputTarget(options.output, options.force, filesReadBy(options));
    const OutputPlan plan{
        options.output,
        outputFormatFor(options.output, SF_FORMAT_PCM_24, options.format, kDemoSampleRate),
        kDemoSampleRate};
    checkPresetTarget(options);
    checkPlotTarget(options);
    PluginSession session = configuredSession(options);
    saveRequestedPreset(session, options);
    const StereoBuffer dry = synthesiseDemo(kDemoSampleRate);
    BufferSource source(dry);
    renderToFile(
        session, source, plan, options,
        [&dry](StereoSink& sink) {
            sink.write(dry.left.data(), dry.right.data(), static_cast<int32_t>(dry.left.size()));
            const std::vector<float> gap(static_cast<size_t>(kDemoGapSeconds * kDemoSampleRate),
                                         0.0f);
            sink.write(gap.data(), gap.data(), static_cast<int32_t>(gap.size()));
        },
        "Quenvale demo (the part through the reverb)");
}

void renderImpulseResponse(const Options& options) {
    const int rate = options.sampleRate.value_or(kImpulseResponseDefaultRate);
    // Without --format the file holds the samples as the plug-in gave them.
    const int renderedFormat =
        options.precision == Precision::float64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    const OutputPlan plan{options.output,
                          outputFormatFor(options.output, renderedFormat, options.format, rate),
                          rate};
    checkOutputTarget(options.output, options.force, filesReadBy(options));
    checkPresetTarget(options);
    checkPlotTarget(options);
    PluginSession session = configuredSession(options);
    saveRequestedPreset(session, options);
    // Wet only, unless --mix asks for some of the impulse itself.
    std::array<std::optional<float>, kParameterCount> wet{};
    wet[product::kDryWet] = options.parameters[product::kDryWet].value_or(1.0f);
    session.setParameters(wet);

    PendingOutput output(plan, options.force);
    const TailRule rule = tailRuleFor(options.tailSeconds, rate);
    ResponseCapture capture(nullptr, rate, rule.silenceToEndFrames);
    const bool openEnded = !options.tailSeconds;
    ImpulseSource fixedLength;
    ImpulseSource untilDecayed(capture, std::llround(kLongestImpulseResponseSeconds * rate));
    ImpulseSource& source = openEnded ? untilDecayed : fixedLength;
    TailRule tail = rule;
    tail.fixedFrames = rule.fixedFrames.value_or(0);
    Progress progress = progressFor(options, rate, 1 + rule.fixedFrames.value_or(0));
    renderThrough(session.instance(), source, capture, settingsFor(options, rate, tail), progress);
    progress.finish();
    if (openEnded) {
        capture.keepFirst(capture.decay().keptLength());
    }
    if (source.cutOff() && !options.quiet) {
        std::fprintf(stderr,
                     "quenvale-render: the response had not decayed 90 dB below its peak %g s "
                     "after the impulse; it ends there (--tail sets a length)\n",
                     kLongestImpulseResponseSeconds);
    }
    capture.replayInto(output.writer);
    output.commit(plan, options);
    reportResponse(capture, rate, describe(session, options, rate, "Quenvale impulse response"),
                   options);
}

} // namespace quenvale::render
