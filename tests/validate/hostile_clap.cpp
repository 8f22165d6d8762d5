// A small CLAP plug-in that proves the validator survives a module that
// lies to it and names the lie. Built clean it is a stereo gain (one
// parameter) a host can use; the environment variable
// QUENVALE_FIXTURE_FAULT, read when the module is loaded, plants one lie of
// the kind a broken module tells its host.

#include "clap/interface/clap_abi.h"
#include "tests/validate/fixture_arithmetic.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using namespace clap;
using quenvale::fixture::DefaultArithmetic;
using quenvale::fixture::scaleStereo;

// Each value other than None is tested at one place below, so a planted lie changes one answer and
// the rest of the plug-in behaves as in a clean build.
enum class Fault {
    None,
    NullEntryInit,    // the entry's init is NULL
    NullPluginInit,   // the plug-in's init is NULL
    NullDescriptorId, // the descriptor has no id
    CountsAllIds,     // claims 2^32 - 1 parameters, describes one
    HugeChannelCount, // claims 10^8 channels on each port
    LongValueText,    // writes 300 characters whatever the capacity
};

// The whole name must match. An unset variable, or a near miss such as "clap-null-entry", gives
// None and with it the working gain.
Fault faultFromEnvironment() {
    const char* name = std::getenv("QUENVALE_FIXTURE_FAULT");
    const std::string_view fault = name ? name : "";
    const std::pair<std::string_view, Fault> faults[] = {
        {"clap-null-entry-init", Fault::NullEntryInit},
        {"clap-null-plugin-init", Fault::NullPluginInit},
        {"clap-null-descriptor-id", Fault::NullDescriptorId},
        {"clap-counts-all-ids", Fault::CountsAllIds},
        {"clap-huge-channel-count", Fault::HugeChannelCount},
        {"clap-long-value-text", Fault::LongValueText},
    };
    for (const auto& [text, value] : faults) {
        if (fault == text) {
            return value;
        }
    }
    return Fault::None;
}

// Keep this above descriptor and clap_entry: objects in one source file are initialised in the
// order they are defined, and both read it while the module loads. Defined after them, it would
// still be zero then, which is None, and their lies would vanish.
const Fault fault = faultFromEnvironment();

constexpr const char* kId = "com.morvantic.hostile-fixture";
// The null ends the list, since no count goes with it.
const char* const kFeatures[] = {"audio-effect", nullptr};
const clap_plugin_descriptor descriptor = {
    kDeclaredVersion,
    fault == Fault::NullDescriptorId ? nullptr : kId,
    "Hostile fixture",
    "morvantic",
    "",
    "",
    "",
    "1.0.0",
    "",
    kFeatures,
};

// One heap block holds both the record the host sees and the gain behind it. The gain is atomic so
// that a host may read, save or change it on one thread while another processes; relaxed order is
// enough because no other data depends on it.
struct Gain {
    clap_plugin plugin{};
    std::atomic<double> gain{0.5};
};

Gain& gainOf(const clap_plugin* plugin) {
    return *static_cast<Gain*>(plugin->plugin_data);
}

// Events take effect in list order before any audio is computed, whatever their time in the block:
// 0.2 followed by 0.8 plays the whole block at 0.8.
void applyEvents(Gain& self, const clap_input_events* events) {
    if (events == nullptr) {
        return;
    }
    const uint32_t count = events->size(events);
    for (uint32_t index = 0; index < count; ++index) {
        const clap_event_header* header = events->get(events, index);
        // A type number has meaning only within its event space, so the space is checked too. The
        // size check comes before the cast, so a shorter event is never read as a parameter
        // change.
        if (header != nullptr && header->space_id == kCoreEventSpace &&
            header->type == kParamValueEvent && header->size >= sizeof(clap_event_param_value)) {
            const auto* change = reinterpret_cast<const clap_event_param_value*>(header);
            // A value outside the range is dropped, not clamped: 1.5 leaves the previous gain in
            // force. NaN fails both comparisons and is dropped as well.
            if (change->param_id == 0 && change->value >= 0.0 && change->value <= 1.0) {
                self.gain.store(change->value, std::memory_order_relaxed);
            }
        }
    }
}

// Reads index 1 of both arrays, so the caller must first know that each side has at least two
// channels.
template <typename Sample> bool hasChannels(Sample* const* in, Sample* const* out) {
    return in != nullptr && out != nullptr && in[0] != nullptr && in[1] != nullptr &&
           out[0] != nullptr && out[1] != nullptr;
}

clap_process_status QUENVALE_CLAP_CALL process(const clap_plugin* plugin,
                                               const clap_process* block) {
    // Comes first because comparing a NaN event value raises the invalid exception, which would
    // end a host that traps it.
    const DefaultArithmetic arithmetic;
    Gain& self = gainOf(plugin);
    applyEvents(self, block->in_events);
    if (block->audio_inputs_count < 1 || block->audio_outputs_count < 1 ||
        block->audio_inputs == nullptr || block->audio_outputs == nullptr) {
        return kProcessError;
    }
    const clap_audio_buffer& in = block->audio_inputs[0];
    const clap_audio_buffer& out = block->audio_outputs[0];
    // Read once, so a change from another thread cannot split a block between two gains.
    const double gain = self.gain.load(std::memory_order_relaxed);
    if (in.channel_count < 2 || out.channel_count < 2) {
        return kProcessError;
    }
    // Both sides must offer the same sample size. Doubles win when both sizes are there; 64-bit
    // input with only 32-bit output is an error.
    if (hasChannels(in.data64, out.data64)) {
        scaleStereo(in.data64, out.data64, block->frames_count, gain);
    } else if (hasChannels(in.data32, out.data32)) {
        scaleStereo(in.data32, out.data32, block->frames_count, gain);
    } else {
        return kProcessError;
    }
    return kProcessContinue;
}

uint32_t QUENVALE_CLAP_CALL portCount(const clap_plugin*, bool) {
    return 1;
}

bool QUENVALE_CLAP_CALL portInfo(const clap_plugin*, uint32_t index, bool isInput,
                                 clap_audio_port_info* info) {
    if (index != 0 || info == nullptr) {
        return false;
    }
    *info = {};
    info->id = 0;
    std::strcpy(info->name, isInput ? "In" : "Out");
    info->flags = kPortIsMain | kPortSupports64Bits;
    // Only the claim grows: process still touches two channels.
    info->channel_count = fault == Fault::HugeChannelCount ? 100000000u : 2u;
    info->port_type = kStereoPortType;
    // Pairs the port with port 0 of the other direction for in-place use, which scaleStereo allows
    // by reading both inputs of a frame before writing.
    info->in_place_pair = 0;
    return true;
}

const clap_plugin_audio_ports audioPorts = {portCount, portInfo};

uint32_t QUENVALE_CLAP_CALL parameterCount(const clap_plugin*) {
    // The lie shows as soon as a host asks for index 1, which parameterInfo refuses.
    return fault == Fault::CountsAllIds ? UINT32_MAX : 1u;
}

bool QUENVALE_CLAP_CALL parameterInfo(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (index != 0 || info == nullptr) {
        return false;
    }
    *info = {};
    info->id = 0;
    info->flags = kParamIsAutomatable;
    std::strcpy(info->name, "Gain");
    // The same range is enforced in applyEvents, textToValue and loadState, and the default
    // repeats the initial value of Gain::gain; change them together.
    info->min_value = 0.0;
    info->max_value = 1.0;
    info->default_value = 0.5;
    return true;
}

bool QUENVALE_CLAP_CALL parameterValue(const clap_plugin* plugin, clap_id id, double* value) {
    if (id != 0 || value == nullptr) {
        return false;
    }
    *value = gainOf(plugin).gain.load(std::memory_order_relaxed);
    return true;
}

bool QUENVALE_CLAP_CALL valueToText(const clap_plugin*, clap_id id, double value, char* display,
                                    uint32_t capacity) {
    if (id != 0 || display == nullptr || capacity < 8) {
        return false;
    }
    const DefaultArithmetic arithmetic;
    // Writes 301 bytes, the zero included, even when capacity is 8, and still reports success.
    if (fault == Fault::LongValueText) {
        std::memset(display, 'x', 300);
        display[300] = '\0';
        return true;
    }
    std::snprintf(display, capacity, "%.6f", value);
    return true;
}

bool QUENVALE_CLAP_CALL textToValue(const clap_plugin*, clap_id id, const char* display,
                                    double* value) {
    if (id != 0 || display == nullptr || value == nullptr) {
        return false;
    }
    const DefaultArithmetic arithmetic;
    char* end = nullptr;
    const double read = std::strtod(display, &end);
    // Refuses text with no number and text with anything after it, such as "0.5x". The negated
    // range test also refuses "nan", which strtod accepts.
    if (end == display || *end != '\0' || !(read >= 0.0 && read <= 1.0)) {
        return false;
    }
    *value = read;
    return true;
}

void QUENVALE_CLAP_CALL flush(const clap_plugin* plugin, const clap_input_events* in,
                              const clap_output_events*) {
    const DefaultArithmetic arithmetic;
    applyEvents(gainOf(plugin), in);
}

const clap_plugin_params params = {parameterCount, parameterInfo, parameterValue,
                                   valueToText,    textToValue,   flush};

// The state is the bytes of one double with no header, so loadState must read exactly the same
// layout. A partial write counts as failure.
bool QUENVALE_CLAP_CALL saveState(const clap_plugin* plugin, const clap_ostream* stream) {
    const double gain = gainOf(plugin).gain.load(std::memory_order_relaxed);
    return stream != nullptr && stream->write(stream, &gain, sizeof gain) == sizeof gain;
}

bool QUENVALE_CLAP_CALL loadState(const clap_plugin* plugin, const clap_istream* stream) {
    const DefaultArithmetic arithmetic;
    double gain = 0.0;
    // The gain is stored only after a full read and a range check, so a failed load leaves the
    // current one untouched.
    if (stream == nullptr || stream->read(stream, &gain, sizeof gain) != sizeof gain ||
        !(gain >= 0.0 && gain <= 1.0)) {
        return false;
    }
    gainOf(plugin).gain.store(gain, std::memory_order_relaxed);
    return true;
}

const clap_plugin_state state = {saveState, loadState};

const void* QUENVALE_CLAP_CALL extension(const clap_plugin*, const char* id) {
    // Must precede the string_view, which cannot be built from a null pointer.
    if (id == nullptr) {
        return nullptr;
    }
    const std::string_view name = id;
    return name == kAudioPortsExtension ? static_cast<const void*>(&audioPorts)
           : name == kParamsExtension   ? static_cast<const void*>(&params)
           : name == kStateExtension    ? static_cast<const void*>(&state)
                                        : nullptr;
}

bool QUENVALE_CLAP_CALL succeed(const clap_plugin*) {
    return true;
}
void QUENVALE_CLAP_CALL nothing(const clap_plugin*) {}
// Zero, negative and NaN rates are refused. The rate is not kept, since a plain gain does not
// depend on it.
bool QUENVALE_CLAP_CALL activate(const clap_plugin*, double rate, uint32_t, uint32_t) {
    const DefaultArithmetic arithmetic;
    return rate > 0.0;
}
// Frees the block that contains the plugin record itself, so the host's pointer is dead
// afterwards.
void QUENVALE_CLAP_CALL destroy(const clap_plugin* plugin) {
    delete &gainOf(plugin);
}

uint32_t QUENVALE_CLAP_CALL pluginCount(const clap_plugin_factory*) {
    return 1;
}

const clap_plugin_descriptor* QUENVALE_CLAP_CALL pluginDescriptor(const clap_plugin_factory*,
                                                                  uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}

const clap_plugin* QUENVALE_CLAP_CALL createPlugin(const clap_plugin_factory*, const clap_host*,
                                                   const char* id) {
    // Compares with kId rather than descriptor.id, which is null under one of the faults.
    if (id == nullptr || std::strcmp(id, kId) != 0) {
        return nullptr;
    }
    auto* self = new Gain;
    // The order is that of the record's fields; succeed and nothing each fill several slots, so a
    // swapped pair may still compile.
    self->plugin = {&descriptor, self,      fault == Fault::NullPluginInit ? nullptr : succeed,
                    destroy,     activate,  nothing,
                    succeed,     nothing,   nothing,
                    process,     extension, nothing};
    return &self->plugin;
}

const clap_plugin_factory factory = {pluginCount, pluginDescriptor, createPlugin};

bool QUENVALE_CLAP_CALL entryInit(const char*) {
    return true;
}
void QUENVALE_CLAP_CALL entryDeinit() {}
const void* QUENVALE_CLAP_CALL entryFactory(const char* id) {
    return id != nullptr && std::strcmp(id, kPluginFactoryId) == 0 ? &factory : nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    kDeclaredVersion,
    fault == Fault::NullEntryInit ? nullptr : entryInit,
    entryDeinit,
    entryFactory,
};
