#pragma once

// Text for the host's buffers. The routine writes at most `maxLength`
// characters and a terminating zero, so a buffer of the length the interface
// publishes for the request, plus one, always suffices.

#include <cstddef>

namespace vst2 {

// Copies `source` up to its terminating zero or `maxLength` characters,
// whichever comes first, and terminates. Reads no further than that either.
void copyText(char* destination, const char* source, size_t maxLength);

} // namespace vst2
