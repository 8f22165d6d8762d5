#pragma once

// What quenvale-render does in each of its modes.

#include "options.h"

#include <functional>

namespace quenvale::render {

void listParameters(const Options& options);
void savePresetOnly(const Options& options);
// One input; `whenWritten` is told once its outputs are in place (a batch
// keeps the record a signal reads).
void renderFile(const Options& options, const std::function<void()>& whenWritten = {});
// Renders each input into the output folder, on `--jobs` threads; reports
// every file's result by name. Throws RenderError with the status of the
// first file (in the command's order) that failed.
void renderBatch(const Options& options);
void renderDemo(const Options& options);
void renderImpulseResponse(const Options& options);

} // namespace quenvale::render
