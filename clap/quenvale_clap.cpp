// Quenvale as a CLAP plug-in: a thin wrapper that hands the host's blocks,
// parameter events and state to the same engine the VST 2.4 plug-in runs, so
// a CLAP host hears exactly what a VST 2.4 host hears for the same session.

#include "clap/quenvale_clap.h"

#include "product/display_text.h"
#include "product/identity.h"
#include "product/parameters.h"
#include "product/state.h"
#include "product/tail.h"

#include "engine/floating_point_environment.h"
#include "engine/output_stage.h"
#include "engine/reverb_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

namespace quenvale::clap_shell {

namespace {

using namespace clap;
using product::kParameterCount;
using product::ParameterValues;

// Reverse-domain form of the product's LV2 URI; never changed, hosts save it.
constexpr const char* kPluginId = "example.morvantic.quenvale";
constexpr const char* const kFeatures[] = {"audio-effect", "reverb", "stereo", nullptr};

const clap_plugin_descriptor& descriptor() {
    static const clap_plugin_descriptor instance = {
        kDeclaredVersion,
        kPluginId,
        product::kName,
        product::kVendor,
        product::kVendorUrl,
        "",
        "",
        product::kVersion,
        "Stereo reverberation: a rate-reducing network of early reflections and a "
        "cross-coupled tank",
        kFeatures,
    };
    return instance;
}

// A plain value from the host limited to 0..1 (a NaN counts as 0) before it
// becomes a float, as the VST 2.4 plug-in stores its parameters; limiting
// first also keeps a huge double from overflowing the conversion.
float storedValue(double plain) {
    if (!(plain > 0.0)) {
        return 0.0f;
    }
    return plain < 1.0 ? static_cast<float>(plain) : 1.0f;
}

// The parameter change an event carries, or null for every other event.
const clap_event_param_value* parameterChange(const clap_event_header& header) {
    const bool isChange = header.space_id == kCoreEventSpace && header.type == kParamValueEvent &&
                          header.size >= sizeof(clap_event_param_value);
    return isChange ? reinterpret_cast<const clap_event_param_value*>(&header) : nullptr;
}

void copyName(char (&destination)[kNameSize], const char* source) {
    const size_t length = std::min(std::strlen(source), kNameSize - 1);
    std::memcpy(destination, source, length);
    destination[length] = '\0';
}

class Instance {
public:
    Instance(const clap_host* host, DitherSeeds seeds) : host(host), seeds(seeds) {
        engine.emplace(seeds);
        const ParameterValues defaults = product::defaultValues();
        for (size_t index = 0; index < kParameterCount; ++index) {
            values[index].store(defaults[index], std::memory_order_relaxed);
        }
    }

    clap_plugin plugin{};

    // [main] From here on the host may be asked for its extensions.
    void init() {
        if (host->get_extension != nullptr) {
            hostParams =
                static_cast<const clap_host_params*>(host->get_extension(host, kParamsExtension));
        }
    }

    // [main]
    void activate(double rate) { sampleRate = static_cast<float>(rate); }

    // [audio] A fresh engine in place, with the seeds the instance drew when
    // it was made: the tail is gone, the parameter values stay.
    void reset() { engine.emplace(seeds); }

    // [audio]
    clap_process_status process(const clap_process& block) {
        if (block.audio_inputs_count < 1 || block.audio_outputs_count < 1) {
            return kProcessError;
        }
        const clap_audio_buffer& input = block.audio_inputs[0];
        clap_audio_buffer& output = block.audio_outputs[0];
        if (input.channel_count < 2 || output.channel_count < 2) {
            return kProcessError;
        }
        if (input.data64 != nullptr && output.data64 != nullptr) {
            runBlock(input.data64, output.data64, block);
        } else if (input.data32 != nullptr && output.data32 != nullptr) {
            runBlock(input.data32, output.data32, block);
        } else {
            return kProcessError;
        }
        output.constant_mask = 0;
        return kProcessContinue;
    }

    // [audio] when active, else [main]: the changes a host sends while it
    // does not process.
    void flush(const clap_input_events* events) {
        ParameterValues current = currentValues();
        forEachChange(events,
                      [&](const clap_event_param_value& change) { apply(change, current); });
    }

    // [main] The value as the audio thread last stored it.
    bool value(clap_id id, double& plain) const {
        if (id >= kParameterCount) {
            return false;
        }
        plain = values[id].load(std::memory_order_relaxed);
        return true;
    }

    // [main] Saves and loads never interleave, so a save holds a state that
    // was once set in full, even from a host that breaks the rule of the
    // main thread; the audio thread never takes the lock.
    product::StateBlob state() {
        const std::scoped_lock lock(stateLock);
        return product::saveState(currentValues());
    }

    // [main] May come while the audio thread runs: each value reaches the
    // engine at the start of the next block, as in the VST 2.4 plug-in. The
    // host learns of the new values, which came by no event of its own.
    void restore(const ParameterValues& loaded) {
        {
            const std::scoped_lock lock(stateLock);
            for (size_t index = 0; index < kParameterCount; ++index) {
                values[index].store(loaded[index], std::memory_order_relaxed);
            }
        }
        if (hostParams != nullptr && hostParams->rescan != nullptr) {
            hostParams->rescan(host, kRescanValues);
        }
    }

    // [main] or [audio]
    float rate() const { return sampleRate; }

private:
    ParameterValues currentValues() const {
        ParameterValues current{};
        for (size_t index = 0; index < kParameterCount; ++index) {
            current[index] = values[index].load(std::memory_order_relaxed);
        }
        return current;
    }

    template <typename Visit>
    static void forEachChange(const clap_input_events* events, Visit visit) {
        const uint32_t count = events != nullptr ? events->size(events) : 0;
        for (uint32_t index = 0; index < count; ++index) {
            const clap_event_header* header = events->get(events, index);
            if (header == nullptr) {
                continue;
            }
            if (const clap_event_param_value* change = parameterChange(*header)) {
                visit(*change);
            }
        }
    }

    void apply(const clap_event_param_value& change, ParameterValues& current) {
        if (change.param_id >= kParameterCount) {
            return;
        }
        const float stored = storedValue(change.value);
        current[change.param_id] = stored;
        values[change.param_id].store(stored, std::memory_order_relaxed);
    }

    // The block in segments that end where a parameter changes, each run with
    // the values in effect from its first frame: the change lands on the
    // frame the host gave it, as a VST 2.4 host splitting its block there
    // would have it.
    template <typename Sample>
    void runBlock(Sample* const* inputs, Sample* const* outputs, const clap_process& block) {
        const uint32_t frames = block.frames_count;
        ParameterValues current = currentValues();
        uint32_t done = 0;
        forEachChange(block.in_events, [&](const clap_event_param_value& change) {
            const uint32_t at = std::min(change.header.time, frames);
            if (at > done) {
                runSegment(inputs, outputs, done, at - done, current);
                done = at;
            }
            apply(change, current);
        });
        if (done < frames) {
            runSegment(inputs, outputs, done, frames - done, current);
        }
    }

    template <typename Sample>
    void runSegment(Sample* const* inputs, Sample* const* outputs, uint32_t start, uint32_t frames,
                    const ParameterValues& current) {
        const ReverbParameters parameters = product::reverbParameters(current);
        // The engine counts frames in a signed 32-bit integer.
        constexpr uint32_t kLargestEngineBlock = INT32_MAX;
        for (uint32_t done = 0; done < frames;) {
            const uint32_t count = std::min(frames - done, kLargestEngineBlock);
            const uint32_t at = start + done;
            const Sample* in[2] = {inputs[0] + at, inputs[1] + at};
            Sample* out[2] = {outputs[0] + at, outputs[1] + at};
            engine->process(in, out, static_cast<int32_t>(count), parameters, sampleRate);
            done += count;
        }
    }

    const clap_host* host;
    const clap_host_params* hostParams = nullptr;
    DitherSeeds seeds;
    // Written by the audio thread's events and by state loads, read by the
    // main thread's get_value and state saves.
    std::array<std::atomic<float>, kParameterCount> values;
    std::mutex stateLock;
    float sampleRate = 44100.0f;
    std::optional<ReverbEngine> engine;
};

Instance& instanceOf(const clap_plugin* plugin) {
    return *static_cast<Instance*>(plugin->plugin_data);
}

// ---- clap.audio-ports: one stereo port each way, in place allowed (the
// engine reads both inputs of a frame before it writes either output).

uint32_t QUENVALE_CLAP_CALL portCount(const clap_plugin*, bool) {
    return 1;
}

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

uint32_t QUENVALE_CLAP_CALL parameterCount(const clap_plugin*) {
    return static_cast<uint32_t>(kParameterCount);
}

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

bool QUENVALE_CLAP_CALL parameterValue(const clap_plugin* plugin, clap_id id, double* value) {
    const ScopedIeeeArithmetic ieee;
    return value != nullptr && instanceOf(plugin).value(id, *value);
}

bool QUENVALE_CLAP_CALL valueToText(const clap_plugin*, clap_id id, double value, char* display,
                                    uint32_t capacity) {
    const ScopedIeeeArithmetic ieee;
    if (id >= kParameterCount || display == nullptr || capacity == 0) {
        return false;
    }
    const product::DisplayText text = product::displayText(id, storedValue(value));
    const size_t length = std::min<size_t>(std::strlen(text.data()), capacity - 1);
    std::memcpy(display, text.data(), length);
    display[length] = '\0';
    return true;
}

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

void QUENVALE_CLAP_CALL flush(const clap_plugin* plugin, const clap_input_events* in,
                              const clap_output_events*) {
    const ScopedIeeeArithmetic ieee;
    instanceOf(plugin).flush(in);
}

constexpr clap_plugin_params kParams = {parameterCount, parameterInfo, parameterValue,
                                        valueToText,    textToValue,   flush};

// ---- clap.state: the product's state blob, the VST 2.4 plug-in's chunk.

bool QUENVALE_CLAP_CALL saveState(const clap_plugin* plugin, const clap_ostream* stream) {
    const ScopedIeeeArithmetic ieee;
    const product::StateBlob blob = instanceOf(plugin).state();
    for (size_t written = 0; written < blob.size();) {
        const int64_t count = stream->write(stream, blob.data() + written, blob.size() - written);
        if (count <= 0) {
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

// Reads the blob's bytes and no more: what follows in the stream is not ours.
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
    const auto loaded = product::loadState(blob.data(), received);
    if (loaded) {
        instanceOf(plugin).restore(*loaded);
    }
    return loaded.has_value();
}

constexpr clap_plugin_state kState = {saveState, loadState};

// ---- clap.latency and clap.tail

uint32_t QUENVALE_CLAP_CALL latency(const clap_plugin*) {
    return 0;
}

// The product's tail in frames, kept below INT32_MAX, which means infinite.
uint32_t QUENVALE_CLAP_CALL tail(const clap_plugin* plugin) {
    const ScopedIeeeArithmetic ieee;
    const double frames = product::kTailSeconds * instanceOf(plugin).rate();
    return static_cast<uint32_t>(std::min(std::lround(frames), long{INT32_MAX - 1}));
}

constexpr clap_plugin_latency kLatency = {latency};
constexpr clap_plugin_tail kTail = {tail};

// ---- The plug-in object

bool QUENVALE_CLAP_CALL init(const clap_plugin* plugin) {
    instanceOf(plugin).init();
    return true;
}

void QUENVALE_CLAP_CALL destroy(const clap_plugin* plugin) {
    delete &instanceOf(plugin);
}

bool QUENVALE_CLAP_CALL activate(const clap_plugin* plugin, double sampleRate, uint32_t, uint32_t) {
    const ScopedIeeeArithmetic ieee;
    instanceOf(plugin).activate(sampleRate);
    return true;
}

void QUENVALE_CLAP_CALL deactivate(const clap_plugin*) {}

bool QUENVALE_CLAP_CALL startProcessing(const clap_plugin*) {
    return true;
}

void QUENVALE_CLAP_CALL stopProcessing(const clap_plugin*) {}

void QUENVALE_CLAP_CALL reset(const clap_plugin* plugin) {
    instanceOf(plugin).reset();
}

clap_process_status QUENVALE_CLAP_CALL process(const clap_plugin* plugin,
                                               const clap_process* block) {
    const ScopedIeeeArithmetic ieee;
    return block != nullptr ? instanceOf(plugin).process(*block) : kProcessError;
}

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

void QUENVALE_CLAP_CALL onMainThread(const clap_plugin*) {}

// ---- The factory

uint32_t QUENVALE_CLAP_CALL pluginCount(const clap_plugin_factory*) {
    return 1;
}

const clap_plugin_descriptor* QUENVALE_CLAP_CALL pluginDescriptor(const clap_plugin_factory*,
                                                                  uint32_t index) {
    return index == 0 ? &descriptor() : nullptr;
}

// Draws the dither seeds here, as the VST 2.4 plug-in does when it is made,
// so that both formats made in the same order dither alike.
const clap_plugin* QUENVALE_CLAP_CALL createPlugin(const clap_plugin_factory*,
                                                   const clap_host* host, const char* pluginId) {
    if (host == nullptr || !isCompatible(host->clap_version) || pluginId == nullptr ||
        std::string_view(pluginId) != kPluginId) {
        return nullptr;
    }
    auto* instance = new (std::nothrow) Instance(host, drawDitherSeeds());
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
