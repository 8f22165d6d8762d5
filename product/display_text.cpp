#include "product/display_text.h"

#include "product/decimal_number.h"
#include "product/decimals_text.h"
#include "product/parameters.h"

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
    // The smallest float at or above the number: the display truncates its
    // decimals, so that float shows the typed text again, and a display text
    // read back and shown again stays as it was (the float nearest 0.699999
    // lies below it and would show "0.699998", one step down at every edit).
    return readUnitFloatAtOrAbove(trimmed(text));
}

} // namespace quenvale::product
