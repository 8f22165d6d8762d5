// LV2 in the format-neutral host: a bundle folder (Quenvale.lv2) read with
// Debian's lilv, its first plug-in instantiated, its ports connected,
// activated, run and deactivated in the order LV2 asks for.
//
// Parameters are the plug-in's control input ports in port order, their
// ranges shown as 0 to 1. The host owns a control port's value: a knob turned
// here is kept and copied into the port's memory at the start of the next
// block, on the audio thread, so run() never reads a value another thread is
// writing; a change inside a block splits the run at its frame.
//
// LV2 has no request for a value's text or a text's value, so the texts are
// nothing. LV2 hosts keep a plug-in's settings as its control-port values,
// so the state this backend saves is those values, 0 to 1, as the product's
// shared state blob lays out floats (product/state.h): for Quenvale, whose
// controls run from 0 to 1 in parameter order, exactly the blob every other
// format saves.

#include "tools/host/formats/lv2_format.h"
#include "product/state.h"
#include "tools/host/plugin_format.h"

#include <lilv/lilv.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quenvale::host {

namespace {

// LV2 gives an instance its sample rate when it is created; until a host
// starts it, an instance is created at this one.
constexpr double kFirstSampleRate = 48000.0;

struct NodeDeleter {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

struct ControlPort {
    uint32_t index;
    std::string name;
    float minimum;
    float maximum;
    float defaultValue;
};

// What the host learned of the plug-in from its bundle.
struct PluginPorts {
    std::vector<uint32_t> audioInputs;
    std::vector<uint32_t> audioOutputs;
    std::vector<ControlPort> controls;
    // Control outputs and optional ports of kinds this host does not feed.
    std::vector<uint32_t> controlOutputs;
    std::vector<uint32_t> unconnected;
    uint32_t count = 0;
};

// A port's default, minimum or maximum (a decimal or an integer in the
// description), or the fallback where it gives none.
float rangeValue(const LilvNode* node, float fallback) {
    const bool number = node != nullptr && (lilv_node_is_float(node) || lilv_node_is_int(node));
    return number ? lilv_node_as_float(node) : fallback;
}

class Lv2Plugin final : public HostedPlugin, public Lv2Calls {
public:
    Lv2Plugin(const LilvPlugin* plugin, const PluginPorts& ports)
        : plugin(plugin), ports(ports), knobs(ports.controls.size()),
          controlValues(ports.controls.size()), outputValues(ports.controlOutputs.size()) {
        for (size_t index = 0; index < ports.controls.size(); ++index) {
            knobs[index].store(normalised(index, ports.controls[index].defaultValue),
                               std::memory_order_relaxed);
        }
    }
    ~Lv2Plugin() override {
        stop();
        if (instance != nullptr) {
            lilv_instance_free(instance);
        }
    }

    // Null and the reason when the plug-in declines to be created.
    bool create(double sampleRate, std::string& error) {
        instance = lilv_plugin_instantiate(plugin, sampleRate, nullptr);
        if (instance == nullptr) {
            error = std::string("the LV2 plug-in ") +
                    lilv_node_as_uri(lilv_plugin_get_uri(plugin)) + " declined to be created";
            return false;
        }
        instanceRate = sampleRate;
        for (size_t index = 0; index < ports.controls.size(); ++index) {
            lilv_instance_connect_port(instance, ports.controls[index].index,
                                       &controlValues[index]);
        }
        for (size_t index = 0; index < ports.controlOutputs.size(); ++index) {
            lilv_instance_connect_port(instance, ports.controlOutputs[index], &outputValues[index]);
        }
        for (uint32_t port : ports.unconnected) {
            lilv_instance_connect_port(instance, port, nullptr);
        }
        return true;
    }

    const void* pluginObject() const override { return lilv_instance_get_handle(instance); }

    int inputCount() const override { return static_cast<int>(ports.audioInputs.size()); }
    int outputCount() const override { return static_cast<int>(ports.audioOutputs.size()); }
    bool canProcessDouble() const override { return false; }

    size_t parameterCount() const override { return ports.controls.size(); }
    std::string parameterName(size_t index) const override { return ports.controls[index].name; }
    float parameter(size_t index) const override {
        return knobs[index].load(std::memory_order_relaxed);
    }
    void setParameter(size_t index, float value) override {
        knobs[index].store(value, std::memory_order_relaxed);
    }
    std::string parameterText(size_t) const override { return {}; }
    std::optional<float> parameterFromText(size_t, std::string_view) override {
        return std::nullopt;
    }

    // Saves and loads from several threads hold the state lock, so that a
    // save gets a state that was once loaded whole; process() never takes it.
    std::vector<unsigned char> saveState() override {
        const std::scoped_lock lock(stateLock);
        std::vector<unsigned char> state(knobs.size() * sizeof(float));
        for (size_t index = 0; index < knobs.size(); ++index) {
            product::storeLittleEndian(parameter(index), &state[index * sizeof(float)]);
        }
        return state;
    }
    // A state shorter than the controls changes nothing; values outside 0 to
    // 1 load limited to 0 to 1, as the product's state does.
    bool loadState(std::span<const unsigned char> state) override {
        if (state.size() < knobs.size() * sizeof(float)) {
            return false;
        }
        const std::scoped_lock lock(stateLock);
        // Limiting a NaN raises the invalid-operation flag: the host's thread
        // may trap it, so the comparison runs with every exception masked.
        std::fenv_t hostEnvironment;
        std::feholdexcept(&hostEnvironment);
        for (size_t index = 0; index < knobs.size(); ++index) {
            setParameter(
                index, limitToUnitRange(product::loadLittleEndian(&state[index * sizeof(float)])));
        }
        std::fesetenv(&hostEnvironment);
        return true;
    }

    // A new rate needs a new instance: LV2 has no other way to tell one.
    void start(double sampleRate, int32_t, Precision) override {
        stop();
        if (sampleRate != instanceRate) {
            lilv_instance_free(instance);
            std::string ignored;
            if (!create(sampleRate, ignored)) {
                return;
            }
        }
        lilv_instance_activate(instance);
        active = true;
    }
    void stop() override {
        if (active) {
            lilv_instance_deactivate(instance);
            active = false;
        }
    }

    void process(const float* const* inputs, float* const* outputs, int32_t frames,
                 std::span<const ParameterChange> changes) override {
        if (!active) {
            return;
        }
        for (size_t index = 0; index < knobs.size(); ++index) {
            controlValues[index] = portValue(index, parameter(index));
        }
        // A change at a frame splits the run there; one past the block's end
        // takes effect at its end.
        int32_t done = 0;
        for (const ParameterChange& change : changes) {
            const int32_t frame = std::clamp(change.frame, done, std::max(frames, done));
            if (frame > done) {
                runSegment(inputs, outputs, done, frame - done);
                done = frame;
            }
            setParameter(change.index, change.value);
            controlValues[change.index] = portValue(change.index, change.value);
        }
        if (frames > done) {
            runSegment(inputs, outputs, done, frames - done);
        }
    }
    // LV2 audio is 32-bit only; canProcessDouble() says so.
    void process(const double* const*, double* const* outputs, int32_t frames,
                 std::span<const ParameterChange>) override {
        for (int channel = 0; channel < outputCount(); ++channel) {
            std::fill_n(outputs[channel], std::max(frames, 0), 0.0);
        }
    }

    uint32_t portCount() const override { return ports.count; }
    void connectPort(uint32_t port, void* location) override {
        lilv_instance_connect_port(instance, port, location);
    }
    void activate() override { lilv_instance_activate(instance); }
    void run(uint32_t frames) override { lilv_instance_run(instance, frames); }
    void deactivate() override { lilv_instance_deactivate(instance); }

private:
    float normalised(size_t index, float value) const {
        const ControlPort& port = ports.controls[index];
        return port.maximum > port.minimum ? (value - port.minimum) / (port.maximum - port.minimum)
                                           : 0.0f;
    }
    float portValue(size_t index, float value) const {
        const ControlPort& port = ports.controls[index];
        return port.minimum + value * (port.maximum - port.minimum);
    }

    void runSegment(const float* const* inputs, float* const* outputs, int32_t offset,
                    int32_t frames) {
        // LV2 allows the same buffer for an input and an output.
        for (size_t channel = 0; channel < ports.audioInputs.size(); ++channel) {
            lilv_instance_connect_port(instance, ports.audioInputs[channel],
                                       const_cast<float*>(inputs[channel] + offset));
        }
        for (size_t channel = 0; channel < ports.audioOutputs.size(); ++channel) {
            lilv_instance_connect_port(instance, ports.audioOutputs[channel],
                                       outputs[channel] + offset);
        }
        lilv_instance_run(instance, static_cast<uint32_t>(frames));
    }

    const LilvPlugin* plugin;
    const PluginPorts& ports;
    LilvInstance* instance = nullptr;
    double instanceRate = 0.0;
    bool active = false;
    // The host's values, 0 to 1, set from any thread.
    std::vector<std::atomic<float>> knobs;
    std::mutex stateLock;
    // The control ports' memory, written only while no run() is in progress.
    std::vector<float> controlValues;
    std::vector<float> outputValues;
};

class Lv2Library final : public PluginLibrary {
public:
    Lv2Library(LilvWorld* world, const LilvPlugin* plugin, PluginPorts ports)
        : world(world), plugin(plugin), ports(std::move(ports)) {}
    ~Lv2Library() override { lilv_world_free(world); }

    std::unique_ptr<HostedPlugin> instantiate(std::string& error) const override {
        auto hosted = std::make_unique<Lv2Plugin>(plugin, ports);
        if (!hosted->create(kFirstSampleRate, error)) {
            return nullptr;
        }
        return hosted;
    }

private:
    LilvWorld* world;
    const LilvPlugin* plugin;
    PluginPorts ports;
};

// The ports in index order, or the reason a host of audio and control ports
// cannot connect them all.
std::optional<PluginPorts> readPorts(LilvWorld* world, const LilvPlugin* plugin,
                                     std::string& error) {
    const Node audio(lilv_new_uri(world, LV2_CORE__AudioPort));
    const Node control(lilv_new_uri(world, LV2_CORE__ControlPort));
    const Node input(lilv_new_uri(world, LV2_CORE__InputPort));
    const Node optional(lilv_new_uri(world, LV2_CORE__connectionOptional));
    PluginPorts ports;
    ports.count = lilv_plugin_get_num_ports(plugin);
    for (uint32_t index = 0; index < ports.count; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const bool isInput = lilv_port_is_a(plugin, port, input.get());
        if (lilv_port_is_a(plugin, port, audio.get())) {
            (isInput ? ports.audioInputs : ports.audioOutputs).push_back(index);
        } else if (lilv_port_is_a(plugin, port, control.get()) && isInput) {
            LilvNode* defaultNode = nullptr;
            LilvNode* minimumNode = nullptr;
            LilvNode* maximumNode = nullptr;
            lilv_port_get_range(plugin, port, &defaultNode, &minimumNode, &maximumNode);
            const Node name(lilv_port_get_name(plugin, port));
            ControlPort description{index, name ? lilv_node_as_string(name.get()) : "",
                                    rangeValue(minimumNode, 0.0f), rangeValue(maximumNode, 1.0f),
                                    0.0f};
            description.defaultValue = rangeValue(defaultNode, description.minimum);
            lilv_node_free(defaultNode);
            lilv_node_free(minimumNode);
            lilv_node_free(maximumNode);
            ports.controls.push_back(description);
        } else if (lilv_port_is_a(plugin, port, control.get())) {
            ports.controlOutputs.push_back(index);
        } else if (lilv_port_has_property(plugin, port, optional.get())) {
            ports.unconnected.push_back(index);
        } else {
            error = std::string("port ") + std::to_string(index) + " (" +
                    lilv_node_as_string(lilv_port_get_symbol(plugin, port)) +
                    ") is neither an audio nor a control port, which this host cannot connect";
            return std::nullopt;
        }
    }
    return ports;
}

// A bundle given as "Quenvale.lv2/" names the same folder as "Quenvale.lv2".
std::filesystem::path bundleFolder(const std::filesystem::path& path) {
    return path.has_filename() ? path : path.parent_path();
}

class Lv2Format final : public PluginFormat {
public:
    const char* name() const override { return "LV2"; }
    bool hasParameterTexts() const override { return false; }

    int affinity(const std::filesystem::path& path) const override {
        return bundleFolder(path).extension() == ".lv2" ? 2 : 0;
    }

    std::unique_ptr<PluginLibrary> load(const std::filesystem::path& path,
                                        std::string& error) const override {
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::absolute(bundleFolder(path), ignored);
        if (!std::filesystem::is_regular_file(folder / "manifest.ttl", ignored)) {
            error = path.string() + " is not an LV2 bundle: it has no manifest.ttl";
            return nullptr;
        }
        LilvWorld* world = lilv_world_new();
        const Node bundle(lilv_new_file_uri(world, nullptr, (folder.string() + "/").c_str()));
        lilv_world_load_bundle(world, bundle.get());
        const LilvPlugin* plugin = nullptr;
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
        LILV_FOREACH(plugins, iterator, plugins) {
            plugin = lilv_plugins_get(plugins, iterator);
            break;
        }
        if (plugin == nullptr) {
            error = "the LV2 bundle " + path.string() + " describes no plug-in";
            lilv_world_free(world);
            return nullptr;
        }
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        const unsigned requiredCount = lilv_nodes_size(required);
        if (requiredCount > 0) {
            error = "the LV2 plug-in requires a feature this host does not offer: ";
            error += lilv_node_as_uri(lilv_nodes_get(required, lilv_nodes_begin(required)));
        }
        lilv_nodes_free(required);
        std::optional<PluginPorts> ports;
        if (requiredCount == 0) {
            ports = readPorts(world, plugin, error);
        }
        if (!ports) {
            lilv_world_free(world);
            return nullptr;
        }
        return std::make_unique<Lv2Library>(world, plugin, std::move(*ports));
    }
};

const Lv2Format format;
const FormatRegistration registration(format);

} // namespace

} // namespace quenvale::host
