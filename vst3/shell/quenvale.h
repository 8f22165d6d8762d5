#pragma once

// Quenvale as a VST3 plug-in: one object that is the component, the audio
// processor and the edit controller (a single-component effect; without an
// editor a separate controller buys nothing), and the factory hosts reach it
// through.

#include "vst3/interface/vst3_abi.h"

namespace quenvale::vst3_shell {

// Chosen once at random; hosts save it in sessions, so it never changes.
inline constexpr vst3::Identifier kClassId =
    vst3::identifier(0xB41D442E, 0x16B293E1, 0xB1D90BB7, 0xEAA6C88A);

// The module's one factory (a static object); adds no reference.
vst3::IPluginFactory3& factory();

} // namespace quenvale::vst3_shell
