#pragma once

#include <span>
#include <string>
#include <vector>

namespace quenvale::analysis {

// One channel of a rendered response, as doubles whatever precision it was
// rendered in.
struct ChannelSignal {
    std::string name;
    std::span<const double> samples;
};

struct Setting {
    std::string name;
    double value;
};

// What a report or a plot says about where the response came from.
struct ResponseDescription {
    std::string title;             // e.g. "Quenvale impulse response"
    std::vector<Setting> settings; // the knobs, in the plug-in's order
    std::string details;           // e.g. "48000 Hz, 64-bit"
};

} // namespace quenvale::analysis
