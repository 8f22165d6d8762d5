// quenvale-render: runs audio files through the Quenvale reverb from the
// command line, driving the plug-in through its VST 2.4 record as a host does.

#include "commands.h"
#include "exit_status.h"
#include "interruption.h"
#include "options.h"
#include "output_file.h"
#include "tools/analysis/response_plot.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

using namespace quenvale::render;

// There is no default case: a Mode without a branch would do nothing and the command would exit
// with 0. Nothing is returned here, so a command reports failure by throwing.
void run(const Options& options) {
    switch (options.mode) {
    case Mode::help:
        std::fputs(helpText().c_str(), stdout);
        break;
    case Mode::version:
        std::fputs(versionText().c_str(), stdout);
        break;
    case Mode::listParameters:
        listParameters(options);
        break;
    case Mode::savePreset:
        savePresetOnly(options);
        break;
    case Mode::render:
        renderFile(options);
        break;
    case Mode::batch:
        renderBatch(options);
        break;
    case Mode::demo:
        renderDemo(options);
        break;
    case Mode::impulseResponse:
        renderImpulseResponse(options);
        break;
    }
}

int fail(ExitStatus status, const char* message) {
    std::fprintf(stderr, "quenvale-render: %s\n", message);
    return static_cast<int>(status);
}

// Parsing is inside the try block too, so a bad option ends like any other RenderError, with its
// own status. The handlers go from the specific to the general, since the first match is taken and
// std::exception would match all three.
int runAndReport(int argc, char** argv) {
    try {
        run(parseOptions(argc, argv));
    } catch (const RenderError& error) {
        return fail(error.status(), error.what());
    } catch (const std::bad_alloc&) {
        return fail(ExitStatus::internalError, "out of memory");
    } catch (const std::exception& error) {
        return fail(ExitStatus::internalError, error.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    reserveStandardDescriptors();
    // Installed before the arguments are read, so that a signal in any later phase goes through
    // the handlers. The call also looks up, once, whether stderr is a terminal.
    installInterruptionHandlers();
    const int status = runAndReport(argc, argv);
    // Every job has ended: nothing draws a plot any more.
    quenvale::analysis::releasePlotFonts();
    return status;
}
