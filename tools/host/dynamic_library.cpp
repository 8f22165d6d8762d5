/*
 * Wraps the platform's loader behind four small functions, with one set for Windows and one for
 * dlopen systems, so the class itself has no platform code. A DynamicLibrary exists only for a
 * handle that opened, and closes it when destroyed; symbols taken from it must not be used after
 * that.
 */
#include "tools/host/dynamic_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace quenvale::host {

namespace {

#if defined(_WIN32)
void* openLibrary(const std::string& path) {
    return LoadLibraryA(path.c_str());
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}
std::string lastLoadError() {
    return "error " + std::to_string(GetLastError());
}
#else
// dlopen searches the system's library folders for a name without a slash;
// a file named on a command line is meant relative to the current folder.
void* openLibrary(const std::string& path) {
    // "gain.clap" becomes "./gain.clap", while "plugins/gain.clap" passes unchanged.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving references in others.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* findSymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}
void closeLibrary(void* handle) {
    dlclose(handle);
}
std::string lastLoadError() {
    const char* reason = dlerror();
    // dlerror may return null, from which a std::string cannot be built.
    return reason ? reason : "unknown reason";
}
#endif

} // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path, std::string& error) {
    void* handle = openLibrary(path);
    if (!handle) {
        error = "cannot load plug-in " + path + ": " + lastLoadError();
        return nullptr;
    }
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary() {
    closeLibrary(handle);
}

void* DynamicLibrary::symbol(const char* name) const {
    return findSymbol(handle, name);
}

} // namespace quenvale::host
