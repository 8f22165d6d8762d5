#pragma once

// Quenvale as an LV2 plug-in: the descriptor the module's one exported
// symbol, lv2_descriptor, hands to hosts (exported_entry_points.cpp); the
// tests reach it directly too.

#include <lv2/core/lv2.h>

namespace quenvale::lv2_shell {

// [discovery class: any thread] The plug-in's descriptor: its URI and its calls.
const LV2_Descriptor& descriptor();

} // namespace quenvale::lv2_shell
