#pragma once

// What quenvale-render does in each of its modes.

#include "options.h"

namespace quenvale::render {

void listParameters(const Options& options);
void savePresetOnly(const Options& options);
void renderFile(const Options& options);
void renderDemo(const Options& options);
void renderImpulseResponse(const Options& options);

} // namespace quenvale::render
