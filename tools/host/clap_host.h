#pragma once

// A minimal CLAP host: loads a .clap file, finds the plug-in through the
// exported clap_entry alone and drives one instance through the interface
// as a CLAP host does (main-thread calls, then activation, processing with
// parameter events, flush, state streams). Shared by the tools and the tests.

#include "clap/interface/clap_abi.h"
#include "tools/host/dynamic_library.h"
#include "tools/host/guarded_memory.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quenvale::host {

// A loaded .clap file whose entry has been initialised. Deinitialises and
// unloads it on destruction; every instance made from it must be gone first.
class ClapModule {
public:
    // Null and a one-line reason in `error` when the file cannot be loaded,
    // exports no clap_entry, declares an incompatible version, refuses init,
    // has no plug-in factory, or hands a NULL where a function must be.
    static std::unique_ptr<ClapModule> load(const std::string& path, std::string& error);
    ~ClapModule();
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const clap::clap_plugin_factory& factory() const { return *pluginFactory; }
    // The first plug-in's descriptor, or null when the factory has none.
    const clap::clap_plugin_descriptor* firstDescriptor() const;
    // As above; null and a one-line reason in `error` also when the
    // descriptor lacks its id or name.
    const clap::clap_plugin_descriptor* firstDescriptor(std::string& error) const;

private:
    ClapModule(std::unique_ptr<DynamicLibrary> library, const clap::clap_plugin_entry* entry,
               const clap::clap_plugin_factory* factory)
        : library(std::move(library)), entry(entry), pluginFactory(factory) {}

    std::unique_ptr<DynamicLibrary> library; // unloaded last
    const clap::clap_plugin_entry* entry;
    const clap::clap_plugin_factory* pluginFactory;
};

// A parameter change at a frame of the block, as a PARAM_VALUE event.
struct ClapParameterEvent {
    uint32_t frame;
    clap::clap_id id;
    double value;
};

// PARAM_VALUE events in a host-owned list, room for a few thousand of them
// kept from block to block, so that a block's events cost no heap call.
class ClapEventList {
public:
    ClapEventList();
    ClapEventList(const ClapEventList&) = delete;
    ClapEventList& operator=(const ClapEventList&) = delete;

    // The list holding just these changes, valid until the next fill.
    const clap::clap_input_events* fill(std::span<const ClapParameterEvent> changes);

private:
    static constexpr size_t kReservedEvents = 4096;
    static uint32_t QUENVALE_CLAP_CALL size(const clap::clap_input_events* list);
    static const clap::clap_event_header* QUENVALE_CLAP_CALL
    get(const clap::clap_input_events* list, uint32_t index);

    std::vector<clap::clap_event_param_value> events;
    clap::clap_input_events list{this, size, get};
};

// One instance of a module's plug-in, made and initialised on construction,
// deactivated and destroyed on destruction. The thread that makes it is its
// main thread; the calls marked audio may come from another.
class ClapInstance {
public:
    // Null when the factory makes no plug-in of that id, the plug-in hands a
    // NULL where a function must be, its init fails or a main port claims
    // more than kMostChannels channels; the reason is in `error`. The
    // plug-in meets a host object that offers no extension, or `host`, which
    // must outlive the instance.
    static std::unique_ptr<ClapInstance> create(const ClapModule& module, const char* pluginId,
                                                std::string& error,
                                                const clap::clap_host* host = nullptr);
    static std::unique_ptr<ClapInstance> create(const ClapModule& module, const char* pluginId,
                                                const clap::clap_host* host = nullptr);
    ~ClapInstance();
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    const clap::clap_plugin& plugin() const { return *instance; }
    // The plug-in's extension table, or null. The tables this host uses are
    // checked for NULL functions when the instance is made.
    template <typename Table> const Table* extension(const char* id) const {
        return static_cast<const Table*>(instance->get_extension(instance, id));
    }

    // The main ports' channels, and whether both take 64-bit buffers.
    uint32_t inputChannels() const { return mainInput.channel_count; }
    uint32_t outputChannels() const { return mainOutput.channel_count; }
    bool supportsDouble() const;

    // [main] then [audio]: activate and start processing.
    bool start(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    // [audio] then [main]: stop processing and deactivate, if started.
    void stop();

    // [audio] One block through the main ports, the events sorted by frame.
    clap::clap_process_status process(float* const* inputs, float* const* outputs, uint32_t frames,
                                      std::span<const ClapParameterEvent> events = {});
    clap::clap_process_status process(double* const* inputs, double* const* outputs,
                                      uint32_t frames,
                                      std::span<const ClapParameterEvent> events = {});

    // The params extension's calls; false or nothing where the plug-in
    // declines or lacks the extension.
    void flush(std::span<const ClapParameterEvent> events);
    std::optional<double> value(clap::clap_id id) const;
    std::optional<std::string> valueToText(clap::clap_id id, double value,
                                           uint32_t capacity = 256) const;
    std::optional<double> textToValue(clap::clap_id id, const char* text) const;

    // [main] The state through the stream calls. `bytesPerCall` limits each
    // read or write, as a host with small buffers would.
    std::optional<std::vector<unsigned char>> saveState(size_t bytesPerCall = SIZE_MAX) const;
    bool loadState(const std::vector<unsigned char>& blob, size_t bytesPerCall = SIZE_MAX) const;

private:
    explicit ClapInstance(const clap::clap_plugin* instance);
    // The main ports, read into the members; empty, or what the plug-in
    // declared that this host cannot take.
    std::string readMainPorts();

    template <typename Sample>
    clap::clap_process_status run(Sample* const* inputs, Sample* const* outputs, uint32_t frames,
                                  std::span<const ClapParameterEvent> events);

    const clap::clap_plugin* instance;
    clap::clap_audio_port_info mainInput{};
    clap::clap_audio_port_info mainOutput{};
    ClapEventList eventList;
    bool started = false;
    int64_t steadyTime = 0;
};

} // namespace quenvale::host
