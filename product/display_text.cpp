#include "product/display_text.h"

#include "product/decimals_text.h"
#include "product/parameters.h"

#include <algorithm>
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
        decimalsText(value, text.data(), kDisplayLength);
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
    // The smallest float at or above the number: the display truncates its
    // decimals, so that float shows the typed text again, and a display text
    // read back and shown again stays as it was (the float nearest 0.699999
    // lies below it and would show "0.699998", one step down at every edit).
    // Limited in double first, which also keeps a huge number from
    // overflowing the conversion.
    const double limited = std::clamp(value, 0.0, 1.0);
    float result = static_cast<float>(limited);
    if (static_cast<double>(result) < limited) {
        result = std::nextafter(result, 1.0f);
    }
    return result;
}

} // namespace quenvale::product
