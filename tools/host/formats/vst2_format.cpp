// VST 2.4 in the format-neutral host: the entry VSTPluginMain (or main), the
// record's calls and dispatcher requests. VST 2.4 has no parameter events
// inside a block, so a change at a frame splits the block there, as a VST 2.4
// host that automates sample-accurately does.

#include "tools/host/plugin_format.h"
#include "tools/host/plugin_host.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quenvale::host {

namespace {

using vst2::VstInt32;
using vst2::VstIntPtr;

class Vst2Plugin final : public HostedPlugin {
public:
    explicit Vst2Plugin(vst2::AEffect* effect) : instance(effect) {
        instance.dispatch(vst2::effOpen);
    }
    ~Vst2Plugin() override { stop(); }

    int inputCount() const override { return instance.record().numInputs; }
    int outputCount() const override { return instance.record().numOutputs; }
    bool canProcessDouble() const override {
        return (instance.record().flags & vst2::effFlagsCanDoubleReplacing) != 0;
    }

    size_t parameterCount() const override {
        return static_cast<size_t>(std::max(instance.record().numParams, 0));
    }
    std::string parameterName(size_t index) const override {
        return instance.text(vst2::effGetParamName, indexOf(index));
    }
    float parameter(size_t index) const override { return instance.getParameter(indexOf(index)); }
    void setParameter(size_t index, float value) override {
        instance.setParameter(indexOf(index), value);
    }
    std::string parameterText(size_t index) const override {
        return instance.text(vst2::effGetParamDisplay, indexOf(index));
    }
    std::optional<float> parameterFromText(size_t index, std::string_view text) override {
        std::string copy(text);
        if (instance.dispatch(vst2::effString2Parameter, indexOf(index), 0, copy.data()) == 0) {
            return std::nullopt;
        }
        return parameter(index);
    }

    // The bank chunk, which hosts save with a session.
    std::vector<unsigned char> saveState() override {
        void* data = nullptr;
        const VstIntPtr size = instance.dispatch(vst2::effGetChunk, 0, 0, &data);
        if (!hasChunks() || size <= 0 || data == nullptr) {
            return {};
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        return {bytes, bytes + size};
    }
    bool loadState(std::span<const unsigned char> state) override {
        if (!hasChunks()) {
            return false;
        }
        std::vector<unsigned char> copy(state.begin(), state.end());
        instance.dispatch(vst2::effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data());
        return true;
    }

    void start(double sampleRate, int32_t maxFrames, Precision) override {
        stop();
        instance.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        instance.dispatch(vst2::effSetBlockSize, 0, maxFrames);
        instance.dispatch(vst2::effMainsChanged, 0, 1);
        running = true;
    }
    void stop() override {
        if (running) {
            instance.dispatch(vst2::effMainsChanged, 0, 0);
            running = false;
        }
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
    static VstInt32 indexOf(size_t index) { return static_cast<VstInt32>(index); }
    bool hasChunks() const { return (instance.record().flags & vst2::effFlagsProgramChunks) != 0; }

    // Each stretch between two change frames as a block of its own. Enough
    // channel pointers for any plug-in a host would route.
    template <typename Sample>
    void run(const Sample* const* inputs, Sample* const* outputs, int32_t frames,
             std::span<const ParameterChange> changes) {
        constexpr size_t kMostChannels = 64;
        std::array<Sample*, kMostChannels> in{};
        std::array<Sample*, kMostChannels> out{};
        const auto ins = std::min<size_t>(static_cast<size_t>(inputCount()), kMostChannels);
        const auto outs = std::min<size_t>(static_cast<size_t>(outputCount()), kMostChannels);
        int32_t done = 0;
        size_t next = 0;
        for (;;) {
            while (next < changes.size() && std::min(changes[next].frame, frames) <= done) {
                setParameter(changes[next].index, changes[next].value);
                ++next;
            }
            if (done >= frames) {
                return;
            }
            const int32_t end =
                next < changes.size() ? std::min(changes[next].frame, frames) : frames;
            for (size_t channel = 0; channel < ins; ++channel) {
                in[channel] = const_cast<Sample*>(inputs[channel]) + done;
            }
            for (size_t channel = 0; channel < outs; ++channel) {
                out[channel] = outputs[channel] + done;
            }
            if constexpr (sizeof(Sample) == sizeof(float)) {
                instance.processReplacing(in.data(), out.data(), end - done);
            } else {
                instance.processDoubleReplacing(in.data(), out.data(), end - done);
            }
            done = end;
        }
    }

    PluginInstance instance;
    bool running = false;
};

class Vst2Library final : public PluginLibrary {
public:
    explicit Vst2Library(std::unique_ptr<PluginModule> module) : module(std::move(module)) {}

    std::unique_ptr<HostedPlugin> instantiate(std::string& error) const override {
        vst2::AEffect* effect = module->instantiate();
        if (!effect) {
            error = "the VST 2.4 entry returned no plug-in record";
            return nullptr;
        }
        return std::make_unique<Vst2Plugin>(effect);
    }

private:
    std::unique_ptr<PluginModule> module;
};

class Vst2Format final : public PluginFormat {
public:
    const char* name() const override { return "VST2"; }

    // Any shared library may be a VST 2.4 plug-in: the format has no
    // extension of its own.
    int affinity(const std::filesystem::path& path) const override {
        const auto extension = path.extension();
        return extension == ".so" || extension == ".dll" || extension == ".dylib" ? 1 : 0;
    }

    std::unique_ptr<PluginLibrary> load(const std::filesystem::path& path,
                                        std::string& error) const override {
        auto module = PluginModule::load(path.string(), error);
        if (!module) {
            return nullptr;
        }
        return std::make_unique<Vst2Library>(std::move(module));
    }
};

const Vst2Format format;
const FormatRegistration registration(format);

} // namespace

} // namespace quenvale::host
