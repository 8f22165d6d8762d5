#include "product/display_text.h"

#include "engine/block_values.h"
#include "product/parameters.h"
#include "vst2/text.h"

#include <charconv>
#include <cmath>

namespace quenvale::product {

namespace {

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

DisplayText displayText(size_t index, float value) {
    DisplayText text{};
    switch (kParameters[index].display) {
    case DisplayRule::decimals:
        // The VST 2.4 number-to-text routine: every format shows the text
        // the VST 2.4 plug-in shows.
        vst2::float2string(value, text.data(), kDisplayLength);
        break;
    }
    return text;
}

std::optional<float> parseDisplayText(std::string_view text) {
    const std::string_view number = trimmed(text);
    double value = 0.0;
    const char* end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value);
    if (number.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return limitToUnitRange(static_cast<float>(value));
}

} // namespace quenvale::product
