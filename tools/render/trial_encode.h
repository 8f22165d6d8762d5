#pragma once

// An encoder tried on a file in memory before the render, so that a rate
// or sample format it refuses is an error before anything is written.

#include <string>

namespace quenvale::render {

// Opens libsndfile's encoder for `format` at `sampleRate`, stereo, and
// gives it a moment of silence: a refusal there is one the render would
// meet at its first block. Throws RenderError(unsupportedFormat) naming
// `outputName`.
void tryEncoder(const std::string& outputName, int format, int sampleRate);

} // namespace quenvale::render
