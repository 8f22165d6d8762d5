#pragma once

// Reading a decimal number exactly, in plain integer arithmetic, so that
// every target (including C++ libraries without a floating-point from_chars)
// reads a text to the same float.

#include <optional>
#include <string_view>

namespace quenvale::product {

// A decimal number in from_chars' general syntax (an optional minus sign,
// digits with an optional point, an optional exponent; nothing before or
// after), limited to 0 to 1, as the smallest float at or above the double
// nearest to it. Nothing for any other text, and nothing where from_chars
// would answer out of range: a number whose nearest double is infinite, or a
// nonzero number whose nearest double is zero. A negative zero stays one.
std::optional<float> readUnitFloatAtOrAbove(std::string_view text);

} // namespace quenvale::product
