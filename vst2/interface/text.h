#pragma once

// Text for the host's buffers. Every routine writes at most `maxLength`
// characters and a terminating zero, so a buffer of the length the interface
// publishes for the request, plus one, always suffices.

#include <cstddef>

namespace vst2 {

// Copies `source` up to its terminating zero or `maxLength` characters,
// whichever comes first, and terminates. Reads no further than that either.
void copyText(char* destination, const char* source, size_t maxLength);

// The number-to-text rule of the interface's parameter displays, independent
// of the C locale (the point is always '.'): the value widened to double, all
// its integer digits, a point, and as many decimals as fit in `maxLength`
// characters (nine at most). Decimals are the exact value's digits,
// truncated, never rounded, so 0.7f (slightly below 0.7) shows "0.699999" at
// eight characters. A negative value starts with a minus sign that counts towards
// the length. A value whose sign and integer digits leave no room for the
// point shows "Huge" (or "-Huge"), as does an infinity; a NaN shows "NaN".
void float2string(float value, char* text, size_t maxLength);

} // namespace vst2
