#pragma once

// A parameter value as the text a host shows, and the text a user types back
// into a value: the same in every format.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quenvale::product {

// The longest display text, without its terminating zero.
inline constexpr size_t kDisplayLength = 8;

using DisplayText = std::array<char, kDisplayLength + 1>;

// The zero-terminated text of parameter `index` at `value` by its display
// rule; for the values 0 to 1 always eight characters ("0.500000").
DisplayText displayText(size_t index, float value);

// A decimal number (leading and trailing blanks allowed, a point whatever the
// locale), such as a display text or what a user types, limited to 0 to 1,
// as the smallest float at or above it, so that a display text reads back to
// a value with that same text. Nothing for anything else, including an empty
// text, an infinity or a NaN.
std::optional<float> parseDisplayText(std::string_view text);

} // namespace quenvale::product
