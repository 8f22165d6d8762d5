#pragma once

// Quenvale as a VST3 plug-in: one object that is the component, the audio
// processor and the edit controller (a single-component effect; without an
// editor a separate controller buys nothing), and the factory hosts reach it
// through.

#include "product/identity.h"
#include "vst3/interface/vst3_abi.h"

namespace quenvale::vst3_shell {

// The product's VST3 class ID in the interface's byte layout.
inline constexpr vst3::Identifier kClassId =
    vst3::identifier(product::kVst3ClassId[0], product::kVst3ClassId[1], product::kVst3ClassId[2],
                     product::kVst3ClassId[3]);

// The module's one factory (a static object); adds no reference.
vst3::IPluginFactory3& factory();

} // namespace quenvale::vst3_shell
