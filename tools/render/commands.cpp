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
#include "tail.h"

#include <algorithm>
#include <array>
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
        // The session has to exist before the preset is read, because the reader is given its
        // identity.
        const auto preset = presets::readPresetFile(options.presetPath, session.identity(), error);
        if (!preset) {
            throw RenderError(ExitStatus::badPreset, error);
        }
        session.loadPreset(*preset, options.presetPath);
    }
    session.setParameters(options.parameters);
    // Set after the preset is loaded, so nothing in that load can replace the name given in the
    // options.
    if (options.presetName) {
        session.setProgramName(*options.presetName);
    }
    return session;
}

// Every file the command reads: none of them is ever overwritten.
std::vector<std::string> filesReadBy(const Options& options) {
    std::vector<std::string> files = options.inputs;
    for (const std::string* path : {&options.input, &options.presetPath}) {
        if (!path->empty()) {
            files.push_back(*path);
        }
    }
    return files;
}

// Without a precision, std::to_chars writes the fewest digits that read back as the same float:
// 0.1f gives "0.1", not "0.100000001". It adds no terminating zero, so the string is built from
// the start and end pointers.
std::string shortest(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A plot is drawn from the analysis, so asking for one turns the analysis on even without the
// report.
bool wantsResponse(const Options& options) {
    return options.analyze || !options.plotPath.empty();
}

// Every file a command writes, each checked before the render, and put in
// place together at the end, or none of them.
class CommandOutputs {
public:
    // The checks of every target, before anything is rendered.
    explicit CommandOutputs(const Options& options) {
        const std::vector<std::string> filesRead = filesReadBy(options);
        const std::array<const std::string*, kRoles> names = {
            &options.output, &options.savePresetPath, &options.plotPath, &options.reportPath};
        for (size_t role = 0; role < kRoles; ++role) {
            outputs[role].name = *names[role];
            if (outputs[role].name.empty()) {
                continue;
            }
            for (size_t earlier = 0; earlier < role; ++earlier) {
                if (!outputs[earlier].name.empty() &&
                    sameFile(outputs[role].name, outputs[earlier].name)) {
                    throw RenderError(ExitStatus::outputRefused,
                                      std::string(kWhat[role]) + " names " + outputs[earlier].name +
                                          ", which the command writes as " + kWhat[earlier]);
                }
            }
            outputs[role].path = checkOutputTarget(outputs[role].name, options.force, filesRead);
        }
    }

    // Creates the files in their folders, so that one that cannot take a
    // file fails before the render.
    void open(const Options& options) {
        for (Output& output : outputs) {
            if (!output.path.empty()) {
                output.file.emplace(output.name, output.path, options.force);
            }
        }
    }

    PendingFile* audio() { return file(kAudio); }
    PendingFile* preset() { return file(kPreset); }
    ResponseTargets responseTargets() { return {file(kReport), file(kPlot)}; }

    // Puts every file in place; `whenWritten` is told before a signal that
    // came meanwhile ends the process.
    void commit(const std::function<void()>& whenWritten) {
        std::vector<PendingFile*> files;
        for (Output& output : outputs) {
            if (output.file) {
                files.push_back(&*output.file);
            }
        }
        commitTogether(files, whenWritten);
    }

private:
    enum Role : size_t { kAudio, kPreset, kPlot, kReport, kRoles };
    static constexpr std::array<const char*, kRoles> kWhat = {"OUT", "--save-preset", "--plot",
                                                              "the analysis file"};

    struct Output {
        std::string name; // as the user gave it
        std::string path; // where it is written; empty: not written
        std::optional<PendingFile> file;
    };

    PendingFile* file(Role role) { return outputs[role].file ? &*outputs[role].file : nullptr; }

    std::array<Output, kRoles> outputs;
};

void writePreset(CommandOutputs& outputs, const PluginSession& session) {
    if (PendingFile* preset = outputs.preset()) {
        writeWholeFile(*preset, presets::isBankPath(preset->name()) ? session.bankFile()
                                                                    : session.programFile());
    }
}

// Both conditions must hold: a format that does not dither by default gets none even when the
// option is on.
Dither ditherFor(const Options& options, const OutputFormat& format) {
    return options.dither && dithersByDefault(format.format) ? Dither::tpdf : Dither::off;
}

// What the render wrote: the file, or with -n what would have been.
std::string renderedName(const Options& options) {
    if (options.nullOutput) {
        return "the render";
    }
    return options.output == kStandardStream ? "standard output" : options.output;
}

void reportClipping(const SoundFileWriter& writer, const Options& options) {
    if (writer.clippedSamples() > 0 && !options.quiet) {
        std::fprintf(stderr, "quenvale-render: %lld samples clipped at full scale in %s\n",
                     static_cast<long long>(writer.clippedSamples()),
                     renderedName(options).c_str());
    }
}

// The rate and the tail are passed in and not read from the options: the rate may come from the
// input file, and the impulse response works out its own tail.
RenderSettings settingsFor(const Options& options, int sampleRate, const TailRule& tail) {
    RenderSettings settings;
    settings.precision = options.precision;
    settings.blockSize = options.blockSize;
    settings.sampleRate = static_cast<float>(sampleRate);
    settings.tail = tail;
    return settings;
}

// Draws only when standard error is a terminal, so redirected output stays free of it. An
// `expectedFrames` of 0 is passed where the length is not known beforehand.
Progress progressFor(const Options& options, int sampleRate, int64_t expectedFrames) {
    return Progress(!options.quiet && options.progressBar && isatty(STDERR_FILENO), sampleRate,
                    expectedFrames);
}

// The most frames a render of `inputFrames` (0: not known) can write.
int64_t plannedFrames(int64_t inputFrames, bool inputLengthKnown, const TailRule& tail) {
    // The tail alone would understate the length, so an unknown input makes the whole plan
    // unknown.
    if (!inputLengthKnown) {
        return 0;
    }
    // An input of 48000 frames with a fixed tail of 96000 gives 144000. An open-ended tail counts
    // at its longest, which makes the result an upper bound.
    return inputFrames + tail.fixedFrames.value_or(tail.longestFrames);
}

// What the report and the plot say about the render.
analysis::ResponseDescription describe(const PluginSession& session, const Options& options,
                                       int sampleRate, std::string title) {
    analysis::ResponseDescription description{std::move(title), {}, {}};
    // Values are read back from the session, so they include what the preset set as well as the
    // parameter options.
    for (const ParameterReport& parameter : session.parameterReport()) {
        description.settings.push_back({parameter.name, parameter.value});
    }
    // Reads, for example, "48000 Hz, 32-bit processing".
    description.details = std::to_string(sampleRate) + " Hz, " +
                          (options.precision == Precision::float64 ? "64" : "32") +
                          "-bit processing";
    return description;
}

// The format of the output, where there is one (not with -n).
std::optional<OutputFormat> formatFor(const Options& options, int inputFormat, int sampleRate,
                                      int64_t plannedFrames) {
    if (options.nullOutput) {
        return std::nullopt;
    }
    return outputFormatFor(options.output, containerName(options.output, options.type), inputFormat,
                           options.format, sampleRate, plannedFrames, options.compression);
}

struct OutputPlan {
    std::optional<OutputFormat> format; // none: no audio file (-n)
    int sampleRate;
    Metadata metadata; // copied from the input
};

// Says so when an open-ended tail reached its longest while still above
// the level at which it would have ended: something audible was cut.
void warnIfTailCutOff(const RenderResult& result, const Options& options, int sampleRate,
                      int64_t framesBefore) {
    if (!result.tailCutOffPeak || *result.tailCutOffPeak < kSilenceThreshold || options.quiet) {
        return;
    }
    const double peakDb = 20.0 * std::log10(*result.tailCutOffPeak);
    const double seconds = static_cast<double>(framesBefore + result.outputFrames) / sampleRate;
    std::fprintf(stderr,
                 "quenvale-render: the tail was cut off %g s after the input while still peaking "
                 "at %.1f dBFS, above the %.0f dBFS at which it ends; %s lasts %.1f s (--tail "
                 "SECONDS renders a longer one, up to %g s)\n",
                 kLongestAutomaticTailSeconds, peakDb, 20.0 * std::log10(kSilenceThreshold),
                 renderedName(options).c_str(), seconds, kLongestFixedTail);
}

// An input without frames still renders (the reverb's tail of nothing),
// but the user hears of it.
void warnIfNoInput(const RenderResult& result, const Options& options) {
    if (result.inputFrames == 0 && !options.quiet) {
        std::fprintf(stderr,
                     "quenvale-render: %s holds no audio (0 frames); %s holds %lld frames "
                     "(the reverb's tail alone)\n",
                     options.input.c_str(), renderedName(options).c_str(),
                     static_cast<long long>(result.outputFrames));
    }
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

// Where the frames go with -n: nowhere, after the analysis has seen them.
class DiscardedFrames final : public StereoSink {
public:
    void write(const float*, const float*, int32_t) override {}
    void write(const double*, const double*, int32_t) override {}
};

// Opens the output file's writer in `writer`; none with -n.
void openWriter(std::optional<SoundFileWriter>& writer, CommandOutputs& outputs,
                const Options& options, const std::optional<OutputFormat>& format, int sampleRate) {
    if (PendingFile* audio = outputs.audio()) {
        writer.emplace(*audio, *format, sampleRate, ditherFor(options, *format));
    }
}

// Writes what comes before the rendered part (the demo's dry example);
// returns the frames written.
using Prelude = std::function<int64_t(StereoSink&)>;

// Renders `source` into the output, after whatever `prelude` writes first;
// the files appear only when all of it succeeded. The rendered part (not the
// prelude) is what the analysis and the plot see, as it passes.
void renderToFile(PluginSession& session, StereoSource& source, const OutputPlan& plan,
                  const Options& options, CommandOutputs& outputs, const Prelude& prelude,
                  const std::string& title, const std::function<void()>& whenWritten = {}) {
    outputs.open(options);
    writePreset(outputs, session);
    std::optional<SoundFileWriter> writer;
    openWriter(writer, outputs, options, plan.format, plan.sampleRate);
    DiscardedFrames discarded;
    StereoSink& file = writer ? static_cast<StereoSink&>(*writer) : discarded;
    if (writer) {
        writer->tag(plan.metadata);
    }
    const int64_t preludeFrames = prelude ? prelude(file) : 0;
    const RenderSettings settings =
        settingsFor(options, plan.sampleRate, tailRuleFor(options.tailSeconds, plan.sampleRate));
    Progress progress = progressFor(options, plan.sampleRate,
                                    source.length() + settings.tail.fixedFrames.value_or(0));
    // Where the input's length is known, the release after it is measured too.
    const std::optional<int64_t> inputEnd =
        source.length() > 0 ? std::optional(source.length()) : std::nullopt;
    std::optional<ResponseAnalysisSink> analysis =
        analysisFor(options, file, plan.sampleRate, inputEnd);
    StereoSink& sink = analysis ? static_cast<StereoSink&>(*analysis) : file;
    const RenderResult result = renderThrough(session.instance(), source, sink, settings, progress);
    if (writer) {
        writer->finish();
    }
    progress.finish();
    warnIfTailCutOff(result, options, plan.sampleRate, preludeFrames);
    if (!prelude) {
        warnIfNoInput(result, options);
    }
    if (analysis) {
        reportResponse(analysis->finish(), describe(session, options, plan.sampleRate, title),
                       options, outputs.responseTargets());
    }
    outputs.commit(whenWritten);
    if (writer) {
        reportClipping(*writer, options);
    }
}

// The plug-in set up for an impulse response: wet only, unless --mix asks
// for some of the impulse itself.
PluginSession impulseResponseSession(const Options& options) {
    PluginSession session = configuredSession(options);
    // Only the kDryWet slot is filled; the other slots stay empty, so this second call names no
    // other parameter.
    std::array<std::optional<float>, kParameterCount> wet{};
    // A --mix of 0.3 stays 0.3, and without the option the value is 1.0. As this runs after
    // configuredSession, it also overrides a mix that came from the preset.
    wet[product::kDryWet] = options.parameters[product::kDryWet].value_or(1.0f);
    session.setParameters(wet);
    return session;
}

// The length of an open-ended impulse response: a first render, followed
// only by the decay watch, finds where it has died away (the plug-in is the
// same every time it is created, so a second render gives the same frames
// again, to be written and analysed as they pass without keeping them).
struct ResponseLength {
    // Counted from the impulse, so the impulse frame itself is included.
    int64_t frames;
    bool cutOff;
};

// Source and sink form a loop: the rendered frames reach the watch, and the source consults the
// watch's decay to decide when to end, or ends at `longest`. The session is this function's own,
// so the measuring leaves no reverb in the one used for the final render.
ResponseLength impulseResponseLength(const Options& options, int rate, const TailRule& rule,
                                     int64_t longest) {
    PluginSession session = impulseResponseSession(options);
    DecayWatchSink watch(rate, rule.silenceToEndFrames);
    ImpulseSource source(watch.decay(), longest);
    TailRule tail = rule;
    // The source supplies the silence after the impulse here, so the render loop must add no tail
    // of its own.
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
    outputs.commit({});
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
    outputs.commit({});
}

void renderFile(const Options& options, const std::function<void()>& whenWritten) {
    SoundFileReader reader(options.input);
    CommandOutputs outputs(options);
    const TailRule tail = tailRuleFor(options.tailSeconds, reader.sampleRate());
    const OutputPlan plan{formatFor(options, reader.format(), reader.sampleRate(),
                                    plannedFrames(reader.length(), reader.lengthKnown(), tail)),
                          reader.sampleRate(), reader.metadata()};
    PluginSession session = configuredSession(options);
    renderToFile(session, reader, plan, options, outputs, {}, "Quenvale: " + options.input,
                 whenWritten);
}

namespace {

namespace fs = std::filesystem;

// The cores this process may run on (taskset and cgroups may allow fewer
// than the machine has).
int usableCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // On failure the count falls back to the hardware's, which the standard library may report as
    // 0 when it cannot tell; hence the minimum of one in both branches.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return std::max(1, CPU_COUNT(&allowed));
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The output folder, made when its parent exists, as batch tools do.
void makeOutputFolder(const std::string& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return;
    }
    if (fs::exists(fs::symlink_status(folder, error))) {
        throw RenderError(ExitStatus::outputFailed,
                          "--out-dir " + folder + " exists and is not a folder");
    }
    // "verb/" is the folder verb, whose parent is the current one.
    fs::path path = fs::path(folder).lexically_normal();
    if (!path.has_filename()) {
        path = path.parent_path();
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, error)) {
        throw RenderError(ExitStatus::outputFailed, "--out-dir " + folder + ": its parent folder " +
                                                        parent.string() + " does not exist");
    }
    if (!fs::create_directory(folder, error) && error) {
        throw RenderError(ExitStatus::outputFailed,
                          "cannot make --out-dir " + folder + ": " + error.message());
    }
}

// One input's job: its outputs in the folder, named after it.
Options jobFor(const std::string& input, const Options& options) {
    Options job = options;
    job.mode = Mode::render;
    job.input = input;
    job.progressBar = false;
    const fs::path folder(options.outputFolder);
    const fs::path name = fs::path(input).filename();
    if (!options.nullOutput) {
        fs::path output = name;
        if (!options.type.empty()) {
            output.replace_extension(options.type);
        }
        job.output = (folder / output).string();
    }
    const std::string stem = (folder / name.stem()).string();
    if (options.analyze) {
        job.reportPath = stem + (options.json ? ".json" : ".txt");
    }
    if (!options.plotPath.empty()) {
        job.plotPath = stem + options.plotPath; // the batch's --plot is its type
    }
    return job;
}

std::vector<std::string> outputsOf(const Options& job) {
    std::vector<std::string> names;
    for (const std::string* name : {&job.output, &job.reportPath, &job.plotPath}) {
        if (!name->empty()) {
            names.push_back(*name);
        }
    }
    return names;
}

// Every output of every job against every other and against every file
// the command reads, before anything is rendered: a job may not write
// what another reads (or is about to read) or writes.
void checkBatchOutputs(const std::vector<Options>& jobs) {
    const std::vector<std::string> filesRead = filesReadBy(jobs.front());
    std::vector<std::pair<std::string, std::string>> written; // output, its input
    for (const Options& job : jobs) {
        for (const std::string& output : outputsOf(job)) {
            checkNotRead(output, filesRead);
            for (const auto& [earlier, earlierInput] : written) {
                if (earlier == output || sameFile(earlier, output)) {
                    throw RenderError(ExitStatus::outputRefused,
                                      earlierInput + " and " + job.input +
                                          " would both be written to " + output);
                }
            }
            written.emplace_back(output, job.input);
        }
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// An empty `failure` means success; `message` is filled in either case and is what the batch
// prints.
struct BatchResult {
    std::optional<ExitStatus> failure;
    std::string message;
};

BatchResult renderOne(const Options& job, const std::function<void()>& whenWritten) {
    try {
        renderFile(job, whenWritten);
        return {std::nullopt, job.input + " -> " + joined(outputsOf(job))};
    } catch (const RenderError& error) {
        return {error.status(), job.input + ": " + error.what()};
    } catch (const std::exception& error) {
        return {ExitStatus::internalError, job.input + ": " + error.what()};
    }
}

} // namespace

void renderBatch(const Options& options) {
    std::vector<Options> jobs;
    for (const std::string& input : options.inputs) {
        jobs.push_back(jobFor(input, options));
    }
    checkBatchOutputs(jobs);
    makeOutputFolder(options.outputFolder);
    std::vector<std::string> jobOutputs;
    jobOutputs.reserve(jobs.size());
    for (const Options& job : jobs) {
        jobOutputs.push_back(joined(outputsOf(job)));
    }
    BatchRecord record(jobOutputs);
    std::vector<BatchResult> results(jobs.size());
    std::atomic<size_t> next{0};
    std::mutex reporting;
    auto work = [&] {
        for (size_t index = next++; index < jobs.size(); index = next++) {
            results[index] =
                renderOne(jobs[index], [&record, index] { record.markWritten(index); });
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
    const OutputPlan plan{formatFor(options, SF_FORMAT_PCM_24, kDemoSampleRate,
                                    dryFrames + gapFrames + plannedFrames(dryFrames, true, tail)),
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
            return static_cast<int64_t>(dry.left.size()) + gapFrames;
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
    const std::optional<OutputFormat> format =
        formatFor(options, renderedFormat, rate, 1 + rule.fixedFrames.value_or(longest));
    outputs.open(options);
    // The preset holds the settings as given, not the wet-only ones the
    // response is rendered with; its instance is made only when asked for.
    if (outputs.preset()) {
        writePreset(outputs, configuredSession(options));
    }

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
    std::optional<SoundFileWriter> writer;
    openWriter(writer, outputs, options, format, rate);
    DiscardedFrames discarded;
    StereoSink& file = writer ? static_cast<StereoSink&>(*writer) : discarded;
    std::optional<ResponseAnalysisSink> analysis = analysisFor(options, file, rate);
    StereoSink& sink = analysis ? static_cast<StereoSink&>(*analysis) : file;
    ImpulseSource source;
    Progress progress = progressFor(options, rate, 1 + *tail.fixedFrames);
    renderThrough(session.instance(), source, sink, settingsFor(options, rate, tail), progress);
    progress.finish();
    if (writer) {
        writer->finish();
    }
    if (analysis) {
        reportResponse(analysis->finish(),
                       describe(session, options, rate, "Quenvale impulse response"), options,
                       outputs.responseTargets());
    }
    outputs.commit({});
    if (writer) {
        reportClipping(*writer, options);
    }
}

} // namespace quenvale::render
