#pragma once

// A shared library opened at run time (dlopen, LoadLibrary) and its symbols,
// for the plug-in formats' hosts.

#include <memory>
#include <string>

namespace quenvale::host {

class DynamicLibrary {
public:
    // Null and a one-line reason in `error` when the file cannot be loaded.
    // A bare file name means the current folder, not the system's search.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path, std::string& error);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;
    // The platform's handle (dlopen's or LoadLibrary's).
    void* nativeHandle() const { return handle; }

private:
    explicit DynamicLibrary(void* handle) : handle(handle) {}
    void* handle;
};

} // namespace quenvale::host
