/*
 * Turns the command line into an Options value, or throws a RenderError with the badOption status.
 * Parser walks the arguments once: each option is looked up in a table built on first use, and the
 * entry's store function checks the value and writes it into the options, while the other
 * arguments are collected as file names. Only after the last argument does it choose the mode and
 * check which options go together, so those checks see the whole command line. --help and
 * --version end the walk early and skip that last step.
 */
#include "options.h"

#include "containers.h"
#include "exit_status.h"
#include "option_table.h"
#include "preset_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvale::render {

namespace {

// Returns the error instead of throwing it, so that the throw stands visibly at each call and
// unknownOption() can pass the error on.
RenderError badOption(const std::string& message) {
    return RenderError(ExitStatus::badOption, message);
}

// A whole-string decimal number, or nothing.
std::optional<double> parseNumber(const std::string& text) {
    // strtod converts nothing in an empty text and leaves `end` on its terminator, which the test
    // below would take for a complete number: "--tail=" would mean 0.
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // `end` must have reached the terminator: "12s" stops at the s and is refused. "inf" and "nan"
    // are complete numbers to strtod, hence the isfinite test; it also means that the comparisons
    // in numberIn() never meet a NaN.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A number from `lowest` to `highest` (a whole one if asked), or the
// option's one line of refusal, saying what it takes.
double numberIn(const std::string& option, const std::string& text, double lowest, double highest,
                const std::string& takes, bool whole = false) {
    const auto value = parseNumber(text);
    // Both bounds are allowed. With `whole`, the value counts and not its spelling: for --block,
    // "5e2" is 500 and passes, while "512.5" is refused.
    if (!value || *value < lowest || *value > highest || (whole && std::floor(*value) != *value)) {
        throw badOption(option + " takes " + takes + ", not '" + text + "'");
    }
    return *value;
}

std::string named(const std::string& option, const std::string& text) {
    // An empty path means "not given" in the checks that follow the parsing (outputFolder, type,
    // plotPath, savePresetPath). An empty value, as in "--out-dir=", is therefore refused here;
    // otherwise the option would be silently ignored.
    if (text.empty()) {
        throw badOption(option + " needs a file name");
    }
    return text;
}

std::string range(double lowest, double highest) {
    return std::to_string(static_cast<long long>(lowest)) + " to " +
           std::to_string(static_cast<long long>(highest));
}

// The text must equal a name exactly, capitals included. The names passed over are joined on the
// way, so when none matches the refusal lists all of them, such as "32|64". Callers have to spell
// out Value, which cannot be deduced from a braced list of pairs.
template <typename Value>
Value choiceOf(const std::string& option, const std::string& text,
               std::initializer_list<std::pair<std::string_view, Value>> choices) {
    std::string names;
    for (const auto& [name, value] : choices) {
        if (text == name) {
            return value;
        }
        if (!names.empty()) {
            names += '|';
        }
        names += name;
    }
    throw badOption(option + " takes " + names + ", not '" + text + "'");
}

// A render without an input file; its OUT is the option's value (-n for
// none).
void storeGenerator(Options& options, Mode mode, const std::string& option,
                    const std::string& value) {
    // Mode::help here means that no generator has been named yet: --help itself ends the parsing
    // and does not lead here. Naming the same generator twice passes this test, and naming both is
    // refused in either order.
    if (options.mode != Mode::help && options.mode != mode) {
        throw badOption("--demo and --impulse-response cannot be combined");
    }
    options.mode = mode;
    // readOption() hands over the next argument whatever it looks like, so in "--demo -n" the -n
    // arrives here as a value and is not read as an option of its own. It has to be recognised
    // here, or it would become the output's name.
    if (value == "-n" || value == "--null") {
        options.nullOutput = true;
    } else {
        options.output = named(option, value);
    }
}

std::vector<OptionEntry> parameterOptions() {
    std::vector<OptionEntry> table;
    // The index ties three things together: the description in kParameters, the option made from
    // it and the slot in Options::parameters that its value goes into.
    for (std::size_t index = 0; index < product::kParameters.size(); ++index) {
        const product::ParameterDescription& parameter = product::kParameters[index];
        const std::string name = parameter.renderOption;
        // The lambda captures index and name by value, because it is called during parsing, long
        // after this loop and its variables are gone.
        table.push_back({name, "", "X", HelpSection::parameters,
                         std::string(parameter.role) + " (\"" + parameter.vst2Name + "\")",
                         [index, name](Options& options, const std::string& value) {
                             options.parameters[index] = static_cast<float>(
                                 numberIn(name, value, 0.0, 1.0, "a number from 0 to 1"));
                         }});
    }
    return table;
}

std::vector<OptionEntry> buildTable() {
    using S = HelpSection;
    using O = Options;
    using V = const std::string&;
    // The parameters' entries come first and the rest are appended, an order the help keeps within
    // each section. An empty placeholder is more than a matter of display: readOption() takes it
    // as the mark of a flag, so an option that needs a value must have one. Limits in the
    // descriptions are built from the constants that the store functions check against, where
    // there are such constants.
    std::vector<OptionEntry> table = parameterOptions();
    const std::vector<OptionEntry> rest = {
        {"--list-params", "", "", S::parameters,
         "print the six parameters with their defaults, the values in effect and the plug-in's "
         "display texts, then exit",
         [](O& o, V) { o.listParameters = true; }},

        {"--preset", "", "FILE", S::presets,
         "load a VST 2 preset: a program file (.fxp) or a bank file (.fxb) with Quenvale's state "
         "chunk, or a bare 24-byte chunk. Parameter options override it.",
         [](O& o, V v) { o.presetPath = named("--preset", v); }},
        {"--save-preset", "", "FILE", S::presets,
         "save the parameters in effect as a file that hosts load: a bank file when FILE ends in "
         ".fxb, else a program file (.fxp); without IN and OUT nothing is rendered",
         [](O& o, V v) { o.savePresetPath = named("--save-preset", v); }},
        {"--preset-name", "", "NAME", S::presets,
         "the program name saved in the .fxp (at most " + std::to_string(kLongestPresetName) +
             " characters; default: the loaded preset's, or \"Default\")",
         [](O& o, V v) {
             // size() counts bytes, so a character that takes two bytes counts as two towards the
             // limit.
             if (v.empty() || v.size() > kLongestPresetName) {
                 throw badOption("--preset-name takes a name of 1 to " +
                                 std::to_string(kLongestPresetName) +
                                 " characters (the plug-in keeps no more), not '" + v + "'");
             }
             o.presetName = v;
         }},

        {"--tail", "", "SECONDS", S::rendering,
         "render a fixed tail of silence after the input (0 keeps the input's length; at most " +
             std::to_string(static_cast<int>(kLongestFixedTail)) +
             ").\nWithout --tail the render goes on past the input until the output has stayed "
             "below -90 dBFS on both channels for 12 s, then ends at the last sample above -90 "
             "dBFS, at most 60 s after the input; a tail still above -90 dBFS then is cut there "
             "with a warning. (The slowest Derez settings pause for several seconds between "
             "echoes, hence the long watch.)",
         [](O& o, V v) {
             // Fractions such as 1.5 are accepted, as no whole number is asked for.
             o.tailSeconds = numberIn("--tail", v, 0.0, kLongestFixedTail,
                                      "a number of seconds from " + range(0, kLongestFixedTail));
         }},
        {"--precision", "", "32|64", S::rendering,
         "the plug-in's 32-bit (dithered, as most hosts use; the default) or 64-bit processing "
         "path",
         [](O& o, V v) {
             o.precision = choiceOf<Precision>(
                 "--precision", v, {{"32", Precision::float32}, {"64", Precision::float64}});
         }},
        {"--block", "", "N", S::rendering,
         "frames per processing block, 1 to " + std::to_string(kLargestBlockSize) +
             " (default 512)",
         [](O& o, V v) {
             // The `true` asks for a whole number, so the cast to an integer loses nothing;
             // without it 512.5 would quietly become 512.
             o.blockSize = static_cast<int32_t>(
                 numberIn("--block", v, 1, kLargestBlockSize,
                          "a whole number of frames from " + range(1, kLargestBlockSize), true));
         }},
        {"--format", "", "8|16|24|32|float|double", S::rendering,
         "sample format of OUT: integer PCM of 8 to 32 bits (8-bit is unsigned in WAV, W64 and "
         "RF64), float or double; not for " +
             containerTypeNames(Containers::fixedCodec, ", ", " and ") + ", whose codec fixes it",
         [](O& o, V v) {
             // The placeholder above lists the same names in a separate string, so a new format
             // has to be added in both places.
             o.format = choiceOf<SampleFormat>("--format", v,
                                               {{"8", SampleFormat::pcm8},
                                                {"16", SampleFormat::pcm16},
                                                {"24", SampleFormat::pcm24},
                                                {"32", SampleFormat::pcm32},
                                                {"float", SampleFormat::float32},
                                                {"double", SampleFormat::float64}});
         }},
        {"--compression", "", "C", S::rendering,
         "for " + containerTypeNames(Containers::compressed, ", ", " and ") +
             ": from 0 (the largest files, and the best quality of the lossy codecs) to 1 (the "
             "smallest); default: the codec's own",
         [](O& o, V v) {
             o.compression = numberIn("--compression", v, 0.0, 1.0, "a number from 0 to 1");
         }},
        {"--no-dither", "", "", S::rendering,
         "no TPDF dither on 16-bit (or smaller) outputs: plain rounding, so a dry 16-bit render "
         "gives its input back",
         [](O& o, V) { o.dither = false; }},
        {"--type", "", containerTypeNames(Containers::all, "|", "|"), S::rendering,
         "OUT's container where its name does not say it; needed for standard output, and names "
         "the batch's outputs",
         [](O& o, V v) { o.type = named("--type", v); }},
        {"--null", "-n", "", S::rendering,
         "no OUT: nothing but the analysis (--analyze, --json) or the plot (--plot) is written, "
         "as sox's -n; in the place of OUT, of --demo's or --impulse-response's OUT, or with "
         "--out-dir",
         [](O& o, V) { o.nullOutput = true; }},
        {"--demo", "", "OUT", S::rendering,
         "no input: render a built-in example (a few plucked notes and a drum hit, dry, a second "
         "of silence, then the same through the reverb), 48 kHz stereo",
         [](O& o, V v) { storeGenerator(o, Mode::demo, "--demo", v); }},
        {"--impulse-response", "", "OUT", S::rendering,
         "no input: render the reverb's stereo response to a unit impulse (one frame of 1.0 on "
         "both inputs, exactly as an impulse file would be rendered), wet only (Dry/Wet 1) unless "
         "--mix is given. OUT holds the samples as the processing path gave them (32- or 64-bit "
         "float) unless --format says otherwise. Without --tail it lasts until the response has "
         "fallen 90 dB below its peak, or has settled on its steady floor (the plug-in returns "
         "silence as a constant offset some 130 dB down) at least 40 dB below its loudest, held "
         "for 12 s; then it is cut there, keeping a tenth of floor at its end (the analysis reads "
         "the noise from it); at most 120 s.",
         [](O& o, V v) { storeGenerator(o, Mode::impulseResponse, "--impulse-response", v); }},
        {"--rate", "", "R", S::rendering,
         "sample rate of the impulse response in Hz, " + range(kLowestRate, kHighestRate) +
             " (default " + std::to_string(kImpulseResponseDefaultRate) +
             "); a render of a file runs at the rate of its input",
         [](O& o, V v) {
             // Whether --rate fits the mode cannot be judged yet, since --impulse-response may
             // still follow. checkAnalysisOptions() does that after the last argument; the same
             // goes for --jobs and checkStreams().
             o.sampleRate = static_cast<int>(
                 numberIn("--rate", v, kLowestRate, kHighestRate,
                          "a whole number of Hz from " + range(kLowestRate, kHighestRate), true));
         }},

        {"--out-dir", "", "DIR", S::batch,
         "render every IN into DIR under its own name (with the extension --type names, if any), "
         "creating DIR if its parent folder exists; each file's result or error is reported by "
         "name, and one failure stops none of the others; the exit status is that of the first "
         "file (in the command's order) that failed. With --json (or --analyze) each IN's "
         "analysis goes into DIR/NAME.json (NAME.txt), and with --plot png|svg its plot into "
         "DIR/NAME.png (.svg), NAME being IN's name without its extension.",
         [](O& o, V v) { o.outputFolder = named("--out-dir", v); }},
        {"--jobs", "", "N", S::batch, "files rendered at once (default: one per core)",
         [](O& o, V v) {
             o.jobs = static_cast<int>(numberIn(
                 "--jobs", v, 1, kMostJobs, "a whole number from " + range(1, kMostJobs), true));
         }},

        {"--analyze", "", "", S::analysis,
         "print per channel the reverberation times EDT, T20 and T30, the pre-delay, the peak, "
         "the DC offset (the mean; the reverb adds a positive one) and the level 1 s on, "
         "broadband and in the octave bands 125 Hz to 8 kHz; \"n/a\" where the decay does not "
         "reach the range",
         [](O& o, V) { o.analyze = true; }},
        {"--json", "", "", S::analysis, "the same as one JSON object on stdout (null for n/a)",
         [](O& o, V) {
             // --json switches the analysis on by itself, so later checks need to look only at
             // `analyze`; `json` matters to them only for naming the option in a message.
             o.analyze = true;
             o.json = true;
         }},
        {"--plot", "", "FILE", S::analysis,
         "draw the envelope in dB, the energy decay with its T30 fit and a spectrogram with its "
         "colour scale to FILE (.png or .svg)",
         [](O& o, V v) { o.plotPath = named("--plot", v); }},
        {"--plot-size", "", "WxH", S::analysis, "the plot's size in pixels (default 1200x900)",
         [](O& o, V v) {
             const auto size = analysis::parsePlotSize(v);
             if (!size) {
                 throw badOption("--plot-size takes WIDTHxHEIGHT in pixels, each from " +
                                 std::to_string(analysis::kMinimumPlotSide) + " to " +
                                 std::to_string(analysis::kMaximumPlotSide) + ", not '" + v + "'");
             }
             o.plotSize = *size;
         }},

        {"--force", "-f", "", S::general, "replace an existing OUT (or preset or plot file)",
         [](O& o, V) { o.force = true; }},
        {"--quiet", "-q", "", S::general, "no progress bar, no clip report and no warnings",
         [](O& o, V) { o.quiet = true; }},
        {"--help", "-h", "", S::general, "this text", [](O& o, V) { o.mode = Mode::help; }, true},
        {"--version", "-V", "", S::general, "program and library versions",
         [](O& o, V) { o.mode = Mode::version; }, true},
    };
    table.insert(table.end(), rest.begin(), rest.end());
    return table;
}

// Names must match in full: a shortened "--prec" is not found, nor are flags run together as in
// "-fq". The result points into the static table and stays valid until the program ends; null
// means that there is no such option.
const OptionEntry* optionCalled(std::string_view name) {
    for (const OptionEntry& option : optionTable()) {
        // Without the test for an empty short name, an empty `name` would match the first option
        // that has none.
        if (name == option.name || (!option.shortName.empty() && name == option.shortName)) {
            return &option;
        }
    }
    return nullptr;
}

// Options of sox and ffmpeg that their users type by habit, with what does
// the same here.
constexpr std::pair<std::string_view, std::string_view> kHabits[] = {
    {"-o", "OUT follows IN without an option (quenvale-render IN OUT)"},
    {"-i", "IN comes first without an option (quenvale-render IN OUT)"},
    {"-y", "--force replaces an existing OUT"},
    {"-t", "--type names OUT's container"},
    {"-b", "--format sets OUT's sample format (8, 16, 24, 32 bits, float or double)"},
    {"-e", "--format sets OUT's sample format (8, 16, 24, 32 bits, float or double)"},
    {"-sample_fmt", "--format sets OUT's sample format (8, 16, 24, 32 bits, float or double)"},
    {"-r", "a render keeps its input's rate (the reverb runs at it); --rate sets that of "
           "--impulse-response"},
    {"-ar", "a render keeps its input's rate (the reverb runs at it); --rate sets that of "
            "--impulse-response"},
    {"-c", "OUT is always stereo, as the reverb is"},
    {"-ac", "OUT is always stereo, as the reverb is"},
    {"-acodec", "--type names OUT's container, which fixes its codec"},
    {"-c:a", "--type names OUT's container, which fixes its codec"},
};

// Reached only for names that the table does not have, so an entry in kHabits whose name becomes a
// real option would no longer be used. "-y" gives "unknown option -y: here --force replaces an
// existing OUT (see --help)".
RenderError unknownOption(const std::string& name) {
    for (const auto& [habit, here] : kHabits) {
        if (name == habit) {
            return badOption("unknown option " + name + ": here " + std::string(here) +
                             " (see --help)");
        }
    }
    return badOption("unknown option " + name + " (see --help)");
}

// Reads the arguments into `options`; returns the positional ones.
class Parser {
public:
    // Leaves out argv[0], the program's name, so argc must be at least 1.
    Parser(int argc, const char* const* argv) : arguments(argv + 1, argv + argc) {}

    Options parse() {
        Options options;
        std::vector<std::string> positional;
        bool optionsEnded = false;
        // The loop has no step of its own: `next` moves on below, and once more in readOption()
        // when an option takes the following argument as its value.
        for (next = 0; next < arguments.size();) {
            const std::string argument = arguments[next++];
            // A lone "-" stands for a standard stream and counts as a file name, as does an empty
            // argument. A file whose name starts with a dash can be given after "--".
            if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
                positional.push_back(argument);
            } else if (argument == "--") {
                optionsEnded = true;
            } else if (readOption(argument, options)) {
                // --help or --version: its store function has set the mode, and chooseMode() would
                // overwrite it or refuse an incomplete command such as "IN --help". Errors in
                // options before this one have been thrown already.
                return options;
            }
        }
        // Until here `mode` says at most which generator was named; chooseMode() reads that and
        // gives the final mode.
        options.mode = chooseMode(options, positional);
        return options;
    }

private:
    // True when the option ends the parsing.
    bool readOption(const std::string& argument, Options& options) {
        // Only the first '=' splits, so "--preset=a=b" has the value "a=b". Without one, `equals`
        // is npos and substr takes the whole argument as the name.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionEntry* option = optionCalled(name);
        if (!option) {
            throw unknownOption(name);
        }
        std::string value;
        if (option->placeholder.empty()) {
            if (equals != std::string::npos) {
                throw badOption(name + " takes no value");
            }
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (next < arguments.size()) {
            // The next argument is taken even if it starts with a dash, which lets "-" and "-n" be
            // values. In "--tail --force" the number check then refuses "--force" as a value.
            value = arguments[next++];
        } else {
            throw badOption(name + " needs a value");
        }
        option->store(options, value);
        return option->endsParsing;
    }

    static Mode chooseMode(Options& options, const std::vector<std::string>& positional) {
        // The mode has to come first: choosing it also moves the positional arguments into input,
        // output or inputs, and the checks below read `output` as well as the mode.
        const Mode mode = options.outputFolder.empty() ? chooseRenderMode(options, positional)
                                                       : chooseBatch(options, positional);
        checkAnalysisOptions(options, mode);
        checkStreams(options, mode);
        checkPresetName(options);
        return mode;
    }

    // IN... --out-dir DIR: each file renders on its own, into DIR.
    static Mode chooseBatch(Options& options, const std::vector<std::string>& positional) {
        // Any mode other than help means that --demo or --impulse-response was given, as those are
        // the options that set one and let the parsing go on.
        if (options.mode != Mode::help || options.listParameters) {
            throw badOption("--out-dir takes input files only, not --demo, --impulse-response "
                            "or --list-params");
        }
        if (positional.empty()) {
            throw badOption("--out-dir needs input files (usage: quenvale-render IN... --out-dir "
                            "DIR [options])");
        }
        if (!options.savePresetPath.empty()) {
            throw badOption("--save-preset applies to one render, not to --out-dir");
        }
        if (std::find(positional.begin(), positional.end(), "-") != positional.end()) {
            throw badOption("standard input (-) cannot be one of --out-dir's files");
        }
        options.inputs = positional;
        return Mode::batch;
    }

    // Standard output needs a container named; --jobs needs a batch.
    static void checkStreams(const Options& options, Mode mode) {
        // --jobs accepts nothing below 1, so a value that tests true was given by the user.
        if (options.jobs && mode != Mode::batch) {
            throw badOption("--jobs applies only to --out-dir");
        }
        // Both would write to the same stream, and the text or preset would end up in the middle
        // of the audio. With -n `output` is empty for a file render, so the analysis alone may go
        // to standard output.
        if (options.output == "-" && (options.analyze || options.savePresetPath == "-")) {
            throw badOption(std::string(options.analyze ? "--analyze and --json print"
                                                        : "--save-preset - writes") +
                            " on standard output, which OUT - takes");
        }
        if (options.output == "-" && options.type.empty()) {
            throw badOption("standard output (-) needs --type to name its container (" +
                            containerTypeNames() + ")");
        }
    }

    // A name needs a program file to go into: a bank of the plug-in holds
    // only the values.
    static void checkPresetName(const Options& options) {
        if (!options.presetName) {
            return;
        }
        if (options.savePresetPath.empty()) {
            throw badOption("--preset-name applies only to --save-preset");
        }
        // "--save-preset hall.fxb --preset-name Hall" is refused here instead of dropping the name
        // without a word.
        if (presets::isBankPath(options.savePresetPath)) {
            throw badOption("--preset-name names a program (.fxp); a bank (.fxb) keeps no name");
        }
    }

    // The analysis and the plot need a render; -n needs one of them; --rate
    // only makes sense where nothing else fixes the rate.
    static void checkAnalysisOptions(Options& options, Mode mode) {
        // Listing the parameters and saving a preset without IN and OUT make no audio, so
        // "--save-preset hall.fxp --analyze" on its own is refused just below.
        const bool renders = mode == Mode::render || mode == Mode::demo ||
                             mode == Mode::impulseResponse || mode == Mode::batch;
        const bool analyses = options.analyze || !options.plotPath.empty();
        if (!renders && analyses) {
            // json is tested before analyze because --json sets both; the message should name the
            // option that was typed.
            throw badOption(std::string(options.json      ? "--json"
                                        : options.analyze ? "--analyze"
                                                          : "--plot") +
                            " needs a render (IN OUT, --demo, --impulse-response or --out-dir)");
        }
        if (options.nullOutput && !analyses) {
            throw badOption("-n writes no audio file: it needs --analyze, --json or --plot");
        }
        // In a batch --plot holds a picture type and not a file name, so it has its own check.
        if (mode == Mode::batch) {
            checkBatchPlot(options);
        } else if (!options.plotPath.empty() && !analysis::plotFormatOf(options.plotPath)) {
            throw badOption("--plot takes a file name ending in .png or .svg, not '" +
                            options.plotPath + "'");
        }
        if (options.sampleRate && mode != Mode::impulseResponse) {
            throw badOption("--rate applies only to --impulse-response (a render runs at the "
                            "rate of its input)");
        }
    }

    // A batch's --plot names the pictures' type; each input gets its own.
    static void checkBatchPlot(Options& options) {
        if (options.plotPath.empty()) {
            return;
        }
        // Both "png" and ".png" are accepted and stored as ".png"; "PNG" and "plot.png" are
        // refused. From here on plotPath holds an extension, not a path, when the mode is batch.
        std::string type = options.plotPath;
        if (type.front() == '.') {
            type.erase(0, 1);
        }
        if (type != "png" && type != "svg") {
            throw badOption("with --out-dir, --plot takes png or svg (each input gets its own "
                            "DIR/NAME.png or .svg), not '" +
                            options.plotPath + "'");
        }
        options.plotPath = "." + type;
    }

    // The modes without an input file are settled first, each refusing positional arguments, so
    // what follows the demo's return deals with IN and OUT alone. For the generators `output` was
    // already filled in by storeGenerator().
    static Mode chooseRenderMode(Options& options, const std::vector<std::string>& positional) {
        const bool listParameters = options.listParameters;
        if (options.mode == Mode::impulseResponse) {
            if (!positional.empty()) {
                throw badOption("--impulse-response takes no input file, but '" +
                                positional.front() + "' was given");
            }
            if (listParameters) {
                throw badOption("--impulse-response and --list-params cannot be combined");
            }
            return Mode::impulseResponse;
        }
        const bool demo = options.mode == Mode::demo;
        if ((demo || listParameters) && !positional.empty()) {
            throw badOption(std::string(demo ? "--demo" : "--list-params") +
                            " takes no input file, but '" + positional.front() + "' was given");
        }
        if (demo && listParameters) {
            throw badOption("--demo and --list-params cannot be combined");
        }
        if (listParameters) {
            return Mode::listParameters;
        }
        if (demo) {
            return Mode::demo;
        }
        // With -n there is no OUT to name. positional[expected] below is then the first argument
        // too many: the third of "a b c", or the second of "a b -n".
        const size_t expected = options.nullOutput ? 1 : 2;
        if (positional.size() > expected) {
            throw badOption("unexpected argument '" + positional[expected] +
                            (options.nullOutput ? "' (-n takes the place of OUT)"
                                                : "' (usage: quenvale-render IN OUT [options], or "
                                                  "IN... --out-dir DIR for many files)"));
        }
        // With -n a single name is complete and falls through to the render below.
        if (positional.size() == 1 && !options.nullOutput) {
            throw badOption("no output file given (usage: quenvale-render IN OUT [options], or "
                            "IN -n --analyze to only analyse)");
        }
        if (positional.size() == expected) {
            options.input = positional[0];
            options.output = options.nullOutput ? "" : positional[1];
            return Mode::render;
        }
        // Only a command without file names gets this far, since one name has either been refused
        // or, with -n, been rendered, as two have. Given with IN and OUT, --save-preset therefore
        // does not change the mode, which stays render.
        if (!options.savePresetPath.empty() && !options.nullOutput) {
            return Mode::savePreset;
        }
        throw badOption(
            "no input file given (usage: quenvale-render IN OUT [options]; see --help)");
    }

    std::vector<std::string> arguments;
    // The first argument not read yet, shared by parse() and readOption() so that a value taken by
    // one is not read again as an argument by the other.
    size_t next = 0;
};

} // namespace

const std::vector<OptionEntry>& optionTable() {
    // Built at the first call, by the parser or the help, and not changed afterwards; pointers to
    // its entries therefore stay valid. The language lets only one thread build it if several call
    // at once.
    static const std::vector<OptionEntry> table = buildTable();
    return table;
}

Options parseOptions(int argc, const char* const* argv) {
    return Parser(argc, argv).parse();
}

} // namespace quenvale::render
