/*
 * Collects the registered formats in one shared list, picks the one with the highest affinity for
 * a path and lets it load the file.
 */
#include "tools/host/plugin_format.h"

namespace quenvale::host {

namespace {

std::vector<const PluginFormat*>& registeredFormats() {
    // Built on the first call, so a static registration in another source file finds it ready
    // whatever the initialisation order.
    static std::vector<const PluginFormat*> formats;
    return formats;
}

} // namespace

FormatRegistration::FormatRegistration(const PluginFormat& format) {
    // Only the address is kept, so the format must outlive every use of the list.
    registeredFormats().push_back(&format);
}

std::span<const PluginFormat* const> pluginFormats() {
    // A view of the vector: a later registration may reallocate it and leave the span dangling.
    return registeredFormats();
}

const PluginFormat* formatOf(const std::filesystem::path& path) {
    const PluginFormat* best = nullptr;
    int bestAffinity = 0;
    for (const PluginFormat* format : pluginFormats()) {
        const int affinity = format->affinity(path);
        // Strictly greater: 0 never wins, and a tie stays with the earlier registration;
        // affinities 1, 2, 2 pick the second format.
        if (affinity > bestAffinity) {
            best = format;
            bestAffinity = affinity;
        }
    }
    return best;
}

std::unique_ptr<PluginLibrary> loadPlugin(const std::filesystem::path& path, std::string& error) {
    const PluginFormat* format = formatOf(path);
    if (!format) {
        error = path.string() + " is not a plug-in of a format this program knows";
        return nullptr;
    }
    return format->load(path, error);
}

std::string excessiveCount(const std::string& who, int64_t claimed, const char* what, size_t most) {
    // The sign is tested before the cast to unsigned; with `most` 64, claims of 0 and 64 pass, -1
    // and 65 do not.
    if (claimed >= 0 && static_cast<uint64_t>(claimed) <= most) {
        return {};
    }
    return who + " claims " + std::to_string(claimed) + " " + what + "; this host takes 0 to " +
           std::to_string(most);
}

} // namespace quenvale::host
