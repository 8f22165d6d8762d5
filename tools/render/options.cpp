/*
 * Turns the command line into one Options value, or throws a RenderError with status badOption
 * whose message names the argument at fault. The work has two stages: the Parser first walks the
 * arguments from left to right, converting and range-checking each value as it is met, and then,
 * because options may come in any order, checks the combinations once all have been seen and
 * derives the mode from them. During the walk Mode::help in options.mode doubles as "no mode
 * chosen yet". An Options value therefore reaches the caller only when the whole line was
 * accepted, or when --help or --version cut the walk short.
 */
#include "options.h"

#include "exit_status.h"
#include "preset_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvale::render {

namespace {

// Returns the error instead of throwing it, so that each caller writes "throw" itself and the
// compiler can see that the path ends there.
RenderError badOption(const std::string& message) {
    return RenderError(ExitStatus::badOption, message);
}

// A whole-string decimal number, or nothing.
std::optional<double> parseNumber(const std::string& text) {
    // Needed because strtod would accept an empty text: it gives 0 and leaves end at the
    // terminator, which the test below takes for a complete number.
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // "12x" stops at the x and "abc" at its first letter, so both fail the first test; "1e999"
    // overflows and sets ERANGE; "inf" and "nan" are valid to strtod and are caught by isfinite.
    // Callers can thus compare the result with their limits without thinking of NaN.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Both ends are allowed. The range is tested on the double, before it is narrowed to float.
float parameterValue(const std::string& option, const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value < 0.0 || *value > 1.0) {
        throw badOption(option + " takes a number from 0 to 1, not '" + text + "'");
    }
    return static_cast<float>(*value);
}

double tailValue(const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value < 0.0 || *value > kLongestFixedTail) {
        // The limit goes through int because to_string on a double would print six decimals after
        // it.
        throw badOption("--tail takes a number of seconds from 0 to " +
                        std::to_string(static_cast<int>(kLongestFixedTail)) + ", not '" + text +
                        "'");
    }
    return *value;
}

// Compares the text, not a number, so "32.0" is refused.
Precision precisionValue(const std::string& text) {
    if (text == "32") {
        return Precision::float32;
    }
    if (text == "64") {
        return Precision::float64;
    }
    throw badOption("--precision takes 32 or 64, not '" + text + "'");
}

int32_t blockValue(const std::string& text) {
    const auto value = parseNumber(text);
    // The floor test refuses fractions: 512.5 has the floor 512 and fails, while "1e3" passes as
    // 1000. The range comes before the cast below, since converting a double that does not fit the
    // integer type is undefined.
    if (!value || *value < 1.0 || *value > kLargestBlockSize || std::floor(*value) != *value) {
        throw badOption("--block takes a whole number of frames from 1 to " +
                        std::to_string(kLargestBlockSize) + ", not '" + text + "'");
    }
    return static_cast<int32_t>(*value);
}

// Settles only which sample format is meant. The match is exact, so "Float" is refused; whether
// OUT's container can hold the format is not looked at here.
SampleFormat formatValue(const std::string& text) {
    static constexpr std::pair<std::string_view, SampleFormat> kFormats[] = {
        {"8", SampleFormat::pcm8},        {"16", SampleFormat::pcm16},
        {"24", SampleFormat::pcm24},      {"32", SampleFormat::pcm32},
        {"float", SampleFormat::float32}, {"double", SampleFormat::float64},
    };
    for (const auto& [name, format] : kFormats) {
        if (text == name) {
            return format;
        }
    }
    throw badOption("--format takes 8, 16, 24, 32, float or double, not '" + text + "'");
}

double compressionValue(const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value < 0.0 || *value > 1.0) {
        throw badOption("--compression takes a number from 0 to 1, not '" + text + "'");
    }
    return *value;
}

// Whole numbers only, as for --block: 44100.5 is refused rather than rounded.
int rateValue(const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value < kLowestRate || *value > kHighestRate || std::floor(*value) != *value) {
        throw badOption("--rate takes a whole number of Hz from " + std::to_string(kLowestRate) +
                        " to " + std::to_string(kHighestRate) + ", not '" + text + "'");
    }
    return static_cast<int>(*value);
}

analysis::PlotSize plotSizeValue(const std::string& text) {
    const auto size = analysis::parsePlotSize(text);
    if (!size) {
        throw badOption("--plot-size takes WIDTHxHEIGHT in pixels, each from " +
                        std::to_string(analysis::kMinimumPlotSide) + " to " +
                        std::to_string(analysis::kMaximumPlotSide) + ", not '" + text + "'");
    }
    return *size;
}

// Tests the ending while the arguments are read, so a name that no plot can be written to fails
// before any rendering starts.
std::string plotPathValue(const std::string& text) {
    if (!analysis::isPlotPath(text)) {
        throw badOption("--plot takes a file name ending in .png or .svg, not '" + text + "'");
    }
    return text;
}

std::string presetNameValue(const std::string& text) {
    // The size is counted in bytes, so an accented letter in UTF-8 uses up two of them. An empty
    // name is an error; leaving the option out is the way to get the default.
    if (text.empty() || text.size() > kLongestPresetName) {
        throw badOption("--preset-name takes a name of 1 to " + std::to_string(kLongestPresetName) +
                        " characters (the plug-in keeps no more), not '" + text + "'");
    }
    return text;
}

int jobsValue(const std::string& text) {
    const auto value = parseNumber(text);
    if (!value || *value < 1 || *value > kMostJobs || std::floor(*value) != *value) {
        throw badOption("--jobs takes a whole number from 1 to " + std::to_string(kMostJobs) +
                        ", not '" + text + "'");
    }
    return static_cast<int>(*value);
}

// Every name listed here needs its own branch in Parser::store(). One that lacks it would fall
// through to the last branch there and be taken for --impulse-response. The parameter options are
// not listed, as they come from the product table.
bool takesValue(std::string_view name) {
    static constexpr std::string_view kValueOptions[] = {
        "--preset", "--save-preset", "--preset-name", "--tail", "--precision",
        "--block",  "--format",      "--compression", "--demo", "--impulse-response",
        "--rate",   "--plot",        "--plot-size",   "--type", "--out-dir",
        "--jobs"};
    return product::indexOfRenderOption(name) ||
           std::find(std::begin(kValueOptions), std::end(kValueOptions), name) !=
               std::end(kValueOptions);
}

// Reads the arguments into `options`; returns the positional ones.
class Parser {
public:
    // Skips argv[0], the program's name, and copies the rest into strings.
    Parser(int argc, const char* const* argv) : arguments(argv + 1, argv + argc) {}

    // --help and --version return at once, so what follows them is not read and the combination
    // checks do not run. What stands before them is still checked: "--help --block 0" shows the
    // help, "--block 0 --help" is an error.
    Options parse() {
        Options options;
        bool listParameters = false;
        std::vector<std::string> positional;
        bool optionsEnded = false;
        // No increment here: next moves on as arguments are taken, by one for a flag and by two
        // for an option whose value is a separate argument.
        for (next = 0; next < arguments.size();) {
            const std::string argument = arguments[next++];
            // A lone "-" is a file name, standing for standard input or output. After "--"
            // everything is one, so a file called "--demo" can be given.
            if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
                positional.push_back(argument);
            } else if (argument == "--") {
                optionsEnded = true;
            } else if (argument == "--help" || argument == "-h") {
                options.mode = Mode::help;
                return options;
            } else if (argument == "--version" || argument == "-V") {
                options.mode = Mode::version;
                return options;
            } else if (argument == "--list-params") {
                listParameters = true;
            } else if (argument == "--force" || argument == "-f") {
                options.force = true;
            } else if (argument == "--quiet" || argument == "-q") {
                options.quiet = true;
            } else if (argument == "--no-dither") {
                options.dither = false;
            } else if (argument == "--analyze") {
                options.analyze = true;
            } else if (argument == "--json") {
                // Sets analyze as well, so the later checks need to look at that flag alone to
                // cover both options.
                options.analyze = true;
                options.json = true;
            } else {
                readValueOption(argument, options);
            }
        }
        // Must wait for the end of the loop: in "--rate 96000 --impulse-response out.wav" the rate
        // is read before the option that permits it.
        options.mode = chooseMode(options, listParameters, positional);
        return options;
    }

private:
    void readValueOption(const std::string& argument, Options& options) {
        // Splits at the first equals sign only: "--type=a=b" has the value "a=b". Without one,
        // find gives npos and substr takes the whole argument as the name.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        // Tested before a value is fetched, so a misspelt option is reported as unknown instead of
        // swallowing the next argument.
        if (!takesValue(name)) {
            throw badOption("unknown option " + name + " (see --help)");
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (next < arguments.size()) {
            // Taken as it stands, even with a leading dash. That lets "--demo -" write to standard
            // output, and "--tail -1" gets the range message from tailValue.
            value = arguments[next++];
        } else {
            throw badOption(name + " needs a value");
        }
        store(name, value, options);
    }

    // Converts by name and overwrites what was there, so the last of several equal options wins.
    static void store(const std::string& name, const std::string& value, Options& options) {
        if (const auto index = product::indexOfRenderOption(name)) {
            options.parameters[*index] = parameterValue(name, value);
        } else if (name == "--preset") {
            options.presetPath = value;
        } else if (name == "--save-preset") {
            options.savePresetPath = value;
        } else if (name == "--compression") {
            options.compression = compressionValue(value);
        } else if (name == "--preset-name") {
            options.presetName = presetNameValue(value);
        } else if (name == "--tail") {
            options.tailSeconds = tailValue(value);
        } else if (name == "--precision") {
            options.precision = precisionValue(value);
        } else if (name == "--block") {
            options.blockSize = blockValue(value);
        } else if (name == "--format") {
            options.format = formatValue(value);
        } else if (name == "--rate") {
            options.sampleRate = rateValue(value);
        } else if (name == "--plot") {
            options.plotPath = plotPathValue(value);
        } else if (name == "--plot-size") {
            options.plotSize = plotSizeValue(value);
        } else if (name == "--type") {
            options.type = value;
        } else if (name == "--out-dir") {
            options.outputFolder = value;
        } else if (name == "--jobs") {
            options.jobs = jobsValue(value);
        } else {
            // --demo or --impulse-response: a render without an input file
            const Mode mode = name == "--demo" ? Mode::demo : Mode::impulseResponse;
            // Mode::help means that neither option has come yet; the real --help never gets here,
            // as parse() has returned by then. Repeating the same option is allowed and the later
            // file name counts.
            if (options.mode != Mode::help && options.mode != mode) {
                throw badOption("--demo and --impulse-response cannot be combined");
            }
            options.output = value;
            options.mode = mode;
        }
        // Later checks read an empty path as "option not given", so "--out-dir=" would otherwise
        // pass unnoticed. The value has been stored by now, but the throw discards the whole
        // Options.
        if (value.empty() &&
            (name == "--preset" || name == "--save-preset" || name == "--demo" ||
             name == "--impulse-response" || name == "--type" || name == "--out-dir")) {
            throw badOption(name + " needs a file name");
        }
    }

    static Mode chooseMode(Options& options, bool listParameters,
                           const std::vector<std::string>& positional) {
        // Choosing comes first because it moves the positional names into options; checkStreams
        // needs options.output filled in to notice a "-" there.
        const Mode mode = options.outputFolder.empty()
                              ? chooseRenderMode(options, listParameters, positional)
                              : chooseBatch(options, listParameters, positional);
        checkAnalysisOptions(options, mode);
        checkStreams(options, mode);
        checkPresetName(options);
        return mode;
    }

    // IN... --out-dir DIR: each file renders on its own, into DIR.
    static Mode chooseBatch(Options& options, bool listParameters,
                            const std::vector<std::string>& positional) {
        // Any mode but help at this point comes from --demo or --impulse-response.
        if (options.mode != Mode::help || listParameters) {
            throw badOption("--out-dir takes input files only, not --demo, --impulse-response "
                            "or --list-params");
        }
        if (positional.empty()) {
            throw badOption("--out-dir needs input files (usage: quenvale-render IN... --out-dir "
                            "DIR [options])");
        }
        if (options.analyze || !options.plotPath.empty() || !options.savePresetPath.empty()) {
            throw badOption("--analyze, --json, --plot and --save-preset apply to one render, "
                            "not to --out-dir");
        }
        if (std::find(positional.begin(), positional.end(), "-") != positional.end()) {
            throw badOption("standard input (-) cannot be one of --out-dir's files");
        }
        options.inputs = positional;
        return Mode::batch;
    }

    // Standard output needs a container named; --jobs needs a batch.
    static void checkStreams(const Options& options, Mode mode) {
        if (options.jobs && mode != Mode::batch) {
            throw badOption("--jobs applies only to --out-dir");
        }
        // Two writers on one stream would mix their bytes. When both conflicts are present, the
        // message speaks of the analysis.
        if (options.output == "-" && (options.analyze || options.savePresetPath == "-")) {
            throw badOption(std::string(options.analyze ? "--analyze and --json print"
                                                        : "--save-preset - writes") +
                            " on standard output, which OUT - takes");
        }
        if (options.output == "-" && options.type.empty()) {
            throw badOption("standard output (-) needs --type to name its container (wav, "
                            "flac, ...)");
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
        // Refused instead of dropped, so the user is not left with a file that lacks the name
        // asked for.
        if (presets::isBankPath(options.savePresetPath)) {
            throw badOption("--preset-name names a program (.fxp); a bank (.fxb) keeps no name");
        }
    }

    // The analysis and the plot need a render; --rate only makes sense
    // where nothing else fixes the rate.
    static void checkAnalysisOptions(const Options& options, Mode mode) {
        const bool renders =
            mode == Mode::render || mode == Mode::demo || mode == Mode::impulseResponse;
        // Batches with these options were turned away in chooseBatch, so this catches
        // --list-params and a lone --save-preset. The message tests json before analyze because
        // --json sets both.
        if (!renders && (options.analyze || !options.plotPath.empty())) {
            throw badOption(std::string(options.json      ? "--json"
                                        : options.analyze ? "--analyze"
                                                          : "--plot") +
                            " needs a render (IN OUT, --demo or --impulse-response)");
        }
        if (options.sampleRate && mode != Mode::impulseResponse) {
            throw badOption("--rate applies only to --impulse-response (a render runs at the "
                            "rate of its input)");
        }
    }

    // Tells the modes apart by the options seen and the number of file names, and fills in input
    // and output for a plain render.
    static Mode chooseRenderMode(Options& options, bool listParameters,
                                 const std::vector<std::string>& positional) {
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
        // Three or more names are ruled out first, then one, then two is the render; past these
        // tests there are none. The message quotes the third name, the first one too many.
        if (positional.size() > 2) {
            throw badOption("unexpected argument '" + positional[2] +
                            "' (usage: quenvale-render IN OUT [options], or IN... --out-dir "
                            "DIR for many files)");
        }
        if (positional.size() == 1) {
            throw badOption("no output file given (usage: quenvale-render IN OUT [options])");
        }
        if (positional.size() == 2) {
            options.input = positional[0];
            options.output = positional[1];
            return Mode::render;
        }
        // With no files, saving a preset is a complete command. With two, the render above was
        // chosen and the preset path stays set beside it.
        if (!options.savePresetPath.empty()) {
            return Mode::savePreset;
        }
        // A command line without any arguments ends here too, as an error with status 2.
        throw badOption(
            "no input file given (usage: quenvale-render IN OUT [options]; see --help)");
    }

    std::vector<std::string> arguments;
    // Index of the first argument not yet taken, shared by parse() and readValueOption().
    size_t next = 0;
};

} // namespace

// Each call uses a new Parser, so no position or argument carries over from an earlier one.
Options parseOptions(int argc, const char* const* argv) {
    return Parser(argc, argv).parse();
}

} // namespace quenvale::render
