#pragma once

#include "vst2/interface/aeffect.h"

namespace quenvale::vst2_shell {

// What the library's exported entry does: asks the host for its interface
// version, and on a non-zero answer creates one instance and returns its
// record. Null when the host answers 0 (or passes no callback) and when the
// instance cannot be created. Called on the host's UI thread.
vst2::AEffect* pluginEntry(vst2::audioMasterCallback audioMaster) noexcept;

} // namespace quenvale::vst2_shell
