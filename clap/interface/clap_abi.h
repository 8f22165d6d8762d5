#pragma once

// The CLAP 1.x binary interface as a stereo effect with parameters and state
// sees it: the entry, the plug-in factory and descriptor, the plug-in and host
// objects, processing, events and the plug-in's extensions (audio ports,
// params, state, latency, tail). Written for this project from the
// interface's documented binary layout. The structures' and fields' names,
// the numbers and the field order are the interface's, so a host built
// against any CLAP 1.x reads these structures field by field; the constants
// and the calling-convention macro carry this project's own names. Every layout is checked at
// compile time below.
//
// Each function pointer says which thread may call it:
//   [main]        the host's main thread (one OS thread for the plug-in's life)
//   [audio]       the audio thread (never two at once for one instance)
//   [thread-safe] any thread at any time
// A plug-in must not call the host from create_plugin; from plugin.init on it
// may query the host's extensions.

#include <cstddef>
#include <cstdint>

// Every function pointer of the interface uses the C calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define QUENVALE_CLAP_CALL __cdecl
#else
#define QUENVALE_CLAP_CALL
#endif

namespace clap {

// The layouts below are the 64-bit ones (8-byte pointers, natural alignment,
// no packing); no 32-bit target is built.
static_assert(sizeof(void*) == 8, "the CLAP layouts are checked for 64-bit targets only");

using clap_id = uint32_t;

struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The version this plug-in declares. Hosts accept any major version of 1 or
// more; the structures used here are the same from 1.0.0 on.
inline constexpr clap_version kDeclaredVersion = {1, 2, 0};

constexpr bool isCompatible(const clap_version& version) {
    return version.major >= 1;
}

// ---- Plug-in descriptor and factory

struct clap_plugin_descriptor {
    ::clap::clap_version clap_version;
    const char* id; // stable, reverse-domain style
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated list of keywords
};

struct clap_host;
struct clap_plugin;

inline constexpr const char* kPluginFactoryId = "clap.plugin-factory";

struct clap_plugin_factory {
    // [thread-safe]
    uint32_t(QUENVALE_CLAP_CALL* get_plugin_count)(const clap_plugin_factory* factory);
    // [thread-safe] Null for an index out of range. Owned by the plug-in,
    // valid until entry.deinit.
    const clap_plugin_descriptor*(QUENVALE_CLAP_CALL* get_plugin_descriptor)(
        const clap_plugin_factory* factory, uint32_t index);
    // [thread-safe] Null on error. `host` stays valid until after destroy;
    // the plug-in must not call it from here.
    const clap_plugin*(QUENVALE_CLAP_CALL* create_plugin)(const clap_plugin_factory* factory,
                                                          const clap_host* host,
                                                          const char* plugin_id);
};

// ---- The library's entry: the one exported symbol, a data object

struct clap_plugin_entry {
    ::clap::clap_version clap_version;
    // Never concurrent with any other call into the library. `plugin_path`
    // is the .clap file. May be called again after deinit, and hosts may call
    // it more than once: count the calls.
    bool(QUENVALE_CLAP_CALL* init)(const char* plugin_path);
    void(QUENVALE_CLAP_CALL* deinit)();
    // [thread-safe] The factory for `factory_id`, or null.
    const void*(QUENVALE_CLAP_CALL* get_factory)(const char* factory_id);
};

// ---- Events

struct clap_event_header {
    uint32_t size; // the whole event, header included
    uint32_t time; // frame offset within the block
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

// The space of the interface's own events, and the one type of it an effect
// reads; every other space and type is skipped.
inline constexpr uint16_t kCoreEventSpace = 0;
inline constexpr uint16_t kParamValueEvent = 5;

// A parameter's new plain value, within the range its info declares.
struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    void* cookie; // the info's cookie or null; never relied on
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

// Host-owned event lists, sorted by time.
struct clap_input_events {
    void* ctx;
    uint32_t(QUENVALE_CLAP_CALL* size)(const clap_input_events* list);
    const clap_event_header*(QUENVALE_CLAP_CALL* get)(const clap_input_events* list,
                                                      uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // The host copies the event; false when it has no room.
    bool(QUENVALE_CLAP_CALL* try_push)(const clap_output_events* list,
                                       const clap_event_header* event);
};

// ---- Processing

struct clap_event_transport; // not read by an effect without tempo sync

struct clap_audio_buffer {
    float** data32;  // one pointer per channel, for 32-bit processing
    double** data64; // set instead when the port was agreed as 64-bit
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask; // bit c: channel c holds one repeated value (a hint)
};

struct clap_process {
    int64_t steady_time; // -1 when unknown
    uint32_t frames_count;
    const clap_event_transport* transport; // null for a free-running host
    const clap_audio_buffer* audio_inputs; // one per input port
    clap_audio_buffer* audio_outputs;      // one per output port
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

using clap_process_status = int32_t;
inline constexpr clap_process_status kProcessError = 0; // the host discards the output
inline constexpr clap_process_status kProcessContinue = 1;

// ---- The plug-in object

struct clap_plugin {
    const clap_plugin_descriptor* desc;
    void* plugin_data; // the plug-in's own
    // [main] First call after create; false and the host destroys it.
    bool(QUENVALE_CLAP_CALL* init)(const clap_plugin* plugin);
    // [main] Only while deactivated.
    void(QUENVALE_CLAP_CALL* destroy)(const clap_plugin* plugin);
    // [main] The rate is fixed and every block has min..max frames until
    // deactivate.
    bool(QUENVALE_CLAP_CALL* activate)(const clap_plugin* plugin, double sample_rate,
                                       uint32_t min_frames, uint32_t max_frames);
    // [main]
    void(QUENVALE_CLAP_CALL* deactivate)(const clap_plugin* plugin);
    // [audio] Active and not processing.
    bool(QUENVALE_CLAP_CALL* start_processing)(const clap_plugin* plugin);
    // [audio] Active and processing.
    void(QUENVALE_CLAP_CALL* stop_processing)(const clap_plugin* plugin);
    // [audio] Clear the sound's memory, keep the parameter values.
    void(QUENVALE_CLAP_CALL* reset)(const clap_plugin* plugin);
    // [audio] Every pointer in `process` is valid during the call only.
    clap_process_status(QUENVALE_CLAP_CALL* process)(const clap_plugin* plugin,
                                                     const clap_process* process);
    // [thread-safe] Not before init. A constant table or null.
    const void*(QUENVALE_CLAP_CALL* get_extension)(const clap_plugin* plugin, const char* id);
    // [main] The answer to host.request_callback.
    void(QUENVALE_CLAP_CALL* on_main_thread)(const clap_plugin* plugin);
};

// ---- The host object

struct clap_host {
    ::clap::clap_version clap_version;
    void* host_data; // the host's own
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // [thread-safe] Not before plugin.init. Null when unsupported.
    const void*(QUENVALE_CLAP_CALL* get_extension)(const clap_host* host, const char* extension_id);
    // [thread-safe] Ask for deactivate and activate.
    void(QUENVALE_CLAP_CALL* request_restart)(const clap_host* host);
    // [thread-safe] Ask to be activated and processed.
    void(QUENVALE_CLAP_CALL* request_process)(const clap_host* host);
    // [thread-safe] Ask for an on_main_thread call.
    void(QUENVALE_CLAP_CALL* request_callback)(const clap_host* host);
};

// ---- Extensions the plug-in offers

inline constexpr const char* kAudioPortsExtension = "clap.audio-ports";
inline constexpr const char* kParamsExtension = "clap.params";
inline constexpr const char* kStateExtension = "clap.state";
inline constexpr const char* kLatencyExtension = "clap.latency";
inline constexpr const char* kTailExtension = "clap.tail";

inline constexpr const char* kStereoPortType = "stereo";

// Audio port flags.
inline constexpr uint32_t kPortIsMain = 1u << 0;
inline constexpr uint32_t kPortSupports64Bits = 1u << 1;
inline constexpr uint32_t kPortRequiresCommonSampleSize = 1u << 3;

inline constexpr size_t kNameSize = 256;
inline constexpr size_t kPathSize = 1024;

struct clap_audio_port_info {
    clap_id id; // stable; may repeat between inputs and outputs
    char name[kNameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair; // the port on the other side that may share buffers
};

struct clap_plugin_audio_ports {
    // [main]
    uint32_t(QUENVALE_CLAP_CALL* count)(const clap_plugin* plugin, bool is_input);
    // [main]
    bool(QUENVALE_CLAP_CALL* get)(const clap_plugin* plugin, uint32_t index, bool is_input,
                                  clap_audio_port_info* info);
};

// The one parameter flag a plain 0..1 parameter sets.
inline constexpr uint32_t kParamIsAutomatable = 1u << 5;

struct clap_param_info {
    clap_id id; // stable, never reused for another parameter
    uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize]; // "" or a "/"-separated group path
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params {
    // [main]
    uint32_t(QUENVALE_CLAP_CALL* count)(const clap_plugin* plugin);
    // [main]
    bool(QUENVALE_CLAP_CALL* get_info)(const clap_plugin* plugin, uint32_t param_index,
                                       clap_param_info* info);
    // [main] The current plain value, while the audio thread may change it.
    bool(QUENVALE_CLAP_CALL* get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
    // [main]
    bool(QUENVALE_CLAP_CALL* value_to_text)(const clap_plugin* plugin, clap_id param_id,
                                            double value, char* display, uint32_t capacity);
    // [main]
    bool(QUENVALE_CLAP_CALL* text_to_value)(const clap_plugin* plugin, clap_id param_id,
                                            const char* display, double* value);
    // [audio] when active, else [main]; never during process. The events a
    // host sends while it does not process.
    void(QUENVALE_CLAP_CALL* flush)(const clap_plugin* plugin, const clap_input_events* in,
                                    const clap_output_events* out);
};

// The host's side of "clap.params" (the same id): what a plug-in tells the
// host about its parameters.
// The flag of a rescan for values changed other than by the host's events.
inline constexpr uint32_t kRescanValues = 1u << 0;

struct clap_host_params {
    // [main] Values (or texts, infos) changed other than by the host's events.
    void(QUENVALE_CLAP_CALL* rescan)(const clap_host* host, uint32_t flags);
    // [main]
    void(QUENVALE_CLAP_CALL* clear)(const clap_host* host, clap_id param_id, uint32_t flags);
    // [thread-safe] but never from the audio thread: ask for a flush or a
    // process call.
    void(QUENVALE_CLAP_CALL* request_flush)(const clap_host* host);
};

// Byte streams of the state extension; both may move fewer bytes than asked.
struct clap_ostream {
    void* ctx;
    // Bytes written, or -1 on error.
    int64_t(QUENVALE_CLAP_CALL* write)(const clap_ostream* stream, const void* buffer,
                                       uint64_t size);
};

struct clap_istream {
    void* ctx;
    // Bytes read, 0 at the end, -1 on error.
    int64_t(QUENVALE_CLAP_CALL* read)(const clap_istream* stream, void* buffer, uint64_t size);
};

struct clap_plugin_state {
    // [main]
    bool(QUENVALE_CLAP_CALL* save)(const clap_plugin* plugin, const clap_ostream* stream);
    // [main] Possibly while active. False leaves the plug-in as it was.
    bool(QUENVALE_CLAP_CALL* load)(const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_plugin_latency {
    // [main] While activating or active.
    uint32_t(QUENVALE_CLAP_CALL* get)(const clap_plugin* plugin);
};

// A tail of INT32_MAX frames or more is infinite.
struct clap_plugin_tail {
    // [main] or [audio]
    uint32_t(QUENVALE_CLAP_CALL* get)(const clap_plugin* plugin);
};

// ---- Layout checks (64-bit)

#define QUENVALE_CLAP_LAYOUT(type, size_, align_)                                                  \
    static_assert(sizeof(type) == (size_), #type " size");                                         \
    static_assert(alignof(type) == (align_), #type " alignment")
#define QUENVALE_CLAP_OFFSET(type, field, offset)                                                  \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

QUENVALE_CLAP_LAYOUT(clap_version, 12, 4);

QUENVALE_CLAP_LAYOUT(clap_plugin_entry, 40, 8);
QUENVALE_CLAP_OFFSET(clap_plugin_entry, init, 16);
QUENVALE_CLAP_OFFSET(clap_plugin_entry, deinit, 24);
QUENVALE_CLAP_OFFSET(clap_plugin_entry, get_factory, 32);

QUENVALE_CLAP_LAYOUT(clap_plugin_factory, 24, 8);
QUENVALE_CLAP_OFFSET(clap_plugin_factory, get_plugin_descriptor, 8);
QUENVALE_CLAP_OFFSET(clap_plugin_factory, create_plugin, 16);

QUENVALE_CLAP_LAYOUT(clap_plugin_descriptor, 88, 8);
QUENVALE_CLAP_OFFSET(clap_plugin_descriptor, id, 16);
QUENVALE_CLAP_OFFSET(clap_plugin_descriptor, version, 64);
QUENVALE_CLAP_OFFSET(clap_plugin_descriptor, features, 80);

QUENVALE_CLAP_LAYOUT(clap_plugin, 96, 8);
QUENVALE_CLAP_OFFSET(clap_plugin, plugin_data, 8);
QUENVALE_CLAP_OFFSET(clap_plugin, init, 16);
QUENVALE_CLAP_OFFSET(clap_plugin, activate, 32);
QUENVALE_CLAP_OFFSET(clap_plugin, start_processing, 48);
QUENVALE_CLAP_OFFSET(clap_plugin, reset, 64);
QUENVALE_CLAP_OFFSET(clap_plugin, process, 72);
QUENVALE_CLAP_OFFSET(clap_plugin, get_extension, 80);
QUENVALE_CLAP_OFFSET(clap_plugin, on_main_thread, 88);

QUENVALE_CLAP_LAYOUT(clap_host, 88, 8);
QUENVALE_CLAP_OFFSET(clap_host, host_data, 16);
QUENVALE_CLAP_OFFSET(clap_host, name, 24);
QUENVALE_CLAP_OFFSET(clap_host, version, 48);
QUENVALE_CLAP_OFFSET(clap_host, get_extension, 56);
QUENVALE_CLAP_OFFSET(clap_host, request_callback, 80);

QUENVALE_CLAP_LAYOUT(clap_process, 64, 8);
QUENVALE_CLAP_OFFSET(clap_process, frames_count, 8);
QUENVALE_CLAP_OFFSET(clap_process, transport, 16);
QUENVALE_CLAP_OFFSET(clap_process, audio_inputs, 24);
QUENVALE_CLAP_OFFSET(clap_process, audio_outputs, 32);
QUENVALE_CLAP_OFFSET(clap_process, audio_inputs_count, 40);
QUENVALE_CLAP_OFFSET(clap_process, audio_outputs_count, 44);
QUENVALE_CLAP_OFFSET(clap_process, in_events, 48);
QUENVALE_CLAP_OFFSET(clap_process, out_events, 56);

QUENVALE_CLAP_LAYOUT(clap_audio_buffer, 32, 8);
QUENVALE_CLAP_OFFSET(clap_audio_buffer, data64, 8);
QUENVALE_CLAP_OFFSET(clap_audio_buffer, channel_count, 16);
QUENVALE_CLAP_OFFSET(clap_audio_buffer, latency, 20);
QUENVALE_CLAP_OFFSET(clap_audio_buffer, constant_mask, 24);

QUENVALE_CLAP_LAYOUT(clap_event_header, 16, 4);
QUENVALE_CLAP_OFFSET(clap_event_header, time, 4);
QUENVALE_CLAP_OFFSET(clap_event_header, space_id, 8);
QUENVALE_CLAP_OFFSET(clap_event_header, type, 10);
QUENVALE_CLAP_OFFSET(clap_event_header, flags, 12);

QUENVALE_CLAP_LAYOUT(clap_event_param_value, 56, 8);
QUENVALE_CLAP_OFFSET(clap_event_param_value, param_id, 16);
QUENVALE_CLAP_OFFSET(clap_event_param_value, cookie, 24);
QUENVALE_CLAP_OFFSET(clap_event_param_value, note_id, 32);
QUENVALE_CLAP_OFFSET(clap_event_param_value, port_index, 36);
QUENVALE_CLAP_OFFSET(clap_event_param_value, channel, 38);
QUENVALE_CLAP_OFFSET(clap_event_param_value, key, 40);
QUENVALE_CLAP_OFFSET(clap_event_param_value, value, 48);

QUENVALE_CLAP_LAYOUT(clap_event_param_gesture, 20, 4);
QUENVALE_CLAP_OFFSET(clap_event_param_gesture, param_id, 16);

QUENVALE_CLAP_LAYOUT(clap_input_events, 24, 8);
QUENVALE_CLAP_OFFSET(clap_input_events, get, 16);
QUENVALE_CLAP_LAYOUT(clap_output_events, 16, 8);
QUENVALE_CLAP_OFFSET(clap_output_events, try_push, 8);

QUENVALE_CLAP_LAYOUT(clap_audio_port_info, 288, 8);
QUENVALE_CLAP_OFFSET(clap_audio_port_info, name, 4);
QUENVALE_CLAP_OFFSET(clap_audio_port_info, flags, 260);
QUENVALE_CLAP_OFFSET(clap_audio_port_info, channel_count, 264);
QUENVALE_CLAP_OFFSET(clap_audio_port_info, port_type, 272);
QUENVALE_CLAP_OFFSET(clap_audio_port_info, in_place_pair, 280);
QUENVALE_CLAP_LAYOUT(clap_plugin_audio_ports, 16, 8);

QUENVALE_CLAP_LAYOUT(clap_param_info, 1320, 8);
QUENVALE_CLAP_OFFSET(clap_param_info, flags, 4);
QUENVALE_CLAP_OFFSET(clap_param_info, cookie, 8);
QUENVALE_CLAP_OFFSET(clap_param_info, name, 16);
QUENVALE_CLAP_OFFSET(clap_param_info, module, 272);
QUENVALE_CLAP_OFFSET(clap_param_info, min_value, 1296);
QUENVALE_CLAP_OFFSET(clap_param_info, max_value, 1304);
QUENVALE_CLAP_OFFSET(clap_param_info, default_value, 1312);
QUENVALE_CLAP_LAYOUT(clap_plugin_params, 48, 8);
QUENVALE_CLAP_OFFSET(clap_plugin_params, text_to_value, 32);
QUENVALE_CLAP_OFFSET(clap_plugin_params, flush, 40);

QUENVALE_CLAP_LAYOUT(clap_host_params, 24, 8);
QUENVALE_CLAP_OFFSET(clap_host_params, request_flush, 16);

QUENVALE_CLAP_LAYOUT(clap_ostream, 16, 8);
QUENVALE_CLAP_LAYOUT(clap_istream, 16, 8);
QUENVALE_CLAP_LAYOUT(clap_plugin_state, 16, 8);
QUENVALE_CLAP_LAYOUT(clap_plugin_latency, 8, 8);
QUENVALE_CLAP_LAYOUT(clap_plugin_tail, 8, 8);

#undef QUENVALE_CLAP_LAYOUT
#undef QUENVALE_CLAP_OFFSET

} // namespace clap
