#pragma once

// A VST 2.4 plug-in instance in the format-neutral host: the record's calls
// and dispatcher requests behind HostedPlugin, and the instance itself for
// checks of the VST 2.4 interface. VST 2.4 has no parameter events inside a
// block, so a change at a frame splits the block there, as a VST 2.4 host
// that automates sample-accurately does.

#include "tools/host/plugin_format.h"
#include "tools/host/plugin_host.h"

#include <algorithm>
#include <array>
#include <vector>

namespace quenvale::host {

class Vst2Plugin final : public HostedPlugin {
public:
    explicit Vst2Plugin(vst2::AEffect* effect) : instance(effect) {
        instance.dispatch(vst2::effOpen);
    }
    ~Vst2Plugin() override { stop(); }

    // The instance itself, for checks of the VST 2.4 interface.
    const PluginInstance& vst2() const { return instance; }

    const void* pluginObject() const override { return &instance.record(); }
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
        const vst2::VstIntPtr size = instance.dispatch(vst2::effGetChunk, 0, 0, &data);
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
        instance.dispatch(vst2::effSetChunk, 0, static_cast<vst2::VstIntPtr>(copy.size()),
                          copy.data());
        return true;
    }

    // While running, VST 2.4 takes a new rate and block size without a
    // suspend, and a host may send them so.
    void start(double sampleRate, int32_t maxFrames, Precision) override {
        instance.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        instance.dispatch(vst2::effSetBlockSize, 0, maxFrames);
        if (!running) {
            instance.dispatch(vst2::effMainsChanged, 0, 1);
            running = true;
        }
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
    static vst2::VstInt32 indexOf(size_t index) { return static_cast<vst2::VstInt32>(index); }
    bool hasChunks() const { return (instance.record().flags & vst2::effFlagsProgramChunks) != 0; }

    // Each stretch between two change frames as a block of its own. Enough
    // channel pointers for any plug-in a host would route.
    template <typename Sample>
    void run(const Sample* const* inputs, Sample* const* outputs, int32_t frames,
             std::span<const ParameterChange> changes) {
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

} // namespace quenvale::host
