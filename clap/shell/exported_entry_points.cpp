// The CLAP module's only exported symbol: the entry, a constant data object
// that hosts find by name after loading the file.

#include "clap/shell/quenvale.h"

namespace {

bool QUENVALE_CLAP_CALL init(const char* pluginPath) {
    return quenvale::clap_shell::entryInit(pluginPath);
}

void QUENVALE_CLAP_CALL deinit() {
    quenvale::clap_shell::entryDeinit();
}

const void* QUENVALE_CLAP_CALL getFactory(const char* factoryId) {
    return quenvale::clap_shell::entryGetFactory(factoryId);
}

} // namespace

// Exported by the version script on ELF and by Quenvale.def on Windows; the
// attribute keeps it visible under -fvisibility=hidden.
extern "C" {
#if !defined(_WIN32)
__attribute__((visibility("default")))
#endif
extern const clap::clap_plugin_entry clap_entry;

const clap::clap_plugin_entry clap_entry = {clap::kDeclaredVersion, init, deinit, getFactory};
}
