#include "commands.h"

#include "demo.h"
#include "exit_status.h"
#include "output_file.h"
#include "plugin_session.h"
#include "progress.h"
#include "render_loop.h"
#include "sound_file.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <unistd.h>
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

struct OutputPlan {
    std::string path;
    int format;
    int sampleRate;
};

// Renders `source` into the output, after whatever `prelude` writes first;
// the file appears only when all of it succeeded.
void renderToFile(PluginSession& session, StereoSource& source, const OutputPlan& plan,
                  const Options& options, const std::function<void(StereoSink&)>& prelude) {
    PendingFile pending(plan.path, options.force);
    SoundFileWriter writer(pending, plan.path, plan.format, plan.sampleRate);
    prelude(writer);
    RenderSettings settings;
    settings.precision = options.precision;
    settings.blockSize = options.blockSize;
    settings.sampleRate = static_cast<float>(plan.sampleRate);
    settings.tail = tailRuleFor(options.tailSeconds, plan.sampleRate);
    const bool showProgress = !options.quiet && isatty(STDERR_FILENO);
    Progress progress(showProgress, plan.sampleRate,
                      source.length() + settings.tail.fixedFrames.value_or(0));
    renderThrough(session.instance(), source, writer, settings, progress);
    writer.finish();
    pending.commit();
    progress.finish();
    if (writer.clippedSamples() > 0 && !options.quiet) {
        std::fprintf(stderr, "quenvale-render: %lld samples clipped at full scale in %s\n",
                     static_cast<long long>(writer.clippedSamples()), plan.path.c_str());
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
        std::printf("%-12s %-8s %-8s %-12s %s\n", kParameterOptions[index], parameter.name.c_str(),
                    shortest(parameter.defaultValue).c_str(), shortest(parameter.value).c_str(),
                    parameter.display.c_str());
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
    PluginSession session = configuredSession(options);
    saveRequestedPreset(session, options);
    renderToFile(session, reader, plan, options, [](StereoSink&) {});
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
    PluginSession session = configuredSession(options);
    saveRequestedPreset(session, options);
    const StereoBuffer dry = synthesiseDemo(kDemoSampleRate);
    BufferSource source(dry);
    renderToFile(session, source, plan, options, [&dry](StereoSink& sink) {
        sink.write(dry.left.data(), dry.right.data(), static_cast<int32_t>(dry.left.size()));
        const std::vector<float> gap(static_cast<size_t>(kDemoGapSeconds * kDemoSampleRate), 0.0f);
        sink.write(gap.data(), gap.data(), static_cast<int32_t>(gap.size()));
    });
}

} // namespace quenvale::render
