// CLAP in the format-neutral host: a .clap file reached through its exported
// clap_entry alone. The host changes a CLAP plug-in's parameters only by
// events: a change at a frame becomes a PARAM_VALUE event at that frame of
// the block; a knob turned while processing runs becomes an event at the
// start of the next block; while nothing processes, the change goes through
// the plug-in's flush.

#include "tools/host/clap_host.h"
#include "tools/host/plugin_format.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quenvale::host {

namespace {

using namespace clap;

class ClapPlugin final : public HostedPlugin {
public:
    // The parameters the plug-in describes, of `count`, which the caller
    // has bounded.
    ClapPlugin(std::unique_ptr<ClapInstance> plugin, uint32_t count) : instance(std::move(plugin)) {
        const auto* params = instance->extension<clap_plugin_params>(kParamsExtension);
        for (uint32_t index = 0; index < count; ++index) {
            const FillBuffer buffer(sizeof(clap_param_info),
                                    "clap.params get_info of parameter " + std::to_string(index),
                                    "its clap_param_info of " +
                                        std::to_string(sizeof(clap_param_info)) + " bytes");
            const bool described =
                params->get_info(&instance->plugin(), index, buffer.as<clap_param_info>());
            buffer.requireNoOverrun();
            if (described) {
                const clap_param_info& info = *buffer.as<clap_param_info>();
                ids.push_back(info.id);
                names.emplace_back(info.name, strnlen(info.name, sizeof info.name));
            }
        }
        pending = std::make_unique<PendingValue[]>(ids.size());
        events.reserve(kReservedEvents);
    }
    ~ClapPlugin() override { stop(); }

    const void* pluginObject() const override { return &instance->plugin(); }

    int inputCount() const override { return static_cast<int>(instance->inputChannels()); }
    int outputCount() const override { return static_cast<int>(instance->outputChannels()); }
    bool canProcessDouble() const override { return instance->supportsDouble(); }

    size_t parameterCount() const override { return ids.size(); }
    std::string parameterName(size_t index) const override { return names[index]; }
    // A value still waiting for the next block is what the host shows.
    float parameter(size_t index) const override {
        if (pending[index].waiting.load(std::memory_order_acquire)) {
            return pending[index].value.load(std::memory_order_relaxed);
        }
        return static_cast<float>(instance->value(ids[index]).value_or(0.0));
    }
    void setParameter(size_t index, float value) override {
        if (running) {
            pending[index].value.store(value, std::memory_order_relaxed);
            pending[index].waiting.store(true, std::memory_order_release);
        } else {
            const ClapParameterEvent change{0, ids[index], value};
            instance->flush({&change, 1});
        }
    }
    // The plug-in's own value goes back to it as it came, with no
    // arithmetic of the host's in between.
    std::string parameterText(size_t index) const override {
        const std::optional<double> value =
            pending[index].waiting.load(std::memory_order_acquire)
                ? pending[index].value.load(std::memory_order_relaxed)
                : instance->value(ids[index]);
        return value ? instance->valueToText(ids[index], *value).value_or("") : "";
    }
    std::optional<float> parameterFromText(size_t index, std::string_view text) override {
        const auto value = instance->textToValue(ids[index], std::string(text).c_str());
        return value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt;
    }

    std::vector<unsigned char> saveState() override {
        return instance->saveState().value_or(std::vector<unsigned char>{});
    }
    bool loadState(std::span<const unsigned char> state) override {
        return instance->loadState({state.begin(), state.end()});
    }

    void start(double sampleRate, int32_t maxFrames, Precision) override {
        stop();
        running = instance->start(sampleRate, 1, static_cast<uint32_t>(std::max(maxFrames, 1)));
    }
    // Changes that no block took any more go through flush, so none is lost.
    void stop() override {
        if (!running.exchange(false)) {
            return;
        }
        instance->stop();
        events.clear();
        takePending();
        instance->flush(events);
    }

    void process(const float* const* inputs, float* const* outputs, int32_t frames,
                 std::span<const ParameterChange> changes) override {
        run(inputs, outputs, frames, changes);
    }
    void process(const double* const* inputs, double* const* outputs, int32_t frames,
                 std::span<const ParameterChange> changes) override {
        run(inputs, outputs, frames, changes);
    }

private:
    static constexpr size_t kReservedEvents = 4096;

    struct PendingValue {
        std::atomic<float> value{0.0f};
        std::atomic<bool> waiting{false};
    };

    void takePending() {
        for (size_t index = 0; index < ids.size(); ++index) {
            if (pending[index].waiting.exchange(false, std::memory_order_acquire)) {
                events.push_back(
                    {0, ids[index], pending[index].value.load(std::memory_order_relaxed)});
            }
        }
    }

    template <typename Sample>
    void run(const Sample* const* inputs, Sample* const* outputs, int32_t frames,
             std::span<const ParameterChange> changes) {
        events.clear();
        takePending();
        for (const ParameterChange& change : changes) {
            const int32_t frame = std::clamp(change.frame, 0, std::max(frames - 1, 0));
            events.push_back({static_cast<uint32_t>(frame), ids[change.index], change.value});
        }
        instance->process(const_cast<Sample* const*>(inputs), outputs,
                          static_cast<uint32_t>(std::max(frames, 0)), events);
    }

    std::unique_ptr<ClapInstance> instance;
    std::vector<clap_id> ids;
    std::vector<std::string> names;
    // Knob values set while processing runs, for the next block.
    std::unique_ptr<PendingValue[]> pending;
    // The block's events, kept from block to block: no heap call per block.
    std::vector<ClapParameterEvent> events;
    // Set and cleared on the main thread, read by threads that set knobs.
    std::atomic<bool> running{false};
};

class ClapLibrary final : public PluginLibrary {
public:
    explicit ClapLibrary(std::unique_ptr<ClapModule> module) : module(std::move(module)) {}

    std::unique_ptr<HostedPlugin> instantiate(std::string& error) const override {
        const clap_plugin_descriptor* descriptor = module->firstDescriptor(error);
        if (descriptor == nullptr) {
            return nullptr;
        }
        auto instance = ClapInstance::create(*module, descriptor->id, error);
        if (!instance) {
            return nullptr;
        }
        const auto* params = instance->extension<clap_plugin_params>(kParamsExtension);
        const uint32_t count = params != nullptr ? params->count(&instance->plugin()) : 0;
        error = excessiveCount("the plug-in's clap.params", count, "parameters", kMostParameters);
        if (!error.empty()) {
            return nullptr;
        }
        return std::make_unique<ClapPlugin>(std::move(instance), count);
    }

private:
    std::unique_ptr<ClapModule> module;
};

class ClapFormat final : public PluginFormat {
public:
    const char* name() const override { return "CLAP"; }

    int affinity(const std::filesystem::path& path) const override {
        return path.extension() == ".clap" ? 2 : 0;
    }

    std::unique_ptr<PluginLibrary> load(const std::filesystem::path& path,
                                        std::string& error) const override {
        auto module = ClapModule::load(path.string(), error);
        if (!module) {
            return nullptr;
        }
        return std::make_unique<ClapLibrary>(std::move(module));
    }
};

const ClapFormat format;
const FormatRegistration registration(format);

} // namespace

} // namespace quenvale::host
