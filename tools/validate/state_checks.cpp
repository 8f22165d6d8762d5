// Parameter values and the state chunk: random and out-of-range values with
// the texts after each, the save/randomise/restore round trip, and chunks a
// host might hand over damaged.

#include "processing.h"
#include "text_probe.h"
#include "validation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace quenvale::validate {

namespace {

using vst2::VstInt32;
using vst2::VstIntPtr;

// Sets parameters and loads state the way a host might, valid or not, and then demands finite
// values and, after edge values and damaged state, a clean block of audio. Each check asks the
// context for the format first: VST 2.4 is driven through its own record and opcodes, other
// formats through HostedPlugin, with matching steps on both paths. ProbeBlocks sends the short
// block after a request. The round trips save, scramble and restore, then compare bytes and
// values, and the damage checks reuse a valid state as raw material. This constant is both the
// declared block size and the capacity of those probe blocks.
constexpr int kProbeFrames = 64;

// The name is written by hand because std::to_string would print 1e30 as a long row of digits.
struct EdgeValue {
    float value;
    const char* name;
};

// The two ends of the legal range come first, then six values outside it. They are applied in this
// order without a reset between them, so each one meets the state its predecessor left.
const EdgeValue kEdgeValues[] = {
    {0.0f, "0"},
    {1.0f, "1"},
    {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    {std::numeric_limits<float>::infinity(), "+Inf"},
    {-std::numeric_limits<float>::infinity(), "-Inf"},
    {-1.0f, "-1"},
    {2.0f, "2"},
    {1e30f, "1e30"},
};

// Values in index order, so that a position in the vector is a parameter index. A negative
// parameter count is taken as 0 for the reservation, where it would otherwise become a huge size;
// the loop then does not run.
std::vector<float> parameterValues(const host::PluginInstance& instance) {
    std::vector<float> values;
    values.reserve(static_cast<size_t>(std::max(instance.record().numParams, 0)));
    for (VstInt32 index = 0; index < instance.record().numParams; ++index) {
        values.push_back(instance.getParameter(index));
    }
    return values;
}

// Reads every parameter, not just the one a request touched, because a change to one may spread to
// others.
void requireFiniteParameters(const host::PluginInstance& instance, const std::string& after) {
    for (VstInt32 index = 0; index < instance.record().numParams; ++index) {
        const float value = instance.getParameter(index);
        require(std::isfinite(value), "getParameter index " + std::to_string(index) + " answered " +
                                          std::to_string(value) + " after " + after);
    }
}

// A short block of noise in each precision, after a request.
class ProbeBlocks {
public:
    // Building a ProbeBlocks starts the plug-in at 44100 Hz, so it must exist before the first
    // request to be probed. The plug-in is not restarted later: a NaN caught in its internal state
    // by one request would still be there for the following blocks.
    ProbeBlocks(CheckContext& context, host::HostedPlugin& plugin)
        : context(context), blocks(plugin, kProbeFrames) {
        resume(plugin, 44100.0f, kProbeFrames);
    }

    // `after` describes the request just made and ends up in the finding, so a bad block can be
    // traced to its cause.
    void run(const std::string& after) {
        blocks.processEach(Signal::Noise, kProbeFrames, context.random(),
                           "64 frames at 44100 Hz, noise, after " + after);
    }

private:
    // Held by reference, so the context must outlive this object.
    CheckContext& context;
    MixedBlocks blocks;
};

// Another format: values read back in 0..1, a text for each, and the text
// read back as (nearly) the value where the plug-in reads texts.
std::string randomHostedParameterValues(CheckContext& context) {
    auto plugin = context.openInstance();
    const size_t count = plugin->parameterCount();
    const int rounds = context.repetitions(16, 4);
    for (size_t index = 0; index < count; ++index) {
        for (int round = 0; round < rounds; ++round) {
            const float value = context.uniform(0.0f, 1.0f);
            plugin->setParameter(index, value);
            // Read back at once, with no block processed in between, so this tests the answer the
            // host side gets, not the sound.
            const float answer = plugin->parameter(index);
            const std::string at =
                "parameter " + std::to_string(index) + " set to " + std::to_string(value);
            require(std::isfinite(answer) && answer >= 0.0f && answer <= 1.0f,
                    at + " reads back as " + std::to_string(answer));
            const std::string text = plugin->parameterText(index);
            require(!text.empty(), at + " shows no text");
            // The result is empty when the plug-in does not read texts; the comparison is then
            // skipped and the text only has to be non-empty.
            const auto parsed = plugin->parameterFromText(index, text);
            // Compared with the value read back, not the one set, since a stepped parameter may
            // move to its nearest step. The tolerance leaves room for rounding in the text: for an
            // answer of 0.5, a text read as 0.5004 passes and one read as 0.502 fails.
            if (parsed && std::fabs(*parsed - answer) > 1e-3f) {
                throw CheckFailure(std::string(at)
                                       .append(" shows \"")
                                       .append(text)
                                       .append("\", which the plug-in reads as ")
                                       .append(std::to_string(*parsed)));
            }
        }
    }
    return std::to_string(count * static_cast<size_t>(rounds)) +
           " random values in 0..1: read back in 0..1, shown as a text that reads back as the "
           "value";
}

std::string randomParameterValues(CheckContext& context) {
    if (!context.isVst2()) {
        return randomHostedParameterValues(context);
    }
    auto plugin = context.openVst2Instance();
    // Points into the hosted plug-in, so `plugin` has to stay open for as long as this is used.
    const host::PluginInstance* instance = &plugin->vst2();
    const VstInt32 count = instance->record().numParams;
    const int rounds = context.repetitions(16, 4);
    for (VstInt32 index = 0; index < count; ++index) {
        for (int round = 0; round < rounds; ++round) {
            const float value = context.uniform(0.0f, 1.0f);
            instance->setParameter(index, value);
            const float answer = instance->getParameter(index);
            require(std::isfinite(answer) && answer >= 0.0f && answer <= 1.0f,
                    "getParameter index " + std::to_string(index) + " answered " +
                        std::to_string(answer) + " after setParameter " + std::to_string(value));
            // The texts depend on the value, so they are checked after every write and not once
            // for each parameter.
            requireValueTexts(*instance, index);
        }
    }
    return std::to_string(count * rounds) +
           " random values in 0..1: read back in 0..1, label and display within 8 characters "
           "after each";
}

// Another format: each parameter set to each edge value, the next block
// finite, and every value read back finite after it.
std::string edgeHostedParameterValues(CheckContext& context) {
    auto plugin = context.openInstance();
    ProbeBlocks probe(context, *plugin);
    const size_t count = plugin->parameterCount();
    for (size_t index = 0; index < count; ++index) {
        // Kept so that the next parameter is tested with this one back at its earlier value, not
        // at 1e30, the last edge value. A finding then points to one parameter.
        const float previous = plugin->parameter(index);
        for (const EdgeValue& edge : kEdgeValues) {
            const std::string after = "parameter " + std::to_string(index) + " set to " + edge.name;
            plugin->setParameter(index, edge.value);
            // A format whose parameters reach the plug-in with the next
            // block (VST3, CLAP) has taken the value only after one.
            probe.run(after);
            // All parameters are read, as one bad value may reach others through the plug-in's own
            // links between them.
            for (size_t other = 0; other < count; ++other) {
                require(std::isfinite(plugin->parameter(other)),
                        "parameter " + std::to_string(other) + " reads back as " +
                            std::to_string(plugin->parameter(other)) + " after " + after +
                            " and a block");
            }
        }
        plugin->setParameter(index, previous);
    }
    return std::to_string(count) +
           " parameters set to 0, 1, NaN, +Inf, -Inf, -1, 2 and 1e30: values read back finite, "
           "the next block finite";
}

std::string edgeParameterValues(CheckContext& context) {
    if (!context.isVst2()) {
        return edgeHostedParameterValues(context);
    }
    auto plugin = context.openVst2Instance();
    const host::PluginInstance* instance = &plugin->vst2();
    ProbeBlocks probe(context, *plugin);
    const VstInt32 count = instance->record().numParams;
    for (VstInt32 index = 0; index < count; ++index) {
        const float previous = instance->getParameter(index);
        for (const EdgeValue& edge : kEdgeValues) {
            const std::string after =
                "setParameter index " + std::to_string(index) + " to " + edge.name;
            instance->setParameter(index, edge.value);
            // Texts and values are checked before the block here, because VST 2.4 takes a
            // parameter at once through the record. The plug-in must therefore cope with
            // formatting NaN or 1e30 before it has processed anything with it.
            requireValueTexts(*instance, index);
            requireFiniteParameters(*instance, after);
            probe.run(after);
        }
        // Put back after all eight edge values, which lets the next parameter start without this
        // one's last extreme.
        instance->setParameter(index, previous);
    }
    return std::to_string(count) +
           " parameters set to 0, 1, NaN, +Inf, -Inf, -1, 2 and 1e30: label and display "
           "within 8 characters, values read back finite, the next block finite";
}

bool hasChunks(const host::PluginInstance& instance) {
    return (instance.record().flags & vst2::effFlagsProgramChunks) != 0;
}

// In the VST 2.4 chunk opcodes, index 1 means the current program and 0 the whole bank.
const char* chunkKind(VstInt32 isPreset) {
    return isPreset ? "program chunk" : "bank chunk";
}

std::vector<unsigned char> readChunk(const host::PluginInstance& instance, VstInt32 isPreset) {
    // 64 << 20 is 67108864 bytes, or 64 MiB. A larger answer is treated as a wrong size, before
    // anything is copied.
    constexpr VstIntPtr kLargestPlausibleChunk = 64 << 20;
    void* data = nullptr;
    const VstIntPtr size = instance.dispatch(vst2::effGetChunk, isPreset, 0, &data);
    // Size and pointer must both pass before the range below is formed from them. A size of 0
    // fails too, so callers can count on at least one byte.
    require(size > 0 && size <= kLargestPlausibleChunk && data != nullptr,
            std::string("effGetChunk (") + chunkKind(isPreset) + ") answered size " +
                std::to_string(size) + (data ? "" : " and no data"));
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Copied straight away, because the memory belongs to the plug-in, which may reuse or free it
    // in a later call.
    return {bytes, bytes + size};
}

// The chunk in a block of exactly its size, as a host reading a file has it,
// so a memory checker sees a read past its end.
void loadChunk(const host::PluginInstance& instance, const std::vector<unsigned char>& chunk,
               VstInt32 isPreset) {
    auto block = std::make_unique<unsigned char[]>(chunk.size());
    std::copy(chunk.begin(), chunk.end(), block.get());
    // The block is freed when this function returns, so a plug-in that keeps the pointer instead
    // of copying the bytes reads freed memory later. For an empty chunk the pointer is still not
    // null, but the size is 0.
    instance.dispatch(vst2::effSetChunk, isPreset, static_cast<VstIntPtr>(chunk.size()),
                      block.get());
}

void requireSameChunk(const std::vector<unsigned char>& expected,
                      const std::vector<unsigned char>& actual, const std::string& what) {
    if (expected == actual) {
        return;
    }
    size_t offset = 0;
    // Stops at the first differing byte or at the end of the shorter chunk. If 10 bytes were
    // expected and 8 identical ones came back, the finding reads "8 bytes instead of 10, first
    // difference at byte 8".
    while (offset < expected.size() && offset < actual.size() &&
           expected[offset] == actual[offset]) {
        ++offset;
    }
    const std::string sizes = actual.size() == expected.size()
                                  ? ""
                                  : std::to_string(actual.size()) + " bytes instead of " +
                                        std::to_string(expected.size()) + ", ";
    throw CheckFailure(what + ": " + sizes + "first difference at byte " + std::to_string(offset));
}

void requireSameParameters(const std::vector<float>& expected, const std::vector<float>& actual,
                           const std::string& what) {
    for (size_t index = 0; index < expected.size(); ++index) {
        // A bitwise comparison, so a restored value must be the very same float and not a near
        // one. `actual` must have at least as many entries as `expected`; both are read from
        // instances of the same plug-in.
        require(std::memcmp(&expected[index], &actual[index], sizeof(float)) == 0,
                what + ": parameter " + std::to_string(index) + " is " +
                    std::to_string(actual[index]) + " instead of " +
                    std::to_string(expected[index]));
    }
}

std::string parameterRoundTrip(CheckContext& context, const host::PluginInstance& instance) {
    context.randomiseParameters(instance);
    const std::vector<float> saved = parameterValues(instance);
    // Moves the values away from the saved ones. Without this step a restore that did nothing
    // would pass.
    context.randomiseParameters(instance);
    for (size_t index = 0; index < saved.size(); ++index) {
        instance.setParameter(static_cast<VstInt32>(index), saved[index]);
    }
    requireSameParameters(saved, parameterValues(instance),
                          "restoring saved values with setParameter");
    return "no chunks (effFlagsProgramChunks not set); parameter values saved, randomised and "
           "restored exactly";
}

std::vector<float> parameterValues(const host::HostedPlugin& plugin) {
    std::vector<float> values;
    for (size_t index = 0; index < plugin.parameterCount(); ++index) {
        values.push_back(plugin.parameter(index));
    }
    return values;
}

// Another format: its state saved, the parameters randomised, the state
// restored, into the same instance and into a new one.
std::string hostedStateRoundTrip(CheckContext& context) {
    auto plugin = context.openInstance();
    context.randomiseParameters(*plugin);
    const std::vector<float> values = parameterValues(*plugin);
    // Saved after the values were read and before they are scrambled, so the bytes and the values
    // describe the same moment.
    const std::vector<unsigned char> saved = plugin->saveState();
    require(!saved.empty(), "the plug-in saves no state");
    context.randomiseParameters(*plugin);
    require(plugin->loadState(saved), "the plug-in refused the state it saved");
    // Bytes and values are both compared: the bytes show that nothing in the state is lost on the
    // way through, the values that the parameters really follow it.
    requireSameChunk(saved, plugin->saveState(), "the state read back after restoring it differs");
    requireSameParameters(values, parameterValues(*plugin), "restoring the state");
    // A new instance holds nothing from the first, so the state must carry all that is needed. In
    // the same instance, data missing from it could still be in memory and hide the gap.
    auto other = context.openInstance();
    require(other->loadState(saved), "a new instance refused the state");
    requireSameChunk(saved, other->saveState(),
                     "the state loaded into a new instance reads back differently");
    requireSameParameters(values, parameterValues(*other), "the state in a new instance");
    return "state (" + std::to_string(saved.size()) +
           " bytes) saved, parameters randomised, restored: byte-identical on re-reading, "
           "values restored, and the same in a new instance";
}

std::string chunkRoundTrip(CheckContext& context) {
    if (!context.isVst2()) {
        return hostedStateRoundTrip(context);
    }
    auto plugin = context.openVst2Instance();
    const host::PluginInstance* instance = &plugin->vst2();
    if (!hasChunks(*instance)) {
        return parameterRoundTrip(context, *instance);
    }
    size_t chunkSize = 0;
    // Bank first, then program, each with newly drawn values, so what the bank left behind cannot
    // make the program chunk pass.
    for (VstInt32 isPreset : {0, 1}) {
        const std::string kind = chunkKind(isPreset);
        context.randomiseParameters(*instance);
        const std::vector<float> values = parameterValues(*instance);
        const std::vector<unsigned char> saved = readChunk(*instance, isPreset);
        context.randomiseParameters(*instance);
        loadChunk(*instance, saved, isPreset);
        requireSameChunk(saved, readChunk(*instance, isPreset),
                         "the " + kind + " read back after restoring it differs");
        requireSameParameters(values, parameterValues(*instance), "restoring the " + kind);

        // Opened anew for each kind and closed at the end of the pass, so the program chunk is not
        // loaded over a bank that was restored earlier.
        auto otherPlugin = context.openVst2Instance();
        const host::PluginInstance& other = otherPlugin->vst2();
        loadChunk(other, saved, isPreset);
        requireSameChunk(saved, readChunk(other, isPreset),
                         "the " + kind + " loaded into a new instance reads back differently");
        chunkSize = saved.size();
    }
    return "bank and program chunks (" + std::to_string(chunkSize) +
           " bytes) saved, parameters randomised, restored: byte-identical on re-reading, "
           "values restored, and the same in a new instance";
}

// Damaged copies of a valid state: every truncation up to 64 bytes and the
// one a byte short (the first `truncated`), then random bytes, half of them
// of the valid size.
std::vector<std::vector<unsigned char>>
damagedStates(CheckContext& context, const std::vector<unsigned char>& valid, size_t& truncated) {
    std::vector<std::vector<unsigned char>> states;
    // Starts with the empty state and stops at 64 bytes or one short of the valid size, whichever
    // is smaller. A 100-byte state gives sizes 0 to 64, which is 65 states, and the 99-byte one
    // below makes 66.
    for (size_t size = 0; size < valid.size() && size <= 64; ++size) {
        states.emplace_back(valid.begin(), valid.begin() + static_cast<long>(size));
    }
    // Needs at least one byte in `valid`. Both callers see to it: one gives up on an empty state,
    // the other gets its bytes from readChunk, which refuses size 0.
    states.emplace_back(valid.begin(), valid.end() - 1);
    // The border between the two kinds: an index below it is a truncation, the rest are random.
    // Callers use it for their texts.
    truncated = states.size();
    const int randomStates = context.repetitions(16, 4);
    for (int i = 0; i < randomStates; ++i) {
        // Odd ones get the valid size, so they pass a plug-in's length check and reach the code
        // behind it; even ones get a random length.
        const size_t size = i % 2 ? valid.size() : static_cast<size_t>(context.uniformInt(1, 4096));
        std::vector<unsigned char> bytes(size);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(context.random()());
        }
        states.push_back(std::move(bytes));
    }
    return states;
}

// Tells the kind of damage from the index alone, which works while the states keep the order
// damagedStates gave them.
std::string damageText(size_t index, size_t truncated, size_t size, const char* what) {
    return std::string("loading a ") + (index < truncated ? "truncated" : "random") + " " + what +
           " of " + std::to_string(size) + " bytes";
}

// Another format: the damaged states through its own state call.
std::string malformedHostedStates(CheckContext& context) {
    auto plugin = context.openInstance();
    ProbeBlocks probe(context, *plugin);
    // Taken before any damage is loaded, as later saves may already reflect it.
    const std::vector<unsigned char> valid = plugin->saveState();
    if (valid.empty()) {
        throw CheckNotApplicable("the plug-in saves no state");
    }
    size_t truncated = 0;
    const auto states = damagedStates(context, valid, truncated);
    for (size_t i = 0; i < states.size(); ++i) {
        const std::string after = damageText(i, truncated, states[i].size(), "state");
        // The answer is ignored on purpose: the plug-in may refuse damaged state or take what it
        // can, as long as the checks below hold. Nothing is restored between states, so effects
        // can build up from one to the next.
        plugin->loadState(states[i]);
        for (size_t index = 0; index < plugin->parameterCount(); ++index) {
            require(std::isfinite(plugin->parameter(index)),
                    "parameter " + std::to_string(index) + " reads back as " +
                        std::to_string(plugin->parameter(index)) + " after " + after);
        }
        // After a bad state the plug-in must still be able to save; what it saves is not compared.
        require(!plugin->saveState().empty(), "the plug-in saves no state after " + after);
        probe.run(after);
    }
    return std::to_string(truncated) + " truncated and " +
           std::to_string(states.size() - truncated) +
           " random states loaded: values finite, state still readable, next block finite";
}

std::string malformedChunks(CheckContext& context) {
    if (!context.isVst2()) {
        return malformedHostedStates(context);
    }
    auto plugin = context.openVst2Instance();
    const host::PluginInstance* instance = &plugin->vst2();
    if (!hasChunks(*instance)) {
        throw CheckNotApplicable("the plug-in keeps no chunk (effFlagsProgramChunks not set)");
    }
    ProbeBlocks probe(context, *plugin);
    size_t truncated = 0;
    // The bank chunk is the model for all the damage, including the copies loaded as program
    // chunks below.
    const auto chunks = damagedStates(context, readChunk(*instance, 0), truncated);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const std::string after = damageText(i, truncated, chunks[i].size(), "chunk");
        // Alternates bank and program. The index of the first truncations equals their size, so
        // the empty chunk goes in as a bank and the 1-byte one as a program.
        loadChunk(*instance, chunks[i], static_cast<VstInt32>(i % 2));
        requireFiniteParameters(*instance, after);
        // Called for its own checks: it fails if the plug-in no longer gives a plausible chunk.
        // The bytes are dropped.
        readChunk(*instance, 0);
        probe.run(after);
    }
    return std::to_string(truncated) + " truncated and " +
           std::to_string(chunks.size() - truncated) +
           " random chunks loaded: values finite, chunk still readable, next block finite";
}

} // namespace

// The names are the same for every format, because each function picks the VST 2.4 or the general
// path itself when it runs.
std::vector<Check> stateChecks() {
    return {
        {"parameter-random-values", randomParameterValues},
        {"parameter-edge-values", edgeParameterValues},
        {"state-chunk", chunkRoundTrip},
        {"state-chunk-malformed", malformedChunks},
    };
}

} // namespace quenvale::validate
