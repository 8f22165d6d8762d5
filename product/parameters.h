#pragma once

// Quenvale's six parameters as every format, tool and test sees them, in
// index order (rows written by the build from parameters.tsv). All run from
// 0 to 1 with no unit; the engine reads them once per block.

#include "engine/reverb_parameters.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quenvale::product {

// How a value is shown as text.
enum class DisplayRule {
    // All integer digits, a point and the exact value's decimals, truncated
    // (never rounded), eight characters in all: 0.7f shows "0.699999".
    decimals,
};

struct ParameterDescription {
    const char* name;     // VST3, CLAP, LV2: whole words
    const char* vst2Name; // VST 2.4: at most 8 characters
    const char* symbol;   // LV2 port symbol
    float defaultValue;
    DisplayRule display;
    const char* renderOption; // quenvale-render's option
    const char* role;         // what it does, for help texts
};

inline constexpr std::array kParameters = std::to_array<ParameterDescription>({
#include "product/parameter_rows.inc"
});

inline constexpr size_t kParameterCount = kParameters.size();

// Indices of the parameters that tools and tests address on their own.
enum ParameterIndex : size_t { kRegen, kDerez, kFilter, kEarlyRF, kPosition, kDryWet };

// One value per parameter, in index order.
using ParameterValues = std::array<float, kParameterCount>;

constexpr ParameterValues defaultValues() {
    ParameterValues values{};
    for (size_t index = 0; index < kParameterCount; ++index) {
        values[index] = kParameters[index].defaultValue;
    }
    return values;
}

// The values as the engine takes them.
constexpr ReverbParameters reverbParameters(const ParameterValues& values) {
    return {values[kRegen],   values[kDerez],    values[kFilter],
            values[kEarlyRF], values[kPosition], values[kDryWet]};
}

// The engine's knobs at the product's defaults.
constexpr ReverbParameters defaultReverbParameters() {
    return reverbParameters(defaultValues());
}

// The index of the parameter with this renderer option, if any.
constexpr std::optional<size_t> indexOfRenderOption(std::string_view option) {
    for (size_t index = 0; index < kParameterCount; ++index) {
        if (option == kParameters[index].renderOption) {
            return index;
        }
    }
    return std::nullopt;
}

// Checks of the table itself: the engine takes the six named values in this
// order (a parameter added later goes at the end, where the state blob grows
// too), and VST 2.4 hosts take eight characters at most.
static_assert(std::string_view(kParameters[kRegen].symbol) == "regen" &&
                  std::string_view(kParameters[kDerez].symbol) == "derez" &&
                  std::string_view(kParameters[kFilter].symbol) == "filter" &&
                  std::string_view(kParameters[kEarlyRF].symbol) == "early_rf" &&
                  std::string_view(kParameters[kPosition].symbol) == "position" &&
                  std::string_view(kParameters[kDryWet].symbol) == "dry_wet",
              "the named indices follow the table");
static_assert(
    [] {
        for (const ParameterDescription& parameter : kParameters) {
            if (std::string_view(parameter.vst2Name).size() > 8 || parameter.defaultValue < 0.0f ||
                parameter.defaultValue > 1.0f) {
                return false;
            }
        }
        return true;
    }(),
    "VST 2.4 names have at most 8 characters; defaults lie within 0 to 1");

} // namespace quenvale::product
