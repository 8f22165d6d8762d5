// LV2 in the format-neutral host, through lilv as LV2 hosts load plug-ins:
// the bundle's description gives the audio ports and the control input
// ports, which are the parameters in port order. LV2 plug-ins are created
// for a sample rate: at 48000 Hz first, and anew (the control values kept)
// when a start asks for another rate.
//
// LV2 has no state of the plug-in's own for a plug-in like this: hosts save
// the control-port values. The state here is those values in port order,
// each laid out as the product's shared state blob lays out its floats
// (product/state.h): for Quenvale, whose control ports are its parameters in
// index order, the very blob every other format saves. LV2 has no parameter
// texts either; hosts show the number, and so does this host. Samples are
// 32-bit only.

#include "tools/host/formats/lv2_format.h"
#include "engine/floating_point_environment.h"
#include "product/state.h"
#include "tools/host/plugin_format.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenvale::host {

namespace {

struct ControlPort {
    uint32_t index;
    std::string name;
    float defaultValue;
    float minimum;
    float maximum;
};

// What the description says of one plug-in.
struct Lv2Description {
    const LilvPlugin* plugin = nullptr;
    std::vector<uint32_t> audioInputs;
    std::vector<uint32_t> audioOutputs;
    std::vector<ControlPort> controls;
    // Every other port, connected (the outputs to memory nobody reads) so
    // that run() never meets a NULL port it did not ask for.
    std::vector<uint32_t> controlOutputs;
    std::vector<uint32_t> optionalPorts;
    uint32_t portCount = 0;
};

class Lv2Plugin final : public HostedPlugin, public Lv2Calls {
public:
    explicit Lv2Plugin(const Lv2Description& description)
        : description(description), portValues(description.controls.size()),
          outputValues(description.controlOutputs.size()),
          pending(std::make_unique<std::atomic<float>[]>(description.controls.size())) {
        for (size_t index = 0; index < parameterCount(); ++index) {
            pending[index].store(description.controls[index].defaultValue);
        }
    }
    ~Lv2Plugin() override { release(); }

    static constexpr double kFirstRate = 48000.0;

    // False when the plug-in declined.
    bool create(double sampleRate) {
        rate = sampleRate;
        instance = lilv_plugin_instantiate(description.plugin, sampleRate, features);
        if (instance == nullptr) {
            return false;
        }
        for (size_t index = 0; index < portValues.size(); ++index) {
            lilv_instance_connect_port(instance, description.controls[index].index,
                                       &portValues[index]);
        }
        for (size_t index = 0; index < outputValues.size(); ++index) {
            lilv_instance_connect_port(instance, description.controlOutputs[index],
                                       &outputValues[index]);
        }
        for (uint32_t port : description.optionalPorts) {
            lilv_instance_connect_port(instance, port, nullptr);
        }
        return true;
    }

    const void* pluginObject() const override { return instance; }
    int inputCount() const override { return static_cast<int>(description.audioInputs.size()); }
    int outputCount() const override { return static_cast<int>(description.audioOutputs.size()); }
    bool canProcessDouble() const override { return false; }

    size_t parameterCount() const override { return description.controls.size(); }
    std::string parameterName(size_t index) const override {
        return description.controls[index].name;
    }
    float parameter(size_t index) const override {
        return pending[index].load(std::memory_order_relaxed);
    }
    // As an LV2 host does, within the port's range.
    void setParameter(size_t index, float value) override {
        const ControlPort& port = description.controls[index];
        const float limited =
            std::isnan(value) ? port.minimum : std::clamp(value, port.minimum, port.maximum);
        pending[index].store(limited, std::memory_order_relaxed);
    }
    std::string parameterText(size_t index) const override {
        const ScopedIeeeArithmetic ieee;
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(parameter(index)));
        return text;
    }
    std::optional<float> parameterFromText(size_t index, std::string_view text) override {
        const ScopedIeeeArithmetic ieee;
        float value = 0.0f;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
            return std::nullopt;
        }
        const ControlPort& port = description.controls[index];
        return std::clamp(value, port.minimum, port.maximum);
    }

    // Saves and loads on several threads at once never interleave, as a
    // host keeps its own copy of the values whole; processing takes no lock.
    std::vector<unsigned char> saveState() override {
        const std::scoped_lock lock(stateLock);
        std::vector<unsigned char> state(sizeof(float) * parameterCount());
        for (size_t index = 0; index < parameterCount(); ++index) {
            product::storeLittleEndian(parameter(index), &state[sizeof(float) * index]);
        }
        return state;
    }
    bool loadState(std::span<const unsigned char> state) override {
        const std::scoped_lock lock(stateLock);
        const ScopedIeeeArithmetic ieee;
        if (state.size() < sizeof(float) * parameterCount()) {
            return false;
        }
        for (size_t index = 0; index < parameterCount(); ++index) {
            setParameter(index, product::loadLittleEndian(&state[sizeof(float) * index]));
        }
        return true;
    }

    void start(double sampleRate, int32_t, Precision) override {
        if (sampleRate != rate) {
            release();
            if (!create(sampleRate)) {
                return;
            }
        }
        if (!active) {
            lilv_instance_activate(instance);
            active = true;
        }
    }
    void stop() override {
        if (active) {
            lilv_instance_deactivate(instance);
            active = false;
        }
    }

    void process(const float* const* inputs, float* const* outputs, int32_t frames,
                 std::span<const ParameterChange> changes) override {
        if (instance == nullptr || !active) {
            return;
        }
        int32_t done = 0;
        size_t next = 0;
        takeValues();
        for (;;) {
            while (next < changes.size() && std::min(changes[next].frame, frames) <= done) {
                setParameter(changes[next].index, changes[next].value);
                ++next;
            }
            takeValues();
            if (done >= frames) {
                return;
            }
            const int32_t end =
                next < changes.size() ? std::min(changes[next].frame, frames) : frames;
            for (size_t channel = 0; channel < description.audioInputs.size(); ++channel) {
                lilv_instance_connect_port(instance, description.audioInputs[channel],
                                           const_cast<float*>(inputs[channel]) + done);
            }
            for (size_t channel = 0; channel < description.audioOutputs.size(); ++channel) {
                lilv_instance_connect_port(instance, description.audioOutputs[channel],
                                           outputs[channel] + done);
            }
            lilv_instance_run(instance, static_cast<uint32_t>(end - done));
            done = end;
        }
    }
    // LV2 processes 32-bit samples only; canProcessDouble() says so.
    void process(const double* const*, double* const*, int32_t,
                 std::span<const ParameterChange>) override {}

    uint32_t portCount() const override { return description.portCount; }
    void connectPort(uint32_t port, void* location) override {
        lilv_instance_connect_port(instance, port, location);
    }
    void activate() override { lilv_instance_activate(instance); }
    void run(uint32_t frames) override { lilv_instance_run(instance, frames); }
    void deactivate() override { lilv_instance_deactivate(instance); }

private:
    void takeValues() {
        for (size_t index = 0; index < portValues.size(); ++index) {
            portValues[index] = pending[index].load(std::memory_order_relaxed);
        }
    }

    void release() {
        stop();
        if (instance != nullptr) {
            lilv_instance_free(instance);
            instance = nullptr;
        }
    }

    const Lv2Description& description;
    // The control ports' memory, written only by the audio side.
    std::vector<float> portValues;
    std::vector<float> outputValues;
    std::unique_ptr<std::atomic<float>[]> pending;
    std::mutex stateLock;
    const LV2_Feature* const features[1] = {nullptr};
    LilvInstance* instance = nullptr;
    double rate = 0.0;
    bool active = false;
};

class Lv2Library final : public PluginLibrary {
public:
    Lv2Library(LilvWorld* world, Lv2Description description)
        : world(world), description(std::move(description)) {}
    ~Lv2Library() override { lilv_world_free(world); }

    std::unique_ptr<HostedPlugin> instantiate(std::string& error) const override {
        auto plugin = std::make_unique<Lv2Plugin>(description);
        if (!plugin->create(Lv2Plugin::kFirstRate)) {
            error = "the LV2 plug-in could not be instantiated";
            return nullptr;
        }
        return plugin;
    }

private:
    LilvWorld* world;
    Lv2Description description;
};

// The ports, or nothing and the reason when one of them is of a kind this
// host has no buffer for (an atom or CV port the plug-in cannot do without).
std::optional<Lv2Description> describe(LilvWorld* world, const LilvPlugin* plugin,
                                       std::string& error) {
    Lv2Description description;
    description.plugin = plugin;
    description.portCount = lilv_plugin_get_num_ports(plugin);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* optional = lilv_new_uri(world, LV2_CORE__connectionOptional);
    std::vector<float> minimum(description.portCount);
    std::vector<float> maximum(description.portCount);
    std::vector<float> defaults(description.portCount);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    for (uint32_t index = 0; index < description.portCount; ++index) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        const bool isInput = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, audio)) {
            (isInput ? description.audioInputs : description.audioOutputs).push_back(index);
        } else if (lilv_port_is_a(plugin, port, control) && isInput) {
            LilvNode* name = lilv_port_get_name(plugin, port);
            const auto finite = [](float value, float otherwise) {
                return std::isnan(value) ? otherwise : value;
            };
            const float low = finite(minimum[index], 0.0f);
            const float high = finite(maximum[index], 1.0f);
            description.controls.push_back({index, name ? lilv_node_as_string(name) : "",
                                            std::clamp(finite(defaults[index], low), low, high),
                                            low, high});
            lilv_node_free(name);
        } else if (lilv_port_is_a(plugin, port, control)) {
            description.controlOutputs.push_back(index);
        } else if (lilv_port_has_property(plugin, port, optional)) {
            description.optionalPorts.push_back(index);
        } else if (error.empty()) {
            error = "port " + std::to_string(index) + " (" +
                    lilv_node_as_string(lilv_port_get_symbol(plugin, port)) +
                    ") is neither an audio nor a control port, and this host connects no other";
        }
    }
    for (LilvNode* node : {audio, control, input, optional}) {
        lilv_node_free(node);
    }
    if (!error.empty()) {
        return std::nullopt;
    }
    return description;
}

// A bundle named "Quenvale.lv2/" is the folder "Quenvale.lv2".
std::filesystem::path bundleFolder(const std::filesystem::path& path) {
    return path.has_filename() ? path : path.parent_path();
}

class Lv2Format final : public PluginFormat {
public:
    const char* name() const override { return "LV2"; }

    // A bundle folder.
    int affinity(const std::filesystem::path& path) const override {
        return bundleFolder(path).extension() == ".lv2" ? 2 : 0;
    }

    // The first plug-in the bundle describes.
    std::unique_ptr<PluginLibrary> load(const std::filesystem::path& path,
                                        std::string& error) const override {
        if (!std::filesystem::is_directory(path)) {
            error = path.string() + " is not an LV2 bundle folder";
            return nullptr;
        }
        LilvWorld* world = lilv_world_new();
        const std::string folder = std::filesystem::absolute(bundleFolder(path)).string() + "/";
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, folder.c_str());
        lilv_world_load_bundle(world, bundle);
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
        const LilvPlugin* found = nullptr;
        LILV_FOREACH(plugins, iterator, plugins) {
            const LilvPlugin* plugin = lilv_plugins_get(plugins, iterator);
            if (lilv_node_equals(lilv_plugin_get_bundle_uri(plugin), bundle)) {
                found = plugin;
                break;
            }
        }
        lilv_node_free(bundle);
        if (found == nullptr) {
            lilv_world_free(world);
            error = path.string() + " describes no LV2 plug-in";
            return nullptr;
        }
        std::optional<Lv2Description> description = describe(world, found, error);
        if (!description) {
            lilv_world_free(world);
            return nullptr;
        }
        return std::make_unique<Lv2Library>(world, std::move(*description));
    }
};

const Lv2Format format;
const FormatRegistration registration(format);

} // namespace

} // namespace quenvale::host
