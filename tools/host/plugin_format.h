#pragma once

// A host of every plug-in format the project speaks, behind one interface:
// the tools and the tests load a plug-in file, create instances and drive
// them without knowing the format, and the same check holds for each.
//
// A format is one file in tools/host/formats/ that defines a PluginFormat and
// registers it with a static FormatRegistration; nothing else names it.
//
// Threads, as in a host: process() on the audio thread, everything else on
// the main thread (setParameter and saveState may also run while another
// thread processes, as a host's user interface does).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenvale::host {

enum class Precision { float32, float64 };

// The most this host takes of what a plug-in declares. A declared count is
// bounded before anything is made for it: a module that claims 2^32 - 1
// parameters or 10^8 channels is refused with the count it claimed, not met
// with an allocation the size of the claim.
inline constexpr size_t kMostParameters = 8192;
inline constexpr size_t kMostChannels = 64;

// The finding for a declared count outside 0 to one of the bounds above:
// "<who> claims <claimed> <what>; this host takes 0 to <most>". Empty when
// the count is within the bound.
std::string excessiveCount(const std::string& who, int64_t claimed, const char* what, size_t most);

// A parameter's new value (0 to 1) from frame `frame` of the block on; the
// changes of one block are in frame order.
struct ParameterChange {
    int32_t frame;
    uint32_t index;
    float value;
};

// One instance, created by PluginLibrary::instantiate and destroyed (closed,
// released) with the object.
class HostedPlugin {
public:
    virtual ~HostedPlugin() = default;

    // The format's own object of this instance (the VST 2.4 record, the VST3
    // component, ...), by which two instances can be told apart; null where
    // a backend does not say.
    virtual const void* pluginObject() const { return nullptr; }

    virtual int inputCount() const = 0; // audio channels
    virtual int outputCount() const = 0;
    virtual bool canProcessDouble() const = 0;

    // Parameters by index 0 .. parameterCount() - 1, values 0 to 1. A value
    // set here reaches the audio at the next block, as a host's knob does.
    virtual size_t parameterCount() const = 0;
    virtual std::string parameterName(size_t index) const = 0;
    virtual float parameter(size_t index) const = 0;
    virtual void setParameter(size_t index, float value) = 0;
    // The plug-in's text for the current value, and its reading of a text
    // (nothing where it refuses the text or the format has no such request).
    virtual std::string parameterText(size_t index) const = 0;
    virtual std::optional<float> parameterFromText(size_t index, std::string_view text) = 0;

    // The state as the format saves it for a preset or a session; false when
    // the plug-in refuses the bytes.
    virtual std::vector<unsigned char> saveState() = 0;
    virtual bool loadState(std::span<const unsigned char> state) = 0;

    // A host's start and stop of processing. `maxFrames` is the largest
    // block the host promises. A start while running changes the settings,
    // without a stop where the format allows that.
    virtual void start(double sampleRate, int32_t maxFrames, Precision precision) = 0;
    virtual void stop() = 0;

    // One block in the precision given to start(), the inputs and outputs
    // one pointer per channel (in place allowed), with the parameter changes
    // at their frames within the block.
    virtual void process(const float* const* inputs, float* const* outputs, int32_t frames,
                         std::span<const ParameterChange> changes = {}) = 0;
    virtual void process(const double* const* inputs, double* const* outputs, int32_t frames,
                         std::span<const ParameterChange> changes = {}) = 0;
};

// A loaded plug-in file. Every instance must be destroyed before it.
class PluginLibrary {
public:
    virtual ~PluginLibrary() = default;
    // Null and a one-line reason in `error` when the plug-in declines.
    virtual std::unique_ptr<HostedPlugin> instantiate(std::string& error) const = 0;
};

class PluginFormat {
public:
    virtual ~PluginFormat() = default;
    // "VST2", "VST3", ...
    virtual const char* name() const = 0;
    // How surely the path is a plug-in of this format, from its name and
    // layout alone: 0 not at all, 1 it might be (any library), 2 it is (its
    // format's own extension or bundle).
    virtual int affinity(const std::filesystem::path& path) const = 0;
    // Null and a one-line reason in `error` when the file cannot be loaded
    // as a plug-in of this format.
    virtual std::unique_ptr<PluginLibrary> load(const std::filesystem::path& path,
                                                std::string& error) const = 0;
};

// Adds a format to pluginFormats() while the program starts.
class FormatRegistration {
public:
    explicit FormatRegistration(const PluginFormat& format);
};

// Every format this program speaks, in the order they registered.
std::span<const PluginFormat* const> pluginFormats();

// The format a plug-in file is most surely in, or null.
const PluginFormat* formatOf(const std::filesystem::path& path);

// Loads the plug-in in the format formatOf() names; null and a one-line
// reason in `error` when none claims it or it cannot be loaded.
std::unique_ptr<PluginLibrary> loadPlugin(const std::filesystem::path& path, std::string& error);

} // namespace quenvale::host
