/*
 * Loads a CLAP plug-in from a shared library and drives it through its C function tables.
 * ClapModule::load initialises the entry and obtains the factory; ClapInstance::create makes a
 * plug-in from that factory, checks its tables and reads its main ports before handing it out.
 * Audio goes through process between a successful start and stop, while parameters and state have
 * calls of their own. process and flush fill the same event list of the instance, so one call's
 * events are overwritten by the next. A module has to outlive its instances, whose destructors
 * still call into the plug-in.
 */
#include "clap_host.h"

#include "tools/host/plugin_format.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace quenvale::host {

using namespace clap;

namespace {

// The host object every instance gets: no extensions, and requests that it
// notes nowhere (this host activates and processes only when told to).
const void* QUENVALE_CLAP_CALL hostExtension(const clap_host*, const char*) {
    // By the CLAP contract NULL means the host lacks the extension, so a plug-in has to manage
    // without any host service it asks for here.
    return nullptr;
}
void QUENVALE_CLAP_CALL ignoreRequest(const clap_host*) {}

// One constant object serves every instance created without a host of its own. Its host data can
// stay NULL because none of the callbacks looks at the host it is given.
const clap_host kHost = {
    kDeclaredVersion, nullptr,       "quenvale-host", "morvantic",   "",
    "1.0.0",          hostExtension, ignoreRequest,   ignoreRequest, ignoreRequest,
};

// False tells the plug-in that its event was not taken, so parameter changes it reports during
// process or flush are dropped. The list needs no context and can be shared by all instances.
bool QUENVALE_CLAP_CALL refuseEvent(const clap_output_events*, const clap_event_header*) {
    return false;
}
const clap_output_events kNoOutputEvents = {nullptr, refuseEvent};

// Stream ends that move at most `bytesPerCall` bytes per call.
struct OutputBytes {
    std::vector<unsigned char> bytes;
    size_t bytesPerCall;
    // The stream's context points back at this very object, and write casts it back. A copy would
    // still carry the address of the original, so the object stays where it was made for as long
    // as the plug-in may use the stream.
    clap_ostream stream{this, write};

    static int64_t QUENVALE_CLAP_CALL write(const clap_ostream* stream, const void* buffer,
                                            uint64_t size) {
        auto& self = *static_cast<OutputBytes*>(stream->ctx);
        // A short count is a legal answer, and the plug-in has to call again with the rest. With a
        // limit of 4, saving 10 bytes in one go takes calls that return 4, 4 and 2.
        const size_t count = std::min<uint64_t>(size, self.bytesPerCall);
        const auto* first = static_cast<const unsigned char*>(buffer);
        self.bytes.insert(self.bytes.end(), first, first + count);
        return static_cast<int64_t>(count);
    }
};

struct InputBytes {
    // A reference, not a copy: the blob must outlive the stream and keep its contents while the
    // plug-in reads.
    const std::vector<unsigned char>& bytes;
    size_t bytesPerCall;
    size_t position = 0;
    clap_istream stream{this, read};

    static int64_t QUENVALE_CLAP_CALL read(const clap_istream* stream, void* buffer,
                                           uint64_t size) {
        auto& self = *static_cast<InputBytes*>(stream->ctx);
        // The smallest of what is asked for, the limit per call and what is left. A blob of 10
        // bytes with a limit of 4 gives a plug-in asking for 10 each time 4, 4, 2 and then 0,
        // which is CLAP's sign for the end of the stream.
        const size_t count = std::min<uint64_t>(
            {size, static_cast<uint64_t>(self.bytesPerCall), self.bytes.size() - self.position});
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // a length of zero.
        if (count > 0) {
            std::memcpy(buffer, self.bytes.data() + self.position, count);
        }
        self.position += count;
        return static_cast<int64_t>(count);
    }
};

// One function of a table the plug-in hands over, and whether it is there.
struct TableFunction {
    const char* name;
    bool present;
};

// The finding for the first NULL among the functions, or empty.
std::string missingFunction(const std::string& owner, std::initializer_list<TableFunction> table) {
    for (const TableFunction& function : table) {
        if (!function.present) {
            return owner + "'s " + function.name + " is NULL";
        }
    }
    return {};
}

// Takes the field's name once and uses it both as the text for the finding and for the NULL test,
// so the message can't drift from the field that was checked.
#define QUENVALE_TABLE_FUNCTION(table, name)                                                       \
    TableFunction {                                                                                \
#name, (table).name != nullptr                                                             \
    }

std::string missingEntryFunction(const clap_plugin_entry& entry) {
    return missingFunction("the entry", {QUENVALE_TABLE_FUNCTION(entry, init),
                                         QUENVALE_TABLE_FUNCTION(entry, deinit),
                                         QUENVALE_TABLE_FUNCTION(entry, get_factory)});
}

std::string missingFactoryFunction(const clap_plugin_factory& factory) {
    return missingFunction("the plug-in factory",
                           {QUENVALE_TABLE_FUNCTION(factory, get_plugin_count),
                            QUENVALE_TABLE_FUNCTION(factory, get_plugin_descriptor),
                            QUENVALE_TABLE_FUNCTION(factory, create_plugin)});
}

std::string missingPluginFunction(const clap_plugin& plugin) {
    return missingFunction(
        "the plug-in",
        {QUENVALE_TABLE_FUNCTION(plugin, init), QUENVALE_TABLE_FUNCTION(plugin, destroy),
         QUENVALE_TABLE_FUNCTION(plugin, activate), QUENVALE_TABLE_FUNCTION(plugin, deactivate),
         QUENVALE_TABLE_FUNCTION(plugin, start_processing),
         QUENVALE_TABLE_FUNCTION(plugin, stop_processing), QUENVALE_TABLE_FUNCTION(plugin, reset),
         QUENVALE_TABLE_FUNCTION(plugin, process), QUENVALE_TABLE_FUNCTION(plugin, get_extension)});
}

// An extension this host uses may be absent, but not half there.
std::string missingExtensionFunction(const ClapInstance& instance) {
    std::string missing;
    if (const auto* ports = instance.extension<clap_plugin_audio_ports>(kAudioPortsExtension)) {
        missing = missingFunction(
            "the clap.audio-ports extension",
            {QUENVALE_TABLE_FUNCTION(*ports, count), QUENVALE_TABLE_FUNCTION(*ports, get)});
    }
    if (const auto* params = instance.extension<clap_plugin_params>(kParamsExtension);
        params != nullptr && missing.empty()) {
        missing = missingFunction("the clap.params extension",
                                  {QUENVALE_TABLE_FUNCTION(*params, count),
                                   QUENVALE_TABLE_FUNCTION(*params, get_info),
                                   QUENVALE_TABLE_FUNCTION(*params, get_value),
                                   QUENVALE_TABLE_FUNCTION(*params, value_to_text),
                                   QUENVALE_TABLE_FUNCTION(*params, text_to_value),
                                   QUENVALE_TABLE_FUNCTION(*params, flush)});
    }
    if (const auto* state = instance.extension<clap_plugin_state>(kStateExtension);
        state != nullptr && missing.empty()) {
        missing =
            missingFunction("the clap.state extension", {QUENVALE_TABLE_FUNCTION(*state, save),
                                                         QUENVALE_TABLE_FUNCTION(*state, load)});
    }
    return missing;
}

#undef QUENVALE_TABLE_FUNCTION

// The factory's answer to clap_plugin_factory_id after init, or the reason
// there is none.
std::string enterModule(const clap_plugin_entry* entry, const std::string& path,
                        const clap_plugin_factory*& factory) {
    if (entry == nullptr) {
        return "it exports no clap_entry";
    }
    if (!isCompatible(entry->clap_version)) {
        return "its CLAP version " + std::to_string(entry->clap_version.major) + "." +
               std::to_string(entry->clap_version.minor) + " is not 1.x or later";
    }
    if (std::string missing = missingEntryFunction(*entry); !missing.empty()) {
        return missing;
    }
    if (!entry->init(path.c_str())) {
        return "its entry's init failed";
    }
    factory = static_cast<const clap_plugin_factory*>(entry->get_factory(kPluginFactoryId));
    std::string problem =
        factory == nullptr ? "it has no plug-in factory" : missingFactoryFunction(*factory);
    if (!problem.empty()) {
        // init has succeeded by now but no ClapModule will be built, so its destructor can't make
        // the matching deinit. The earlier returns need none, since init had not been called or
        // had failed.
        entry->deinit();
    }
    return problem;
}

} // namespace

ClapEventList::ClapEventList() {
    // Room taken up front lets fill reuse the storage without a heap allocation during processing,
    // as long as a call brings at most kReservedEvents changes. More than that still works, but
    // the vector grows.
    events.reserve(kReservedEvents);
}

// Turns the changes into CLAP events in the order given; nothing sorts them, and CLAP expects
// rising frames, so the caller has to pass them that way. The list returned, and each event read
// from it, holds good until the next fill.
const clap_input_events* ClapEventList::fill(std::span<const ClapParameterEvent> changes) {
    events.clear();
    for (const ClapParameterEvent& change : changes) {
        clap_event_param_value event{};
        event.header = {sizeof(clap_event_param_value), change.frame, kCoreEventSpace,
                        kParamValueEvent, 0};
        event.param_id = change.id;
        // In CLAP, -1 is the wildcard: the change applies to the parameter as a whole rather than
        // to a single note, port, channel or key.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = change.value;
        events.push_back(event);
    }
    return &list;
}

uint32_t QUENVALE_CLAP_CALL ClapEventList::size(const clap_input_events* list) {
    return static_cast<uint32_t>(static_cast<const ClapEventList*>(list->ctx)->events.size());
}

const clap_event_header* QUENVALE_CLAP_CALL ClapEventList::get(const clap_input_events* list,
                                                               uint32_t index) {
    const auto& events = static_cast<const ClapEventList*>(list->ctx)->events;
    // The header is the first member of the event, so the plug-in can cast this pointer back to
    // the full event after reading its type. An index past the end gives NULL instead of reading
    // outside the vector.
    return index < events.size() ? &events[index].header : nullptr;
}

std::unique_ptr<ClapModule> ClapModule::load(const std::string& path, std::string& error) {
    auto library = DynamicLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const auto* entry = static_cast<const clap_plugin_entry*>(library->symbol("clap_entry"));
    const clap_plugin_factory* factory = nullptr;
    const std::string problem = enterModule(entry, path, factory);
    if (problem.empty()) {
        // A module exists only once enterModule has succeeded, so the destructor can call deinit
        // without asking whether init was done.
        return std::unique_ptr<ClapModule>(new ClapModule(std::move(library), entry, factory));
    }
    error = path + " is not a usable CLAP plug-in: " + problem;
    return nullptr;
}

ClapModule::~ClapModule() {
    entry->deinit();
}

const clap_plugin_descriptor* ClapModule::firstDescriptor() const {
    std::string ignored;
    return firstDescriptor(ignored);
}

const clap_plugin_descriptor* ClapModule::firstDescriptor(std::string& error) const {
    // The count is asked first because index 0 is valid only when there is at least one plug-in.
    // On success the error text is left as it was.
    if (pluginFactory->get_plugin_count(pluginFactory) == 0) {
        error = "the CLAP factory describes no plug-in";
        return nullptr;
    }
    const clap_plugin_descriptor* descriptor =
        pluginFactory->get_plugin_descriptor(pluginFactory, 0);
    if (descriptor == nullptr) {
        error = "the CLAP factory answered NULL for the descriptor of plug-in 0";
    } else if (descriptor->id == nullptr || descriptor->name == nullptr) {
        error = std::string("the CLAP factory's descriptor of plug-in 0 has a NULL ") +
                (descriptor->id == nullptr ? "id" : "name");
    } else {
        return descriptor;
    }
    return nullptr;
}

std::unique_ptr<ClapInstance> ClapInstance::create(const ClapModule& module, const char* pluginId,
                                                   const clap_host* host) {
    std::string ignored;
    return create(module, pluginId, ignored, host);
}

std::unique_ptr<ClapInstance> ClapInstance::create(const ClapModule& module, const char* pluginId,
                                                   std::string& error, const clap_host* host) {
    const clap_plugin_factory& factory = module.factory();
    const clap_plugin* plugin =
        factory.create_plugin(&factory, host != nullptr ? host : &kHost, pluginId);
    if (plugin == nullptr) {
        error = std::string("the CLAP factory made no plug-in ") + pluginId;
        return nullptr;
    }
    if (std::string missing = missingPluginFunction(*plugin); !missing.empty()) {
        error = missing;
        // destroy may itself be the function that is missing, and then the plug-in can't be given
        // back.
        if (plugin->destroy != nullptr) {
            plugin->destroy(plugin);
        }
        return nullptr;
    }
    if (!plugin->init(plugin)) {
        error = "the plug-in's init failed";
        plugin->destroy(plugin);
        return nullptr;
    }
    // From here on the instance owns the plug-in, and the early return below destroys it through
    // the destructor. Before this point each failure has to call destroy by hand.
    std::unique_ptr<ClapInstance> instance(new ClapInstance(plugin));
    // The assignment also clears whatever text the caller's error held, so after a successful
    // create it is empty.
    error = missingExtensionFunction(*instance);
    if (error.empty()) {
        error = instance->readMainPorts();
    }
    if (!error.empty()) {
        return nullptr;
    }
    return instance;
}

ClapInstance::ClapInstance(const clap_plugin* instance) : instance(instance) {}

// Reads port 0 of each direction, input first, and returns the first finding or an empty text.
// Without the extension, or with no port in a direction, the matching member keeps the value it
// had.
std::string ClapInstance::readMainPorts() {
    const auto* ports = extension<clap_plugin_audio_ports>(kAudioPortsExtension);
    if (ports == nullptr) {
        return {};
    }
    for (const bool isInput : {true, false}) {
        if (ports->count(instance, isInput) == 0) {
            continue;
        }
        const FillBuffer info(sizeof(clap_audio_port_info), "clap.audio-ports get",
                              "its clap_audio_port_info of " +
                                  std::to_string(sizeof(clap_audio_port_info)) + " bytes");
        ports->get(instance, 0, isInput, info.as<clap_audio_port_info>());
        // Checked before the struct is copied out, so a plug-in that wrote past it is reported and
        // its port data is not taken over.
        if (std::string overrun = info.overrunFinding(); !overrun.empty()) {
            return overrun;
        }
        clap_audio_port_info& port = isInput ? mainInput : mainOutput;
        port = *info.as<clap_audio_port_info>();
        if (std::string excess =
                excessiveCount(isInput ? "the main input port" : "the main output port",
                               port.channel_count, "channels", kMostChannels);
            !excess.empty()) {
            return excess;
        }
    }
    return {};
}

bool ClapInstance::supportsDouble() const {
    // The flag has to be set on both ports: with it on the output alone, the AND of the two sets
    // of flags drops it and the answer is false.
    return (mainInput.flags & mainOutput.flags & kPortSupports64Bits) != 0;
}

ClapInstance::~ClapInstance() {
    // CLAP requires a plug-in to be deactivated before it is destroyed, so a running one is
    // stopped first.
    stop();
    instance->destroy(instance);
}

bool ClapInstance::start(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
    // A plug-in must be inactive when it is activated, so calling start again with another sample
    // rate or block size first ends the current run.
    stop();
    if (!instance->activate(instance, sampleRate, minFrames, maxFrames)) {
        return false;
    }
    if (!instance->start_processing(instance)) {
        // Takes back the activation just made. started is still false here, so a later stop would
        // not do it.
        instance->deactivate(instance);
        return false;
    }
    started = true;
    return true;
}

void ClapInstance::stop() {
    // Makes stop harmless when nothing runs, which start and the destructor rely on. The two calls
    // undo those of start in reverse order.
    if (started) {
        instance->stop_processing(instance);
        instance->deactivate(instance);
        started = false;
    }
}

// Shared by the float and double forms of process, which differ only in the pointer field they
// fill. The plug-in must have been started. The buffers need as many channel pointers as the main
// ports have channels, each with room for the block's frames.
template <typename Sample>
clap_process_status ClapInstance::run(Sample* const* inputs, Sample* const* outputs,
                                      uint32_t frames, std::span<const ClapParameterEvent> events) {
    clap_audio_buffer input{};
    clap_audio_buffer output{};
    input.channel_count = mainInput.channel_count;
    output.channel_count = mainOutput.channel_count;
    if constexpr (sizeof(Sample) == sizeof(float)) {
        // The CLAP struct wants a pointer to non-const channel pointers for inputs and outputs
        // alike, so the cast removes the const from the pointer table, not from the samples.
        input.data32 = const_cast<float**>(inputs);
        output.data32 = const_cast<float**>(outputs);
    } else {
        input.data64 = const_cast<double**>(inputs);
        output.data64 = const_cast<double**>(outputs);
    }
    clap_process block{};
    block.steady_time = steadyTime;
    block.frames_count = frames;
    block.audio_inputs = &input;
    block.audio_outputs = &output;
    block.audio_inputs_count = 1;
    block.audio_outputs_count = 1;
    block.in_events = eventList.fill(events);
    block.out_events = &kNoOutputEvents;
    // Moved on after the block has copied it, so each block carries the time of its own first
    // frame: 512 frames handed over at 1024 leave 1536 for the next. start and stop don't set it
    // back.
    steadyTime += frames;
    return instance->process(instance, &block);
}

clap_process_status ClapInstance::process(float* const* inputs, float* const* outputs,
                                          uint32_t frames,
                                          std::span<const ClapParameterEvent> events) {
    return run(inputs, outputs, frames, events);
}

clap_process_status ClapInstance::process(double* const* inputs, double* const* outputs,
                                          uint32_t frames,
                                          std::span<const ClapParameterEvent> events) {
    return run(inputs, outputs, frames, events);
}

// Delivers parameter changes without processing audio, and does nothing when the plug-in has no
// params extension. CLAP forbids running it at the same time as process, and the shared event list
// would not bear it either.
void ClapInstance::flush(std::span<const ClapParameterEvent> events) {
    if (const auto* params = extension<clap_plugin_params>(kParamsExtension)) {
        params->flush(instance, eventList.fill(events), &kNoOutputEvents);
    }
}

std::optional<double> ClapInstance::value(clap_id id) const {
    const auto* params = extension<clap_plugin_params>(kParamsExtension);
    double plain = 0.0;
    if (params == nullptr || !params->get_value(instance, id, &plain)) {
        return std::nullopt;
    }
    return plain;
}

std::optional<std::string> ClapInstance::valueToText(clap_id id, double value,
                                                     uint32_t capacity) const {
    const auto* params = extension<clap_plugin_params>(kParamsExtension);
    if (params == nullptr) {
        return std::nullopt;
    }
    const FillBuffer text(capacity, "value_to_text",
                          "its " + std::to_string(capacity) + "-byte buffer", '\x7f');
    auto* display = static_cast<char*>(text.data());
    const bool shown = params->value_to_text(instance, id, value, display, capacity);
    // Asked before the plug-in's answer is looked at, so an overrun counts even when the plug-in
    // says it could not convert the value.
    text.requireNoOverrun();
    if (!shown) {
        return std::nullopt;
    }
    // The text ends at the first NUL, or at the capacity if the plug-in wrote none, so the search
    // never leaves the buffer. With a capacity of 8, "1.5 s" and its NUL give 5 characters.
    return std::string(display, std::find(display, display + capacity, '\0'));
}

std::optional<double> ClapInstance::textToValue(clap_id id, const char* text) const {
    const auto* params = extension<clap_plugin_params>(kParamsExtension);
    double plain = 0.0;
    if (params == nullptr || !params->text_to_value(instance, id, text, &plain)) {
        return std::nullopt;
    }
    return plain;
}

std::optional<std::vector<unsigned char>> ClapInstance::saveState(size_t bytesPerCall) const {
    const auto* state = extension<clap_plugin_state>(kStateExtension);
    OutputBytes out{{}, bytesPerCall};
    // Bytes written before a failed save are thrown away with the local stream, so a caller never
    // receives a partial state.
    if (state == nullptr || !state->save(instance, &out.stream)) {
        return std::nullopt;
    }
    return out.bytes;
}

bool ClapInstance::loadState(const std::vector<unsigned char>& blob, size_t bytesPerCall) const {
    const auto* state = extension<clap_plugin_state>(kStateExtension);
    InputBytes in{blob, bytesPerCall};
    return state != nullptr && state->load(instance, &in.stream);
}

} // namespace quenvale::host
