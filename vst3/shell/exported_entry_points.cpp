// The VST3 module's exported entry points, and nothing else: the factory, and
// the load and unload calls of the platform (Linux: ModuleEntry/ModuleExit;
// Windows: InitDll/ExitDll). The module keeps no state that needs either.
// [main] All of them: the host's main thread loads, asks and unloads.

#include "vst3/shell/quenvale.h"

#if defined(_WIN32)
#define QUENVALE_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define QUENVALE_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QUENVALE_VST3_EXPORT vst3::IPluginFactory* VST3_API GetPluginFactory() {
    vst3::IPluginFactory3& factory = quenvale::vst3_shell::factory();
    factory.addRef();
    return &factory;
}

#if defined(_WIN32)
QUENVALE_VST3_EXPORT bool VST3_API InitDll() {
    return true;
}

QUENVALE_VST3_EXPORT bool VST3_API ExitDll() {
    return true;
}
#else
QUENVALE_VST3_EXPORT bool VST3_API ModuleEntry(void*) {
    return true;
}

QUENVALE_VST3_EXPORT bool VST3_API ModuleExit() {
    return true;
}
#endif
