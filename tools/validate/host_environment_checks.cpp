// The host thread's floating-point set-up: every request that computes
// (processing, parameter set-up, chunk load, display) made from a thread that
// traps every floating-point exception, and parameter values stored the same
// from a thread in flush-to-zero mode as from one in the default mode.

#include "host_arithmetic.h"
#include "processing.h"
#include "validation.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace quenvale::validate {

namespace {

constexpr int kTrapFrames = 64;
constexpr HostArithmetic kTraps = HostArithmetic::TrapsExceptions;

// The values at which a knob's set-up is most likely to underflow, overflow
// or divide by zero, and a NaN.
constexpr float kTrapValues[] = {0.0f,   0.001f, 0.5f,
                                 0.999f, 1.0f,   std::numeric_limits<float>::quiet_NaN()};

std::string valueText(float value) {
    return std::isnan(value) ? "NaN" : std::to_string(value);
}

void requireHostArithmetic(HostArithmetic mode) {
    if (!hostArithmeticAvailable(mode)) {
        throw CheckNotApplicable(std::string("this processor or C library cannot run a thread "
                                             "with ") +
                                 hostArithmeticName(mode));
    }
}

void setParameterIn(HostArithmetic mode, host::HostedPlugin& plugin, size_t index, float value) {
    callIn(mode,
           "setting parameter " + std::to_string(index) + " to " + valueText(value) + " with " +
               hostArithmeticName(mode),
           false, [&] { plugin.setParameter(index, value); });
}

void displayIn(HostArithmetic mode, const host::HostedPlugin& plugin, size_t index) {
    callIn(mode,
           "the display text of parameter " + std::to_string(index) + " with " +
               hostArithmeticName(mode),
           false, [&] { plugin.parameterText(index); });
}

void loadStateIn(HostArithmetic mode, host::HostedPlugin& plugin,
                 const std::vector<unsigned char>& state, const std::string& what) {
    callIn(mode, "loading " + what + " with " + hostArithmeticName(mode), false,
           [&] { plugin.loadState(state); });
}

// Blocks at each value of each parameter at three rates, in both precisions,
// from a thread in `mode`.
long processAtEdgeValues(CheckContext& context, host::HostedPlugin& instance, HostArithmetic mode) {
    MixedBlocks blocks(instance, kTrapFrames, mode);
    const size_t count = instance.parameterCount();
    long calls = 0;
    for (float sampleRate : {44100.0f, 48000.0f, 96000.0f}) {
        resume(instance, sampleRate, kTrapFrames);
        for (size_t index = 0; index < count; ++index) {
            const float previous = instance.parameter(index);
            for (float value : kTrapValues) {
                setParameterIn(mode, instance, index, value);
                displayIn(mode, instance, index);
                blocks.processEach(Signal::Noise, kTrapFrames, context.random(),
                                   std::to_string(kTrapFrames) + " frames at " +
                                       std::to_string(static_cast<long>(sampleRate)) +
                                       " Hz, noise, parameter " + std::to_string(index) + " at " +
                                       valueText(value) + " (a thread with " +
                                       hostArithmeticName(mode) + ")");
                calls += 3;
            }
            instance.setParameter(index, previous);
        }
        suspend(instance);
    }
    return calls;
}

// A NaN in the input, which a host with traps may pass on from a faulty
// source: the output is not judged, only that no exception traps.
void processNotANumber(host::HostedPlugin& instance) {
    resume(instance, 44100.0f, kTrapFrames);
    ProcessBuffers<float> floats(instance, kTrapFrames);
    floats.setHostArithmetic(kTraps);
    for (int channel = 0; channel < instance.inputCount(); ++channel) {
        std::vector<float>& input = floats.input(channel);
        input.assign(input.size(), std::numeric_limits<float>::quiet_NaN());
    }
    floats.process(instance, kTrapFrames, "64 frames at 44100 Hz of NaN input", {}, false);
}

// States whose values are NaNs, infinities and subnormals, if the values are
// floats, and random bytes otherwise, each followed by every display.
long loadStatesTrapping(CheckContext& context, host::HostedPlugin& instance) {
    const size_t size = instance.saveState().size();
    if (size == 0) {
        return 0;
    }
    const uint32_t patterns[] = {0x7fc00000u, 0x7fa00000u, 0xff800000u, 0x7f800000u,
                                 0x00000001u, 0x80000001u, 0xffffffffu};
    std::vector<std::pair<std::vector<unsigned char>, std::string>> states;
    for (uint32_t pattern : patterns) {
        std::vector<unsigned char> state(size);
        for (size_t offset = 0; offset + 4 <= size; offset += 4) {
            std::memcpy(&state[offset], &pattern, 4);
        }
        char what[48];
        std::snprintf(what, sizeof what, "a state filled with the float bits 0x%08x", pattern);
        states.emplace_back(std::move(state), what);
    }
    std::vector<unsigned char> random(size);
    for (unsigned char& byte : random) {
        byte = static_cast<unsigned char>(context.random()());
    }
    states.emplace_back(std::move(random), "a state of random bytes");
    for (const auto& [state, what] : states) {
        loadStateIn(kTraps, instance, state, what);
        for (size_t index = 0; index < instance.parameterCount(); ++index) {
            displayIn(kTraps, instance, index);
        }
    }
    return static_cast<long>(states.size());
}

std::string floatingPointTraps(CheckContext& context) {
    auto instance = context.openInstance();
    // The default mode first: a plug-in that changes errno or the rounding
    // mode is told so before a trap can end the check.
    long calls = processAtEdgeValues(context, *instance, HostArithmetic::Default);
    if (!hostArithmeticAvailable(kTraps)) {
        return std::to_string(calls) +
               " parameter set-ups, displays and blocks (every parameter at 0, 0.001, 0.5, "
               "0.999, 1 and NaN, 44100 to 96000 Hz): the floating-point mode and errno (in "
               "the process calls) left as they were; no trapping host tried, since this "
               "processor or C library cannot unmask exceptions";
    }
    calls += processAtEdgeValues(context, *instance, kTraps);
    const long states = loadStatesTrapping(context, *instance);
    auto fresh = context.openInstance();
    processNotANumber(*fresh);
    return std::to_string(calls) +
           " parameter set-ups, displays and blocks (every parameter at 0, 0.001, 0.5, 0.999, 1 "
           "and NaN, 44100 to 96000 Hz, in the default mode, then trapping), " +
           std::to_string(states) +
           " states of NaNs, infinities and subnormals and a block of NaN input, all from a "
           "thread with every floating-point exception unmasked: nothing trapped, the masks, "
           "rounding and errno (in the process calls) left as they were";
}

bool sameBits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

std::string describeValue(float value) {
    char text[48];
    std::snprintf(text, sizeof text, "%g (bits 0x%08x)", static_cast<double>(value),
                  std::bit_cast<uint32_t>(value));
    return text;
}

constexpr HostArithmetic kFlushes = HostArithmetic::FlushesSubnormals;

// What `index` reads back after setParameter in `mode`.
float storedIn(HostArithmetic mode, host::HostedPlugin& instance, size_t index, float value) {
    setParameterIn(mode, instance, index, value);
    return instance.parameter(index);
}

// VST 2.4 only: there the host's float reaches the plug-in as it is. Formats
// that take a double have the host convert it first, and a host thread in
// flush-to-zero mode flushes a subnormal float in that conversion itself.
std::string subnormalParameterValues(CheckContext& context) {
    requireHostArithmetic(kFlushes);
    std::unique_ptr<host::HostedPlugin> instance = context.openVst2Instance();
    const size_t count = instance->parameterCount();
    const float values[] = {std::numeric_limits<float>::denorm_min(),
                            std::numeric_limits<float>::min() / 2.0f,
                            std::numeric_limits<float>::min(), 0.25f};
    for (size_t index = 0; index < count; ++index) {
        for (float value : values) {
            const float expected = storedIn(HostArithmetic::Default, *instance, index, value);
            const float stored = storedIn(kFlushes, *instance, index, value);
            require(sameBits(stored, expected),
                    "setting parameter " + std::to_string(index) + " to " + describeValue(value) +
                        " stored " + describeValue(stored) + " with " +
                        hostArithmeticName(kFlushes) + " but " + describeValue(expected) +
                        " in the default mode");
        }
    }
    for (size_t index = 0; index < count; ++index) {
        instance->setParameter(index, values[index % 2]);
    }
    const std::vector<unsigned char> state = instance->saveState();
    if (state.empty()) {
        return std::to_string(count) +
               " parameters set to subnormal and small values store the same bits with "
               "flush-to-zero and denormals-are-zero on as in the default mode";
    }
    std::vector<float> expected;
    for (size_t index = 0; index < count; ++index) {
        expected.push_back(instance->parameter(index));
    }
    context.randomiseParameters(*instance);
    loadStateIn(kFlushes, *instance, state, "a state saved with subnormal values");
    for (size_t index = 0; index < count; ++index) {
        const float loaded = instance->parameter(index);
        require(sameBits(loaded, expected[index]),
                std::string("loading a state saved with subnormal values, with ") +
                    hostArithmeticName(kFlushes) + ", set parameter " + std::to_string(index) +
                    " to " + describeValue(loaded) + " instead of " +
                    describeValue(expected[index]));
    }
    return std::to_string(count) +
           " parameters set to subnormal and small values, and a state of them loaded, store the "
           "same bits with flush-to-zero and denormals-are-zero on as in the default mode";
}

} // namespace

std::vector<Check> hostEnvironmentChecks() {
    return {
        {"floating-point-traps", floatingPointTraps},
        {"parameter-subnormal-values", subnormalParameterValues},
    };
}

} // namespace quenvale::validate
