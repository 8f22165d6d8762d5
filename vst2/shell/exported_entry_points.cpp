// The library's exported entry points. VSTPluginMain is the name current
// hosts look for; older Linux hosts look for main. Both names are one and the
// same function. Nothing else leaves the library (see exports.map and
// Quenvale.def).

#include "vst2/shell/plugin_entry.h"

#if defined(_WIN32)
#include <windows.h>
#define QUENVALE_EXPORT __declspec(dllexport)
#else
#define QUENVALE_EXPORT __attribute__((visibility("default")))
#endif

// The symbol name of `main` as the linker spells it (with the platform's
// leading underscore where it has one).
#define QUENVALE_STRINGIFY(text) #text
#define QUENVALE_LINKER_NAME(prefix, name) QUENVALE_STRINGIFY(prefix) name

extern "C" {

QUENVALE_EXPORT vst2::AEffect* VSTCALLBACK
VSTPluginMain(vst2::audioMasterCallback audioMaster) noexcept {
    return quenvale::vst2_shell::pluginEntry(audioMaster);
}

// C++ reserves the name main for the program's own entry, so the second name
// is given to the linker directly: an alias of VSTPluginMain where the object
// format has aliases, a forwarding function on Apple's, which has none.
#if defined(__APPLE__)
QUENVALE_EXPORT vst2::AEffect* VSTCALLBACK
legacyPluginMain(vst2::audioMasterCallback audioMaster) noexcept
    __asm__(QUENVALE_LINKER_NAME(__USER_LABEL_PREFIX__, "main"));
vst2::AEffect* VSTCALLBACK legacyPluginMain(vst2::audioMasterCallback audioMaster) noexcept {
    return VSTPluginMain(audioMaster);
}
#else
QUENVALE_EXPORT vst2::AEffect* VSTCALLBACK
legacyPluginMain(vst2::audioMasterCallback audioMaster) noexcept
    __asm__(QUENVALE_LINKER_NAME(__USER_LABEL_PREFIX__, "main"))
        __attribute__((alias("VSTPluginMain")));
#endif

#if defined(_WIN32)
// The library needs no set-up or clean-up when it is loaded or unloaded.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif

} // extern "C"
