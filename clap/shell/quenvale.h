#pragma once

// The three functions of the CLAP entry. The module's one exported symbol,
// clap_entry, points at them (exported_entry_points.cpp); the tests call
// them directly too.

#include "clap/interface/clap_abi.h"

namespace quenvale::clap_shell {

// [any thread] One at a time, never concurrently with another call into the library.
// Hosts may call them more than once, and in pairs or not.
bool entryInit(const char* pluginPath);
void entryDeinit();

// [thread-safe] The plug-in factory for "clap.plugin-factory", null for any
// other id.
const void* entryGetFactory(const char* factoryId);

} // namespace quenvale::clap_shell
