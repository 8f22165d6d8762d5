// quenvale-validate: a strict host of every format the project speaks (VST
// 2.4, VST3, ...) that loads a plug-in and puts it through what a careful
// host expects of it, one line per check.

#include "check_runner.h"
#include "validation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

using namespace quenvale::validate;

// Printed with fputs, not as a printf format. The text is kept by hand, so a new option or a
// changed limit in parseOptions() has to be entered here too.
constexpr const char* kUsage =
    "Usage: quenvale-validate [options] PLUGIN\n"
    "\n"
    "Loads a plug-in (a VST 2.4 library, a VST3 bundle or module, a CLAP file, an\n"
    "LV2 bundle) and checks, each in a process of its own: loading, open and close\n"
    "(cold, warm, 64 instances, 1000 cycles), parameter values and texts,\n"
    "out-of-range values (0, 1, NaN, +-Inf, -1, 2, 1e30), the state (round trip,\n"
    "damaged states), processing over sample rates 8000..384000 and block sizes\n"
    "1..8192 (1..4096 as declared, then blocks past the declared size up to 8192)\n"
    "with noise, silence, subnormal and full-scale input, rate and block-size\n"
    "changes, automation between and within blocks, in-place and\n"
    "crossed buffers, processing beside parameter and state requests on a second\n"
    "thread, the state saved on two threads while a third loads it and a fourth\n"
    "processes, and every request that computes made from a thread that traps every\n"
    "floating-point exception or flushes subnormals. A VST 2.4 plug-in also gets the\n"
    "checks of its interface: the record, identity, texts within their published\n"
    "limits, programs, undefined opcodes, blocks of no frames (null channel arrays,\n"
    "frame counts of 0 and below), program names read while another thread renames.\n"
    "An LV2 plug-in also gets run() before activate() and with a port connected to\n"
    "NULL, which must read and write nothing. Any NaN, infinity or subnormal output,\n"
    "heap call during processing, write past a buffer, text past its published\n"
    "limit, torn state, trapped exception, change to the calling thread's\n"
    "floating-point mode or errno, crash or hang fails its check.\n"
    "\n"
    "Options:\n"
    "  --seed N        replay a run (the seed is printed in the first line)\n"
    "  --quick         fewer repetitions of every check, for memory checkers\n"
    "  --check NAME    run only this check (repeatable; 'load' always runs)\n"
    "  --list          print the names of the checks and exit\n"
    "  --timeout S     seconds one check may take, 1 to 4294967295 (default 600)\n"
    "  --help          print this text and exit\n"
    "\n"
    "Prints one line per check and 'N passed, N failed'; exits with 1 when a check\n"
    "failed and 2 on a usage error.\n";

// Exit status 2 keeps a wrong command line apart from a failed check, which gives 1. Since this
// never returns, callers go on without handling the bad value.
[[noreturn]] void usageError(const std::string& problem) {
    std::fprintf(stderr, "quenvale-validate: %s; see --help\n", problem.c_str());
    std::exit(2);
}

// Takes a null pointer as a missing argument. A leading minus is refused first because strtoull
// would accept "-1" and wrap it to the largest value.
std::optional<unsigned long long> parseNumber(const char* text) {
    if (text == nullptr || *text == '\0' || *text == '-') {
        return std::nullopt;
    }
    char* end = nullptr;
    // strtoull reports overflow only through errno and never resets it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The whole text has to be digits up to its end: "12x" stops at the x and is refused.
    if (errno != 0 || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// Reads the value after the option at `i` and leaves `i` on that value, so the caller's loop steps
// to the next option. With "--seed" as the last word the text is null, and the message leaves out
// the quoted part.
unsigned long long numberArgument(int argc, char** argv, int& i) {
    const std::string option = argv[i];
    const char* text = i + 1 < argc ? argv[++i] : nullptr;
    const auto value = parseNumber(text);
    if (!value) {
        usageError(option + " needs a non-negative whole number" +
                   (text ? std::string(", not '") + text + "'" : std::string()));
    }
    return *value;
}

// Each check's deadline is kept in whole seconds in an unsigned int. Every
// check has one: without it a hanging plug-in would hang the validator, so 0
// is refused rather than taken for "no limit".
unsigned timeoutArgument(int argc, char** argv, int& i) {
    // Taken before numberArgument() moves `i`, for the message below. The empty string only keeps
    // the pointer valid: with no value, numberArgument() exits first.
    const char* text = i + 1 < argc ? argv[i + 1] : "";
    const unsigned long long seconds = numberArgument(argc, argv, i);
    // Compared in the wider type before the cast, which would turn 4294967296 into 0.
    constexpr unsigned long long kLongest = std::numeric_limits<unsigned>::max();
    if (seconds == 0 || seconds > kLongest) {
        usageError("--timeout takes 1 to " + std::to_string(kLongest) + " seconds, not '" + text +
                   "' (every check needs a time limit, so that a hanging plug-in cannot hang "
                   "the validator)");
    }
    return static_cast<unsigned>(seconds);
}

// Works from left to right and stops at the first error or --help, so an unknown option before
// --help still ends with status 2. A repeated --seed or --timeout takes the last value.
ValidationOptions parseOptions(int argc, char** argv, bool& listOnly) {
    ValidationOptions options;
    // A random seed unless --seed replaces it; main() prints whichever is used.
    options.seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (argument == "--seed") {
            options.seed = numberArgument(argc, argv, i);
        } else if (argument == "--quick") {
            options.quick = true;
        } else if (argument == "--check") {
            if (i + 1 >= argc) {
                usageError("--check needs a check name");
            }
            // The next word is taken as a name even if it starts with a dash; selectChecks() later
            // refuses names it does not know.
            options.selectedChecks.push_back(argv[++i]);
        } else if (argument == "--list") {
            // Only notes the wish, so the remaining arguments are still parsed and checked.
            listOnly = true;
        } else if (argument == "--timeout") {
            options.timeoutSeconds = timeoutArgument(argc, argv, i);
        } else if (argument.starts_with("-")) {
            // A plug-in whose file name starts with a dash has to be given with a path, such as
            // ./-name.
            usageError("unknown option '" + argument + "'");
        } else if (options.pluginPath.empty()) {
            options.pluginPath = argument;
        } else {
            usageError("more than one plug-in given: '" + argument + "'");
        }
    }
    return options;
}

// Refuses an unknown name before anything runs, so a misspelt --check cannot pass as an empty run.
// With no names given, every check stays.
std::vector<Check> selectChecks(const ValidationOptions& options) {
    std::vector<Check> checks = allChecks();
    for (const std::string& name : options.selectedChecks) {
        if (std::none_of(checks.begin(), checks.end(),
                         [&](const Check& check) { return check.name == name; })) {
            usageError("no check is called '" + name + "' (--list names them)");
        }
    }
    if (options.selectedChecks.empty()) {
        return checks;
    }
    // Filtering the full list keeps its order, whatever the order on the command line, and a name
    // given twice still runs once. "load" stays because main() decides by its outcome whether to
    // go on.
    std::erase_if(checks, [&](const Check& check) {
        return check.name != "load" &&
               std::find(options.selectedChecks.begin(), options.selectedChecks.end(),
                         check.name) == options.selectedChecks.end();
    });
    return checks;
}

const char* verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed:
        return "PASS";
    case Verdict::Failed:
        return "FAIL";
    case Verdict::Skipped:
        return "SKIP";
    }
    // Reached only by a value outside the enumerators. Without a default case, the compiler can
    // warn when a new verdict is not handled.
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    bool listOnly = false;
    const ValidationOptions options = parseOptions(argc, argv, listOnly);
    const std::vector<Check> checks = selectChecks(options);
    // Comes before the plug-in path is required, so --list works without one. Together with
    // --check it prints the selected names and "load".
    if (listOnly) {
        for (const Check& check : checks) {
            std::printf("%s\n", check.name.c_str());
        }
        return 0;
    }
    if (options.pluginPath.empty()) {
        usageError("no plug-in given");
    }
    // A file, or a bundle folder (VST3).
    struct stat file {};
    // The mode is looked at only when stat() succeeded, since `file` holds nothing useful
    // otherwise. stat() follows symbolic links, so a link to a bundle is accepted.
    if (stat(options.pluginPath.c_str(), &file) != 0 ||
        !(S_ISREG(file.st_mode) || S_ISDIR(file.st_mode))) {
        std::fprintf(stderr, "quenvale-validate: %s: %s\n", options.pluginPath.c_str(),
                     errno ? std::strerror(errno) : "not a file or a bundle folder");
        return 2;
    }
    if (quenvale::host::formatOf(options.pluginPath) == nullptr) {
        std::fprintf(stderr,
                     "quenvale-validate: %s: not a plug-in of a format this program knows\n",
                     options.pluginPath.c_str());
        return 2;
    }

    std::printf("quenvale-validate %s, seed %llu%s\n", options.pluginPath.c_str(),
                static_cast<unsigned long long>(options.seed), options.quick ? ", quick" : "");
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    for (const Check& check : checks) {
        // A steady clock, so setting the system time during a check does not distort its duration.
        const auto start = std::chrono::steady_clock::now();
        const CheckOutcome outcome = runIsolated(check, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%s  %s: %s (%.1f s)\n", verdictText(outcome.verdict), check.name.c_str(),
                    outcome.detail.c_str(), took.count());
        // Output to a file or pipe is buffered in blocks; flushing shows each result as soon as
        // its check ends.
        std::fflush(stdout);
        passed += outcome.verdict == Verdict::Passed;
        failed += outcome.verdict == Verdict::Failed;
        skipped += outcome.verdict == Verdict::Skipped;
        // Any verdict but a pass stops the run, a skip included. The outcome is counted before the
        // break, so a failed load still gives exit status 1.
        if (check.name == "load" && outcome.verdict != Verdict::Passed) {
            std::printf("loading failed, so no further checks run\n");
            break;
        }
    }
    std::printf("%d passed, %d failed", passed, failed);
    if (skipped > 0) {
        std::printf(" (%d not applicable)", skipped);
    }
    std::printf("\n");
    // Skipped checks do not affect the status: 3 passed, 0 failed and 2 not applicable exits with
    // 0.
    return failed > 0 ? 1 : 0;
}
