// Quenvale as a CLAP plug-in: translates the host's blocks, parameter
// events and state into the plug-in core every format runs, so a CLAP host
// hears exactly what a VST 2.4 host hears for the same session.

#include "clap/shell/quenvale.h"

#include "engine/floating_point_environment.h"
#include "product/display_text.h"
#include "product/identity.h"
#include "product/parameters.h"
#include "product/state.h"
#include "shell/plugin_core.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

namespace quenvale::clap_shell {

namespace {

using namespace clap;
using product::kParameterCount;

const clap_plugin_descriptor& descriptor() {
    static const clap_plugin_descriptor instance = {
        kDeclaredVersion,
        product::kClapId,
        product::kName,
        product::kVendor,
        product::kVendorUrl,
        "",
        "",
        product::kVersion,
        product::kDescription,
        product::kClapFeatures,
    };
    return instance;
}

// The parameter change an event carries, or null for every other event.
const clap_event_param_value* parameterChange(const clap_event_header& header) {
    const bool isChange = header.space_id == kCoreEventSpace && header.type == kParamValueEvent &&
                          header.size >= sizeof(clap_event_param_value);
    return isChange ? reinterpret_cast<const clap_event_param_value*>(&header) : nullptr;
}

// A block's parameter changes, as the host lists them in time order among
// its other events, for the core's run.
class EventChanges {
public:
    explicit EventChanges(const clap_input_events* events)
        : events(events), count(events != nullptr ? events->size(events) : 0) {}

    bool next(shell::ParameterChange& change) {
        while (at < count) {
            const clap_event_header* header = events->get(events, at++);
            if (header == nullptr) {
                continue;
            }
            if (const clap_event_param_value* event = parameterChange(*header)) {
                change = {event->header.time, event->param_id, event->value};
                return true;
            }
        }
        return false;
    }

private:
    const clap_input_events* events;
    uint32_t count;
    uint32_t at = 0;
};

void copyName(char (&destination)[kNameSize], const char* source) {
    const size_t length = std::min(std::strlen(source), kNameSize - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

class Quenvale {
public:
    explicit Quenvale(const clap_host* host) : host(host) {}

    clap_plugin plugin{};
    shell::PluginCore core;

    // [main] From here on the host may be asked for its extensions.
    void init() {
        if (host->get_extension != nullptr) {
            hostParams =
                static_cast<const clap_host_params*>(host->get_extension(host, kParamsExtension));
        }
    }

    // [audio]
    clap_process_status process(const clap_process& block) {
        const clap_audio_buffer* inputs =
            shell::PluginCore::mainBus(block.audio_inputs, block.audio_inputs_count);
        clap_audio_buffer* outputs =
            shell::PluginCore::mainBus(block.audio_outputs, block.audio_outputs_count);
        if (inputs == nullptr || outputs == nullptr) {
            return kProcessError;
        }
        const clap_audio_buffer& input = *inputs;
        clap_audio_buffer& output = *outputs;
        if (input.channel_count < 2 || output.channel_count < 2) {
            return kProcessError;
        }
        bool ran = false;
        if (input.data64 != nullptr && output.data64 != nullptr) {
            ran = core.run(input.data64, output.data64, block.frames_count,
                           EventChanges(block.in_events));
        } else {
            ran = core.run(input.data32, output.data32, block.frames_count,
                           EventChanges(block.in_events));
        }
        if (!ran) {
            return kProcessError;
        }
        output.constant_mask = 0;
        return kProcessContinue;
    }

    void flush(const clap_input_events* events) {
        core.run<float>(nullptr, nullptr, 0, EventChanges(events));
    }

    // [main] May come while the audio thread runs: each value reaches the
    // engine at the start of the next block. The host learns of the new
    // values, which came by no event of its own.
    bool restore(const unsigned char* bytes, size_t size) {
        if (!core.loadState(bytes, size)) {
            return false;
        }
        if (hostParams != nullptr && hostParams->rescan != nullptr) {
            hostParams->rescan(host, kRescanValues);
        }
        return true;
    }

private:
    const clap_host* host;
    const clap_host_params* hostParams = nullptr;
};

Quenvale& instanceOf(const clap_plugin* plugin) {
    return *static_cast<Quenvale*>(plugin->plugin_data);
}

// ---- clap.audio-ports: one stereo port each way, in place allowed (the
// engine reads both inputs of a frame before it writes either output).

// [main]
uint32_t QUENVALE_CLAP_CALL portCount(const clap_plugin*, bool) {
    return 1;
}

// [main]
bool QUENVALE_CLAP_CALL portInfo(const clap_plugin*, uint32_t index, bool isInput,
                                 clap_audio_port_info* info) {
    if (index != 0 || info == nullptr) {
        return false;
    }
    info->id = 0;
    copyName(info->name, isInput ? "Input" : "Output");
    info->flags = kPortIsMain | kPortSupports64Bits | kPortRequiresCommonSampleSize;
    info->channel_count = 2;
    info->port_type = kStereoPortType;
    info->in_place_pair = 0;
    return true;
}

constexpr clap_plugin_audio_ports kAudioPorts = {portCount, portInfo};

// ---- clap.params: ids 0 to 5 in the VST 2.4 plug-in's index order, plain
// values 0..1.
//
// Every call that computes (here and below) runs in IEEE arithmetic with the
// exceptions masked, whatever the host set on its thread: a host that traps
// floating-point exceptions must not trap on a NaN it sent or an inexact
// conversion of ours.

// [main]
uint32_t QUENVALE_CLAP_CALL parameterCount(const clap_plugin*) {
    return static_cast<uint32_t>(kParameterCount);
}

// [main]
bool QUENVALE_CLAP_CALL parameterInfo(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (index >= kParameterCount || info == nullptr) {
        return false;
    }
    info->id = index;
    info->flags = kParamIsAutomatable;
    info->cookie = nullptr;
    copyName(info->name, product::kParameters[index].name);
    info->module[0] = '\0';
    info->min_value = 0.0;
    info->max_value = 1.0;
    info->default_value = product::kParameters[index].defaultValue;
    return true;
}

// [main] The value as the audio thread last stored it.
bool QUENVALE_CLAP_CALL parameterValue(const clap_plugin* plugin, clap_id id, double* value) {
    if (value == nullptr || !shell::PluginCore::isParameter(id)) {
        return false;
    }
    *value = instanceOf(plugin).core.value(id);
    return true;
}

// [main]
bool QUENVALE_CLAP_CALL valueToText(const clap_plugin*, clap_id id, double value, char* display,
                                    uint32_t capacity) {
    const ScopedIeeeArithmetic ieee;
    if (id >= kParameterCount || display == nullptr || capacity == 0) {
        return false;
    }
    const product::DisplayText text =
        product::displayText(id, shell::PluginCore::storedValue(value));
    const size_t length = std::min<size_t>(std::strlen(text.data()), capacity - 1);
    std::memcpy(display, text.data(), length);
    display[length] = '\0';
    return true;
}

// [main]
bool QUENVALE_CLAP_CALL textToValue(const clap_plugin*, clap_id id, const char* display,
                                    double* value) {
    const ScopedIeeeArithmetic ieee;
    if (id >= kParameterCount || display == nullptr || value == nullptr) {
        return false;
    }
    const std::optional<float> parsed = product::parseDisplayText(display);
    if (parsed) {
        *value = *parsed;
    }
    return parsed.has_value();
}

// [audio] when active, else [main]: the changes a host sends while it
// does not process.
void QUENVALE_CLAP_CALL flush(const clap_plugin* plugin, const clap_input_events* in,
                              const clap_output_events*) {
    const ScopedIeeeArithmetic ieee;
    instanceOf(plugin).flush(in);
}

constexpr clap_plugin_params kParams = {parameterCount, parameterInfo, parameterValue,
                                        valueToText,    textToValue,   flush};

// ---- clap.state: the product's state blob, the VST 2.4 plug-in's chunk.

// [main]
bool QUENVALE_CLAP_CALL saveState(const clap_plugin* plugin, const clap_ostream* stream) {
    const ScopedIeeeArithmetic ieee;
    const product::StateBlob blob = instanceOf(plugin).core.saveState();
    for (size_t written = 0; written < blob.size();) {
        const int64_t count = stream->write(stream, blob.data() + written, blob.size() - written);
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

// [main] Reads the blob's bytes and no more: what follows in the stream is not ours.
bool QUENVALE_CLAP_CALL loadState(const clap_plugin* plugin, const clap_istream* stream) {
    const ScopedIeeeArithmetic ieee;
    product::StateBlob blob{};
    size_t received = 0;
    while (received < blob.size()) {
        const int64_t count = stream->read(stream, blob.data() + received, blob.size() - received);
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        received += static_cast<size_t>(count);
    }
    return instanceOf(plugin).restore(blob.data(), received);
}

constexpr clap_plugin_state kState = {saveState, loadState};

// ---- clap.latency and clap.tail

// [main]
uint32_t QUENVALE_CLAP_CALL latency(const clap_plugin*) {
    return 0;
}

// [main] The product's tail in frames, kept below INT32_MAX, which means infinite.
uint32_t QUENVALE_CLAP_CALL tail(const clap_plugin* plugin) {
    return instanceOf(plugin).core.tailFrames();
}

constexpr clap_plugin_latency kLatency = {latency};
constexpr clap_plugin_tail kTail = {tail};

// ---- The plug-in object

// [main]
bool QUENVALE_CLAP_CALL init(const clap_plugin* plugin) {
    instanceOf(plugin).init();
    return true;
}

// [main]
void QUENVALE_CLAP_CALL destroy(const clap_plugin* plugin) {
    delete &instanceOf(plugin);
}

// [main] Refused for a sample rate that is none.
bool QUENVALE_CLAP_CALL activate(const clap_plugin* plugin, double sampleRate, uint32_t, uint32_t) {
    return instanceOf(plugin).core.setSampleRate(sampleRate);
}

// [main]
void QUENVALE_CLAP_CALL deactivate(const clap_plugin*) {}

// [audio]
bool QUENVALE_CLAP_CALL startProcessing(const clap_plugin*) {
    return true;
}

// [audio]
void QUENVALE_CLAP_CALL stopProcessing(const clap_plugin*) {}

// [audio] A fresh engine: the tail is gone, the parameter values stay.
void QUENVALE_CLAP_CALL reset(const clap_plugin* plugin) {
    instanceOf(plugin).core.restart();
}

// [audio]
clap_process_status QUENVALE_CLAP_CALL process(const clap_plugin* plugin,
                                               const clap_process* block) {
    const ScopedIeeeArithmetic ieee;
    return block != nullptr ? instanceOf(plugin).process(*block) : kProcessError;
}

// [thread-safe]
const void* QUENVALE_CLAP_CALL extension(const clap_plugin*, const char* id) {
    const std::string_view name(id != nullptr ? id : "");
    if (name == kAudioPortsExtension) {
        return &kAudioPorts;
    }
    if (name == kParamsExtension) {
        return &kParams;
    }
    if (name == kStateExtension) {
        return &kState;
    }
    if (name == kLatencyExtension) {
        return &kLatency;
    }
    if (name == kTailExtension) {
        return &kTail;
    }
    return nullptr;
}

// [main]
void QUENVALE_CLAP_CALL onMainThread(const clap_plugin*) {}

// ---- The factory

// [thread-safe]
uint32_t QUENVALE_CLAP_CALL pluginCount(const clap_plugin_factory*) {
    return 1;
}

// [thread-safe]
const clap_plugin_descriptor* QUENVALE_CLAP_CALL pluginDescriptor(const clap_plugin_factory*,
                                                                  uint32_t index) {
    return index == 0 ? &descriptor() : nullptr;
}

// [thread-safe] The core draws the dither seeds when it is made, as in every format, so
// that instances of any formats made in the same order dither alike.
const clap_plugin* QUENVALE_CLAP_CALL createPlugin(const clap_plugin_factory*,
                                                   const clap_host* host, const char* pluginId) {
    if (host == nullptr || !isCompatible(host->clap_version) || pluginId == nullptr ||
        std::string_view(pluginId) != product::kClapId) {
        return nullptr;
    }
    auto* instance = new (std::nothrow) Quenvale(host);
    if (instance == nullptr) {
        return nullptr;
    }
    instance->plugin = {&descriptor(),   instance,       init,  destroy, activate,  deactivate,
                        startProcessing, stopProcessing, reset, process, extension, onMainThread};
    return &instance->plugin;
}

constexpr clap_plugin_factory kFactory = {pluginCount, pluginDescriptor, createPlugin};

} // namespace

// The library holds nothing of its own outside the instances, so there is
// nothing to prepare or release, however often a host calls these.
bool entryInit(const char*) {
    return true;
}

void entryDeinit() {}

const void* entryGetFactory(const char* factoryId) {
    return factoryId != nullptr && std::string_view(factoryId) == kPluginFactoryId ? &kFactory
                                                                                   : nullptr;
}

} // namespace quenvale::clap_shell
