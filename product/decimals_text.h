#pragma once

// The "decimals" display rule of the parameter table: how every format shows
// a parameter's value, the text the VST 2.4 plug-in has shown since its first
// release (the interface's own number-to-text rule, float2string).

#include <cstddef>

namespace quenvale::product {

// Independent of the C locale (the point is always '.'): the value widened
// to double, all its integer digits, a point, and as many decimals as fit in `maxLength`
// characters (nine at most). Decimals are the exact value's digits,
// truncated, never rounded, so 0.7f (slightly below 0.7) shows "0.699999" at
// eight characters. A negative value starts with a minus sign that counts towards
// the length. A value whose sign and integer digits leave no room for the
// point shows "Huge" (or "-Huge"), as does an infinity; a NaN shows "NaN".
void decimalsText(float value, char* text, size_t maxLength);

} // namespace quenvale::product
