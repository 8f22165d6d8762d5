#pragma once

// quenvale-render's options in one table, which the parser reads and the
// help prints (and the manual page and the bash completion are made from
// the help at build time).

#include "options.h"

#include <functional>
#include <string>
#include <vector>

namespace quenvale::render {

// The headings of the help, in order.
enum class HelpSection { parameters, presets, rendering, batch, analysis, general };

struct OptionEntry {
    std::string name;        // "--tail"
    std::string shortName;   // "-f", or empty
    std::string placeholder; // the value as the help shows it ("SECONDS", "32|64"); empty: a flag
    HelpSection section;
    std::string description; // one paragraph; "\n" starts a new line
    // Takes the value (empty for a flag) into the options; throws
    // RenderError(badOption) for one it refuses.
    std::function<void(Options&, const std::string&)> store;
    bool endsParsing = false; // --help and --version: the rest is not read
};

const std::vector<OptionEntry>& optionTable();

} // namespace quenvale::render
