// The dispatcher: random opcodes (the defined ones and others), indices,
// values and opts, each opcode given the argument the interface defines for
// it (text buffers of the published sizes, places for pointers, structures
// of their interface size, a chunk with its byte size), with parameter calls
// and short blocks between the requests. Whatever a request writes must stay
// inside what the host handed over, texts must be terminated, and the audio
// must stay finite.

#include "fuzz_input.h"
#include "fuzzed_plugin.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using quenvale::fuzz::check;
using quenvale::fuzz::FuzzedPlugin;
using quenvale::fuzz::FuzzInput;
using namespace vst2;

enum class Argument {
    None,
    TextOut,        // a text buffer of `size` bytes, limit plus terminator
    TextIn,         // a zero-terminated text from the host
    PointerOut,     // a place where the plug-in stores a pointer
    PointerPairOut, // places for two pointers, in value and in ptr
    StructureOut,   // a structure of `size` bytes for the plug-in to fill
    StructureIn,    // a structure of `size` bytes from the host
    StructurePair,  // two structures of `size` bytes, in value and in ptr
    ChunkOut,       // effGetChunk: a place for the chunk's address
    ChunkIn,        // effSetChunk: the chunk, with its size in value
};

struct ArgumentKind {
    Argument argument;
    size_t size = 0;
};

// Sizes of the interface's structures on 64-bit hosts.
constexpr size_t kSpeakerArrangementBytes = 8 + 8 * 112;
constexpr size_t kParameterPropertiesBytes = 152;
constexpr size_t kPinPropertiesBytes = 128;
constexpr size_t kMidiProgramNameBytes = 80;
constexpr size_t kMidiProgramCategoryBytes = 76;
constexpr size_t kMidiKeyNameBytes = 80;
constexpr size_t kPatchChunkInfoBytes = 64;
constexpr size_t kEventsBytes = 32;
constexpr size_t kRectBytes = 8;
constexpr size_t kErrorTextBytes = 256;

ArgumentKind argumentOf(VstInt32 opcode) {
    switch (opcode) {
    case effGetProgramName:
    case effGetProgramNameIndexed:
        return {Argument::TextOut, kVstMaxProgNameLen + 1};
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName:
        return {Argument::TextOut, kVstMaxParamStrLen + 1};
    case effGetEffectName:
        return {Argument::TextOut, kVstMaxEffectNameLen + 1};
    case effGetVendorString:
        return {Argument::TextOut, kVstMaxVendorStrLen + 1};
    case effGetProductString:
    case effShellGetNextPlugin:
        return {Argument::TextOut, kVstMaxProductStrLen + 1};
    case effGetErrorText:
        return {Argument::TextOut, kErrorTextBytes};
    case effSetProgramName:
    case effCanDo:
    case effString2Parameter:
        return {Argument::TextIn};
    case effEditGetRect:
        return {Argument::PointerOut};
    case effGetSpeakerArrangement:
        return {Argument::PointerPairOut};
    case effSetSpeakerArrangement:
        return {Argument::StructurePair, kSpeakerArrangementBytes};
    case effGetParameterProperties:
        return {Argument::StructureOut, kParameterPropertiesBytes};
    case effGetInputProperties:
    case effGetOutputProperties:
        return {Argument::StructureOut, kPinPropertiesBytes};
    case effGetMidiProgramName:
    case effGetCurrentMidiProgram:
        return {Argument::StructureOut, kMidiProgramNameBytes};
    case effGetMidiProgramCategory:
        return {Argument::StructureOut, kMidiProgramCategoryBytes};
    case effGetMidiKeyName:
        return {Argument::StructureOut, kMidiKeyNameBytes};
    case effBeginLoadBank:
    case effBeginLoadProgram:
        return {Argument::StructureIn, kPatchChunkInfoBytes};
    case effProcessEvents:
        return {Argument::StructureIn, kEventsBytes};
    case effEditDraw:
        return {Argument::StructureIn, kRectBytes};
    case effGetChunk:
        return {Argument::ChunkOut};
    case effSetChunk:
        return {Argument::ChunkIn};
    default:
        // No pointer, or one this host does not have: the editor window
        // (effEditOpen), offline tasks, variable i/o and vendor requests get
        // null, as from a host without them.
        return {Argument::None};
    }
}

constexpr char kUnwritten = '\x7f';

void requestTextOut(FuzzedPlugin& plugin, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                    float opt, size_t size) {
    auto text = std::make_unique<char[]>(size);
    std::memset(text.get(), kUnwritten, size);
    plugin.dispatch(opcode, index, value, text.get(), opt);
    const bool written =
        std::any_of(text.get(), text.get() + size, [](char c) { return c != kUnwritten; });
    check(!written || std::memchr(text.get(), '\0', size) != nullptr,
          "a text request left its buffer without a terminating zero");
}

void requestTextIn(FuzzedPlugin& plugin, FuzzInput& input, VstInt32 opcode, VstInt32 index,
                   VstIntPtr value, float opt) {
    const std::vector<uint8_t> bytes =
        input.takeBytes(static_cast<size_t>(input.takeInRange(0, 40)));
    auto text = std::make_unique<char[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), text.get());
    text[bytes.size()] = '\0';
    plugin.dispatch(opcode, index, value, text.get(), opt);
}

// Reads what a returned pointer claims to hold, so a bad one shows.
void touch(const void* block, size_t size) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) {
        sum = sum + static_cast<const uint8_t*>(block)[i];
    }
}

void requestChunk(FuzzedPlugin& plugin, VstInt32 index) {
    void* chunk = nullptr;
    const VstIntPtr size = plugin.dispatch(effGetChunk, index, 0, &chunk);
    check(size >= 0 && (size == 0 || chunk != nullptr), "effGetChunk answered a bad chunk");
    touch(chunk, static_cast<size_t>(size));
}

void loadChunk(FuzzedPlugin& plugin, FuzzInput& input, VstInt32 index) {
    const std::vector<uint8_t> bytes =
        input.takeBytes(static_cast<size_t>(input.takeInRange(0, 64)));
    auto chunk = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), chunk.get());
    plugin.dispatch(effSetChunk, index, static_cast<VstIntPtr>(bytes.size()), chunk.get());
}

void request(FuzzedPlugin& plugin, FuzzInput& input) {
    const auto opcode =
        static_cast<VstInt32>(input.takeBool() ? input.takeInRange(-2, 82) : input.take<int32_t>());
    const auto index =
        static_cast<VstInt32>(input.takeBool() ? input.takeInRange(-2, 8) : input.take<int32_t>());
    const auto value = static_cast<VstIntPtr>(input.takeBool() ? input.takeInRange(-2, 4096)
                                                               : input.take<int64_t>());
    const float opt = input.takeFloat();
    if (opcode == effClose) {
        check(plugin.dispatch(effClose, index, value, nullptr, opt) == 1,
              "effClose did not answer 1");
        plugin.replaceClosedInstance();
        return;
    }
    const ArgumentKind kind = argumentOf(opcode);
    switch (kind.argument) {
    case Argument::None:
        plugin.dispatch(opcode, index, value, nullptr, opt);
        break;
    case Argument::TextOut:
        requestTextOut(plugin, opcode, index, value, opt, kind.size);
        break;
    case Argument::TextIn:
        requestTextIn(plugin, input, opcode, index, value, opt);
        break;
    case Argument::PointerOut: {
        void* rect = nullptr;
        plugin.dispatch(opcode, index, value, &rect, opt);
        if (rect != nullptr) {
            touch(rect, kRectBytes);
        }
        break;
    }
    case Argument::PointerPairOut: {
        // Stale pointers, as a host's variables may hold: the plug-in must
        // replace them with its own arrangements or with null.
        void* stale = &plugin;
        void* inputs = stale;
        void* outputs = stale;
        plugin.dispatch(opcode, index, reinterpret_cast<VstIntPtr>(&inputs), &outputs, opt);
        for (void* arrangement : {inputs, outputs}) {
            if (arrangement != nullptr && arrangement != stale) {
                touch(arrangement, kSpeakerArrangementBytes);
            }
        }
        break;
    }
    case Argument::StructureOut:
    case Argument::StructureIn: {
        auto block = std::make_unique<uint8_t[]>(kind.size);
        const std::vector<uint8_t> bytes = input.takeBytes(kind.size);
        std::copy(bytes.begin(), bytes.end(), block.get());
        plugin.dispatch(opcode, index, value, block.get(), opt);
        break;
    }
    case Argument::StructurePair: {
        auto first = std::make_unique<uint8_t[]>(kind.size);
        auto second = std::make_unique<uint8_t[]>(kind.size);
        plugin.dispatch(opcode, index, reinterpret_cast<VstIntPtr>(first.get()), second.get(), opt);
        break;
    }
    case Argument::ChunkOut:
        requestChunk(plugin, index);
        break;
    case Argument::ChunkIn:
        loadChunk(plugin, input, index);
        break;
    }
}

void processShortBlock(FuzzedPlugin& plugin, FuzzInput& input) {
    const auto frames = static_cast<VstInt32>(input.takeInRange(0, 64));
    std::vector<float> left(static_cast<size_t>(frames));
    std::vector<float> right(static_cast<size_t>(frames));
    for (VstInt32 i = 0; i < frames; ++i) {
        left[static_cast<size_t>(i)] = input.takeSample<float>();
        right[static_cast<size_t>(i)] = input.takeSample<float>();
    }
    plugin.process(left, right, frames, input.takeBool());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    FuzzedPlugin plugin;
    while (!input.exhausted()) {
        switch (input.takeInRange(0, 7)) {
        case 0:
            plugin.setParameter(static_cast<VstInt32>(input.takeInRange(-2, 8)), input.takeFloat());
            break;
        case 1:
            plugin.getParameter(static_cast<VstInt32>(input.take<int32_t>()));
            break;
        case 2:
            processShortBlock(plugin, input);
            break;
        default:
            request(plugin, input);
            break;
        }
    }
    return 0;
}
