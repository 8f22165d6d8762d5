#pragma once

// The exit statuses of quenvale-render, one per class of problem, and the
// error that carries one up to main. --help lists the same table.

#include <stdexcept>
#include <string>

namespace quenvale::render {

enum class ExitStatus : int {
    success = 0,
    internalError = 1,
    badOption = 2,
    inputUnreadable = 3,
    unsupportedFormat = 4,
    outputRefused = 5,
    outputFailed = 6,
    badPreset = 7,
    pluginFailed = 8,
};

// A problem the user can act on: its message is the one line printed on
// stderr, its status the process's exit status.
class RenderError : public std::runtime_error {
public:
    RenderError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), exitStatus(status) {}
    ExitStatus status() const { return exitStatus; }

private:
    ExitStatus exitStatus;
};

} // namespace quenvale::render
