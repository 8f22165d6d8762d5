#include "commands.h"

#include "demo.h"
#include "exit_status.h"
#include "impulse_response.h"
#include "output_file.h"
#include "plugin_session.h"
#include "progress.h"
#include "render_loop.h"
#include "response_analysis.h"
#include "sound_file_reader.h"
#include "sound_file_writer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <thread>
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
    if (options.presetName) {
        session.setProgramName(*options.presetName);
    }
    return session;
}

// The preset target may not be the audio output or an input either.
std::string checkPresetTarget(const Options& options) {
    if (options.savePresetPath.empty()) {
        return {};
    }
    if (!options.output.empty() && sameFile(options.savePresetPath, options.output)) {
        throw RenderError(ExitStatus::outputRefused,
                          "--save-preset names the audio output " + options.output);
    }
    std::vector<std::string> filesRead;
    if (!options.input.empty()) {
        filesRead.push_back(options.input);
    }
    return checkOutputTarget(options.savePresetPath, options.force, filesRead);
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
std::string checkPlotTarget(const Options& options) {
    if (options.plotPath.empty()) {
        return {};
    }
    for (const std::string* other : {&options.output, &options.savePresetPath}) {
        if (!other->empty() && sameFile(options.plotPath, *other)) {
            throw RenderError(ExitStatus::outputRefused,
                              "--plot names " + *other + ", which the render writes as well");
        }
    }
    return checkOutputTarget(options.plotPath, options.force, filesReadBy(options));
}

bool wantsResponse(const Options& options) {
    return options.analyze || !options.plotPath.empty();
}

// Every file a command writes, each checked before the render, and put in
// place together at the end, or none of them.
struct CommandOutputs {
    std::string audioPath;
    std::string presetPath;
    std::string plotPath;
    std::optional<PendingFile> audio;
    std::optional<PendingFile> preset;
    std::optional<PendingFile> plot;

    // The checks of every target, before anything is rendered.
    explicit CommandOutputs(const Options& options)
        : audioPath(options.output.empty()
                        ? std::string()
                        : checkOutputTarget(options.output, options.force, filesReadBy(options))),
          presetPath(checkPresetTarget(options)), plotPath(checkPlotTarget(options)) {}

    // Creates the files in their folders, so that one that cannot take a
    // file fails before the render.
    void open(const Options& options) {
        if (!audioPath.empty()) {
            audio.emplace(options.output, audioPath, options.force);
        }
        if (!presetPath.empty()) {
            preset.emplace(options.savePresetPath, presetPath, options.force);
        }
        if (!plotPath.empty()) {
            plot.emplace(options.plotPath, plotPath, options.force, PendingFile::Named{});
        }
    }

    void commit() {
        std::vector<PendingFile*> files;
        for (std::optional<PendingFile>* file : {&audio, &preset, &plot}) {
            if (*file) {
                files.push_back(&**file);
            }
        }
        commitTogether(files);
    }
};

void writePreset(CommandOutputs& outputs, const PluginSession& session) {
    if (outputs.preset) {
        writeWholeFile(*outputs.preset, presets::isBankPath(outputs.preset->name())
                                            ? session.bankFile()
                                            : session.programFile());
    }
}

Dither ditherFor(const Options& options, const OutputFormat& format) {
    return options.dither && dithersByDefault(format.format) ? Dither::tpdf : Dither::off;
}

void reportClipping(const SoundFileWriter& writer, const Options& options) {
    if (writer.clippedSamples() > 0 && !options.quiet) {
        std::fprintf(stderr, "quenvale-render: %lld samples clipped at full scale in %s\n",
                     static_cast<long long>(writer.clippedSamples()), options.output.c_str());
    }
}

RenderSettings settingsFor(const Options& options, int sampleRate, const TailRule& tail) {
    RenderSettings settings;
    settings.precision = options.precision;
    settings.blockSize = options.blockSize;
    settings.sampleRate = static_cast<float>(sampleRate);
    settings.tail = tail;
    return settings;
}

Progress progressFor(const Options& options, int sampleRate, int64_t expectedFrames) {
    return Progress(!options.quiet && options.progressBar && isatty(STDERR_FILENO), sampleRate,
                    expectedFrames);
}

// The most frames a render of `inputFrames` (0: not known) can write.
int64_t plannedFrames(int64_t inputFrames, bool inputLengthKnown, const TailRule& tail) {
    if (!inputLengthKnown) {
        return 0;
    }
    return inputFrames + tail.fixedFrames.value_or(tail.longestFrames);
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

// The analysis report and the plot, the plot into its pending file.
void reportAndPlot(const analysis::AnalyzedResponse& response,
                   const analysis::ResponseDescription& description, const Options& options,
                   CommandOutputs& outputs) {
    Options staged = options;
    std::optional<RemovedOnSignal> plotterPartial;
    if (outputs.plot) {
        staged.plotPath = outputs.plot->stagingPath();
        // The plotter writes its picture beside the name it is given first.
        plotterPartial.emplace(staged.plotPath + ".partial-" + std::to_string(getpid()));
    }
    try {
        reportResponse(response, description, staged);
    } catch (const RenderError& error) {
        std::string message = error.what();
        if (outputs.plot) {
            const size_t at = message.find(staged.plotPath);
            if (at != std::string::npos) {
                message.replace(at, staged.plotPath.size(), options.plotPath);
            }
        }
        throw RenderError(error.status(), message);
    }
}

struct OutputPlan {
    OutputFormat format;
    int sampleRate;
    Metadata metadata; // copied from the input
};

// Says so when an open-ended tail reached its longest while still ringing.
void warnIfTailCutOff(const RenderResult& result, const Options& options) {
    if (!result.tailCutOffPeak || options.quiet) {
        return;
    }
    const double peakDb = 20.0 * std::log10(std::max(*result.tailCutOffPeak, 1e-30));
    std::fprintf(stderr,
                 "quenvale-render: the tail was cut off after %g s while still peaking at "
                 "%.1f dBFS; --tail SECONDS renders a longer one (up to %g s)\n",
                 kLongestAutomaticTailSeconds, peakDb, kLongestFixedTail);
}

// The analysis of what passes on its way to `sink`, when one is asked for;
// with `inputEnd`, of what follows the input on its own as well.
std::optional<ResponseAnalysisSink> analysisFor(const Options& options, StereoSink& sink,
                                                int sampleRate,
                                                std::optional<int64_t> inputEnd = std::nullopt) {
    std::optional<ResponseAnalysisSink> analysis;
    if (wantsResponse(options)) {
        analysis.emplace(sink, sampleRate, !options.plotPath.empty(), inputEnd);
    }
    return analysis;
}

// Renders `source` into the output, after whatever `prelude` writes first;
// the files appear only when all of it succeeded. The rendered part (not the
// prelude) is what the analysis and the plot see, as it passes.
void renderToFile(PluginSession& session, StereoSource& source, const OutputPlan& plan,
                  const Options& options, CommandOutputs& outputs,
                  const std::function<void(StereoSink&)>& prelude, const std::string& title) {
    outputs.open(options);
    writePreset(outputs, session);
    SoundFileWriter writer(*outputs.audio, plan.format, plan.sampleRate,
                           ditherFor(options, plan.format));
    writer.tag(plan.metadata);
    prelude(writer);
    const RenderSettings settings =
        settingsFor(options, plan.sampleRate, tailRuleFor(options.tailSeconds, plan.sampleRate));
    Progress progress = progressFor(options, plan.sampleRate,
                                    source.length() + settings.tail.fixedFrames.value_or(0));
    // Where the input's length is known, the release after it is measured too.
    const std::optional<int64_t> inputEnd =
        source.length() > 0 ? std::optional(source.length()) : std::nullopt;
    std::optional<ResponseAnalysisSink> analysis =
        analysisFor(options, writer, plan.sampleRate, inputEnd);
    StereoSink& sink = analysis ? static_cast<StereoSink&>(*analysis) : writer;
    const RenderResult result = renderThrough(session.instance(), source, sink, settings, progress);
    writer.finish();
    progress.finish();
    warnIfTailCutOff(result, options);
    if (analysis) {
        reportAndPlot(analysis->finish(), describe(session, options, plan.sampleRate, title),
                      options, outputs);
    }
    outputs.commit();
    reportClipping(writer, options);
}

// The plug-in set up for an impulse response: wet only, unless --mix asks
// for some of the impulse itself.
PluginSession impulseResponseSession(const Options& options) {
    PluginSession session = configuredSession(options);
    std::array<std::optional<float>, kParameterCount> wet{};
    wet[product::kDryWet] = options.parameters[product::kDryWet].value_or(1.0f);
    session.setParameters(wet);
    return session;
}

// The length of an open-ended impulse response: a first render, followed
// only by the decay watch, finds where it has died away (the plug-in is the
// same every time it is created, so a second render gives the same frames
// again, to be written and analysed as they pass without keeping them).
struct ResponseLength {
    int64_t frames;
    bool cutOff;
};

ResponseLength impulseResponseLength(const Options& options, int rate, const TailRule& rule,
                                     int64_t longest) {
    PluginSession session = impulseResponseSession(options);
    DecayWatchSink watch(rate, rule.silenceToEndFrames);
    ImpulseSource source(watch.decay(), longest);
    TailRule tail = rule;
    tail.fixedFrames = 0;
    Progress progress = progressFor(options, rate, 0);
    renderThrough(session.instance(), source, watch, settingsFor(options, rate, tail), progress);
    progress.finish();
    return {watch.decay().keptLength(), source.cutOff()};
}

} // namespace

void listParameters(const Options& options) {
    CommandOutputs outputs(options);
    PluginSession session = configuredSession(options);
    outputs.open(options);
    writePreset(outputs, session);
    outputs.commit();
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
    CommandOutputs outputs(options);
    PluginSession session = configuredSession(options);
    outputs.open(options);
    writePreset(outputs, session);
    outputs.commit();
}

void renderFile(const Options& options) {
    SoundFileReader reader(options.input);
    CommandOutputs outputs(options);
    const TailRule tail = tailRuleFor(options.tailSeconds, reader.sampleRate());
    const OutputPlan plan{
        outputFormatFor(options.output, containerName(options.output, options.type),
                        reader.format(), options.format, reader.sampleRate(),
                        plannedFrames(reader.length(), reader.lengthKnown(), tail),
                        options.compression),
        reader.sampleRate(), reader.metadata()};
    PluginSession session = configuredSession(options);
    renderToFile(
        session, reader, plan, options, outputs, [](StereoSink&) {}, "Quenvale: " + options.input);
}

namespace {

// DIR/NAME of the input, with the extension --type names, if any.
std::string batchOutputName(const std::string& input, const Options& options) {
    std::filesystem::path name = std::filesystem::path(input).filename();
    if (!options.type.empty()) {
        name.replace_extension(options.type);
    }
    return (std::filesystem::path(options.outputFolder) / name).string();
}

// The cores this process may run on (taskset and cgroups may allow fewer
// than the machine has).
int usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return std::max(1, CPU_COUNT(&allowed));
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct BatchResult {
    std::optional<ExitStatus> failure;
    std::string message;
};

BatchResult renderOne(const Options& job) {
    try {
        renderFile(job);
        return {std::nullopt, job.input + " -> " + job.output};
    } catch (const RenderError& error) {
        return {error.status(), job.input + ": " + error.what()};
    } catch (const std::exception& error) {
        return {ExitStatus::internalError, job.input + ": " + error.what()};
    }
}

} // namespace

void renderBatch(const Options& options) {
    if (!std::filesystem::is_directory(options.outputFolder)) {
        throw RenderError(ExitStatus::outputFailed,
                          "--out-dir " + options.outputFolder + " is not an existing folder");
    }
    std::vector<Options> jobs;
    for (const std::string& input : options.inputs) {
        Options job = options;
        job.mode = Mode::render;
        job.input = input;
        job.output = batchOutputName(input, options);
        job.progressBar = false;
        for (const Options& earlier : jobs) {
            if (earlier.output == job.output) {
                throw RenderError(ExitStatus::outputRefused, earlier.input + " and " + input +
                                                                 " would both be written to " +
                                                                 job.output);
            }
        }
        jobs.push_back(std::move(job));
    }
    std::vector<BatchResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::mutex reporting;
    auto work = [&] {
        for (size_t index = next++; index < jobs.size(); index = next++) {
            results[index] = renderOne(jobs[index]);
            const std::lock_guard<std::mutex> turn(reporting);
            if (!options.quiet || results[index].failure) {
                std::fprintf(stderr, "quenvale-render: %s\n", results[index].message.c_str());
            }
        }
    };
    const size_t threads = std::min<size_t>(jobs.size(), options.jobs.value_or(usableCores()));
    std::vector<std::thread> workers;
    for (size_t thread = 1; thread < threads; ++thread) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    const auto failed = std::find_if(results.begin(), results.end(),
                                     [](const BatchResult& result) { return result.failure; });
    if (failed != results.end()) {
        const auto count = std::count_if(results.begin(), results.end(),
                                         [](const BatchResult& result) { return result.failure; });
        throw RenderError(*failed->failure, std::to_string(count) + " of " +
                                                std::to_string(results.size()) + " files failed");
    }
}

void renderDemo(const Options& options) {
    // The dry example has no file format of its own; 24-bit keeps it small
    // and far below audible quantisation.
    CommandOutputs outputs(options);
    const StereoBuffer dry = synthesiseDemo(kDemoSampleRate);
    constexpr auto gapFrames = static_cast<int32_t>(kDemoGapSeconds * kDemoSampleRate);
    const auto dryFrames = static_cast<int64_t>(dry.left.size());
    const TailRule tail = tailRuleFor(options.tailSeconds, kDemoSampleRate);
    const OutputPlan plan{
        outputFormatFor(options.output, containerName(options.output, options.type),
                        SF_FORMAT_PCM_24, options.format, kDemoSampleRate,
                        dryFrames + gapFrames + plannedFrames(dryFrames, true, tail),
                        options.compression),
        kDemoSampleRate,
        {}};
    PluginSession session = configuredSession(options);
    BufferSource source(dry);
    renderToFile(
        session, source, plan, options, outputs,
        [&dry](StereoSink& sink) {
            sink.write(dry.left.data(), dry.right.data(), static_cast<int32_t>(dry.left.size()));
            const std::vector<float> gap(static_cast<size_t>(gapFrames), 0.0f);
            sink.write(gap.data(), gap.data(), gapFrames);
        },
        "Quenvale demo (the part through the reverb)");
}

void renderImpulseResponse(const Options& options) {
    const int rate = options.sampleRate.value_or(kImpulseResponseDefaultRate);
    CommandOutputs outputs(options);
    const TailRule rule = tailRuleFor(options.tailSeconds, rate);
    const int64_t longest = std::llround(kLongestImpulseResponseSeconds * rate);
    // Without --format the file holds the samples as the plug-in gave them.
    const int renderedFormat =
        options.precision == Precision::float64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    const OutputFormat format = outputFormatFor(
        options.output, containerName(options.output, options.type), renderedFormat, options.format,
        rate, 1 + rule.fixedFrames.value_or(longest), options.compression);
    outputs.open(options);
    writePreset(outputs, configuredSession(options));

    TailRule tail = rule;
    tail.fixedFrames = rule.fixedFrames.value_or(0);
    if (!options.tailSeconds) {
        const ResponseLength length = impulseResponseLength(options, rate, rule, longest);
        if (length.cutOff && !options.quiet) {
            std::fprintf(stderr,
                         "quenvale-render: the response had not decayed 90 dB below its peak %g "
                         "s after the impulse; it ends there (--tail sets a length)\n",
                         kLongestImpulseResponseSeconds);
        }
        // The impulse frame and the tail after it.
        tail.fixedFrames = std::max<int64_t>(0, length.frames - 1);
    }
    PluginSession session = impulseResponseSession(options);
    SoundFileWriter writer(*outputs.audio, format, rate, ditherFor(options, format));
    std::optional<ResponseAnalysisSink> analysis = analysisFor(options, writer, rate);
    StereoSink& sink = analysis ? static_cast<StereoSink&>(*analysis) : writer;
    ImpulseSource source;
    Progress progress = progressFor(options, rate, 1 + *tail.fixedFrames);
    renderThrough(session.instance(), source, sink, settingsFor(options, rate, tail), progress);
    progress.finish();
    writer.finish();
    if (analysis) {
        reportAndPlot(analysis->finish(),
                      describe(session, options, rate, "Quenvale impulse response"), options,
                      outputs);
    }
    outputs.commit();
    reportClipping(writer, options);
}

} // namespace quenvale::render
