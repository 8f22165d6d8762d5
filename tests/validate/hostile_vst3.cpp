// A small VST3 module that proves the validator survives a module that lies
// to it and names the lie. Built clean it is a stereo gain (one parameter)
// in a single object that is component, processor and edit controller; the
// environment variable QUENVALE_FIXTURE_FAULT, read when an instance is
// created, plants one lie of the kind a broken module tells its host.

#include "tests/validate/fixture_arithmetic.h"
#include "vst3/interface/vst3_abi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using namespace vst3;
using quenvale::fixture::DefaultArithmetic;
using quenvale::fixture::scaleStereo;

// An instance carries one of these values, and each planted one is tested at a single point in
// Gain, so every other answer stays that of the clean gain.
enum class Fault {
    None,
    NullController,   // queryInterface(IEditController) answers kResultOk and NULL
    ManyParameters,   // claims 2 * 10^8 parameters, describes one
    HugeChannelCount, // claims 10^8 channels on each bus
    LongParameterText // writes 300 characters into a String128
};

Fault faultFromEnvironment() {
    const char* name = std::getenv("QUENVALE_FIXTURE_FAULT");
    // getenv returns null for an unset variable, and a string_view must not be built from a null
    // pointer.
    const std::string_view fault = name ? name : "";
    const std::pair<std::string_view, Fault> faults[] = {
        {"vst3-null-controller", Fault::NullController},
        {"vst3-many-parameters", Fault::ManyParameters},
        {"vst3-huge-channel-count", Fault::HugeChannelCount},
        {"vst3-long-parameter-text", Fault::LongParameterText},
    };
    for (const auto& [text, value] : faults) {
        if (fault == text) {
            return value;
        }
    }
    // A name that matches no entry gives the clean module without a warning, so a misspelt fault
    // plants nothing.
    return Fault::None;
}

// getClassInfo publishes this id and createInstance compares against it, so a host that passes
// back what it read gets an instance.
constexpr Identifier kClassId = identifier(0x51564831, 0x484F5354, 0x494C4546, 0x49585455);

// Widens one char at a time, which is correct for ASCII only. The size of the destination is not
// checked, so a caller must pass text that fits; the longest here is the 31 characters
// getParamStringByValue can format.
void copyWide(char16* to, const char* from) {
    size_t index = 0;
    for (; from[index] != '\0'; ++index) {
        to[index] = static_cast<char16>(from[index]);
    }
    to[index] = u'\0';
}

// Because one object serves all three interfaces, the saved state, the controller's value and the
// level used by process are the same atomic, and no message has to carry a change between them.
// The object is owned by its reference count and deletes itself when that reaches zero.
class Gain final : public IComponent, public IAudioProcessor, public IEditController {
public:
    // Each interface is a separate base with its own address, so the cast must pick the matching
    // one before the pointer becomes void*. The shared bases go through IComponent every time,
    // which gives one stable pointer for them.
    tresult VST3_API queryInterface(const TUID iid, void** obj) override {
        if (iid == nullptr || obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (sameIdentifier(iid, FUnknown::iid) || sameIdentifier(iid, IPluginBase::iid) ||
            sameIdentifier(iid, IComponent::iid)) {
            *obj = static_cast<IComponent*>(this);
        } else if (sameIdentifier(iid, IAudioProcessor::iid)) {
            *obj = static_cast<IAudioProcessor*>(this);
        } else if (sameIdentifier(iid, IEditController::iid)) {
            // Returns with *obj still null and before addRef, so the lie hands out no reference
            // and the count stays balanced.
            if (fault == Fault::NullController) {
                return kResultOk;
            }
            *obj = static_cast<IEditController*>(this);
        } else {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 VST3_API addRef() override { return ++references; }
    uint32 VST3_API release() override {
        // The count is kept in a local because the members are gone after the delete. The atomic
        // decrement lets just one caller see zero.
        const uint32 left = --references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    tresult VST3_API initialize(FUnknown*) override { return kResultOk; }
    tresult VST3_API terminate() override { return kResultOk; }

    // The component.
    tresult VST3_API getControllerClassId(TUID) override { return kNotImplemented; }
    tresult VST3_API setIoMode(IoMode) override { return kResultOk; }
    int32 VST3_API getBusCount(MediaType type, BusDirection) override {
        return type == kAudio ? 1 : 0;
    }
    tresult VST3_API getBusInfo(MediaType type, BusDirection direction, int32 index,
                                BusInfo* bus) override {
        if (type != kAudio || index != 0 || bus == nullptr) {
            return kInvalidArgument;
        }
        *bus = {};
        bus->mediaType = kAudio;
        bus->direction = direction;
        // Only this number is false: the rest of the record stays valid and getBusArrangement
        // still answers stereo.
        bus->channelCount = fault == Fault::HugeChannelCount ? 100000000 : 2;
        copyWide(bus->name, direction == kInput ? "In" : "Out");
        bus->busType = kMain;
        bus->flags = kDefaultActive;
        return kResultOk;
    }
    tresult VST3_API getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return kNotImplemented; }
    tresult VST3_API activateBus(MediaType, BusDirection, int32, TBool) override {
        return kResultOk;
    }
    tresult VST3_API setActive(TBool) override { return kResultOk; }
    tresult VST3_API setState(IBStream* stream) override {
        const DefaultArithmetic arithmetic;
        double loaded = 0.0;
        int32 read = 0;
        // The state is one raw double. A short read is refused, and the negated range test also
        // refuses NaN, which compares false with everything. On refusal the current gain is kept.
        if (stream == nullptr || stream->read(&loaded, sizeof loaded, &read) != kResultOk ||
            read != sizeof loaded || !(loaded >= 0.0 && loaded <= 1.0)) {
            return kResultFalse;
        }
        gain.store(loaded, std::memory_order_relaxed);
        return kResultOk;
    }
    tresult VST3_API getState(IBStream* stream) override {
        double saved = gain.load(std::memory_order_relaxed);
        int32 written = 0;
        return stream != nullptr && stream->write(&saved, sizeof saved, &written) == kResultOk &&
                       written == sizeof saved
                   ? kResultOk
                   : kResultFalse;
    }

    // The processor.
    tresult VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 inputCount,
                                        SpeakerArrangement* outputs, int32 outputCount) override {
        // Nothing is stored, since stereo in and stereo out is the only arrangement accepted.
        return inputCount == 1 && outputCount == 1 && inputs != nullptr && outputs != nullptr &&
                       inputs[0] == kStereo && outputs[0] == kStereo
                   ? kResultOk
                   : kResultFalse;
    }
    tresult VST3_API getBusArrangement(BusDirection, int32 index,
                                       SpeakerArrangement* arrangement) override {
        if (index != 0 || arrangement == nullptr) {
            return kInvalidArgument;
        }
        *arrangement = kStereo;
        return kResultOk;
    }
    tresult VST3_API canProcessSampleSize(int32 size) override {
        return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
    }
    uint32 VST3_API getLatencySamples() override { return 0; }
    tresult VST3_API setupProcessing(ProcessSetup* setup) override {
        const DefaultArithmetic arithmetic;
        // The gain depends on neither rate nor block size, so the setup is checked and not kept.
        return setup != nullptr && setup->sampleRate > 0.0 ? kResultOk : kResultFalse;
    }
    tresult VST3_API setProcessing(TBool) override { return kResultOk; }
    tresult VST3_API process(ProcessData* data) override {
        if (data == nullptr) {
            return kInvalidArgument;
        }
        const DefaultArithmetic arithmetic;
        // Must come before the early return below: a host may send a block with no samples just to
        // deliver parameter changes.
        applyChanges(data->inputParameterChanges);
        if (data->numSamples <= 0 || data->numInputs < 1 || data->numOutputs < 1 ||
            data->inputs == nullptr || data->outputs == nullptr ||
            data->inputs[0].numChannels < 2 || data->outputs[0].numChannels < 2) {
            return kResultOk;
        }
        const AudioBusBuffers& in = data->inputs[0];
        const AudioBusBuffers& out = data->outputs[0];
        // The size is read from each block, as no earlier choice is stored; anything other than
        // kSample64 is taken as 32-bit.
        if (data->symbolicSampleSize == kSample64) {
            scale(in.channelBuffers64, out.channelBuffers64, data->numSamples);
        } else {
            scale(in.channelBuffers32, out.channelBuffers32, data->numSamples);
        }
        return kResultOk;
    }
    uint32 VST3_API getTailSamples() override { return kNoTail; }

    // The edit controller.
    tresult VST3_API setComponentState(IBStream* stream) override { return setState(stream); }
    int32 VST3_API getParameterCount() override {
        // With the fault, a host that loops up to the count makes 200000000 calls to
        // getParameterInfo, and all but index 0 are refused.
        return fault == Fault::ManyParameters ? 200000000 : 1;
    }
    tresult VST3_API getParameterInfo(int32 index, ParameterInfo* info) override {
        if (index != 0 || info == nullptr) {
            return kInvalidArgument;
        }
        *info = {};
        copyWide(info->title, "Gain");
        copyWide(info->shortTitle, "Gain");
        // Must equal the initial value of the gain member, or a new instance would not start at
        // its declared default.
        info->defaultNormalizedValue = 0.5;
        info->flags = kCanAutomate;
        return kResultOk;
    }
    tresult VST3_API getParamStringByValue(ParamID id, ParamValue value, String128 text) override {
        if (id != 0 || text == nullptr) {
            return kInvalidArgument;
        }
        const DefaultArithmetic arithmetic;
        if (fault == Fault::LongParameterText) {
            // With the terminator this writes 301 units, 173 more than a String128 holds, so a
            // caller that survives it needs spare room behind the text.
            std::fill_n(text, 300, u'x');
            text[300] = u'\0';
            return kResultOk;
        }
        char shown[32];
        // A value of 0.5 is shown as 0.500000, which getParamValueByString reads back; digits
        // after the sixth decimal are rounded away.
        std::snprintf(shown, sizeof shown, "%.6f", value);
        copyWide(text, shown);
        return kResultOk;
    }
    tresult VST3_API getParamValueByString(ParamID id, char16* text, ParamValue* value) override {
        if (id != 0 || text == nullptr || value == nullptr) {
            return kInvalidArgument;
        }
        char narrow[32] = {};
        // Stops at 31 characters, so the last zero of the array remains as terminator.
        for (size_t index = 0; index + 1 < sizeof narrow && text[index] != u'\0'; ++index) {
            // A plain cast could turn a foreign character into a digit: U+0130 would become 0x30,
            // which is '0'. The question mark makes the parse stop instead.
            narrow[index] = text[index] < 0x80 ? static_cast<char>(text[index]) : '?';
        }
        const DefaultArithmetic arithmetic;
        char* end = nullptr;
        const double read = std::strtod(narrow, &end);
        // Refuses text with no number at its start, text left over after the number (0.5x stops at
        // the x), and values outside 0 to 1, NaN included.
        if (end == narrow || *end != '\0' || !(read >= 0.0 && read <= 1.0)) {
            return kResultFalse;
        }
        *value = read;
        return kResultOk;
    }
    ParamValue VST3_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue VST3_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue VST3_API getParamNormalized(ParamID id) override {
        return id == 0 ? gain.load(std::memory_order_relaxed) : 0.0;
    }
    tresult VST3_API setParamNormalized(ParamID id, ParamValue value) override {
        const DefaultArithmetic arithmetic;
        // Out-of-range values are refused and not clamped, so the gain stays within 0 to 1
        // whichever path sets it.
        if (id != 0 || !(value >= 0.0 && value <= 1.0)) {
            return kInvalidArgument;
        }
        gain.store(value, std::memory_order_relaxed);
        return kResultOk;
    }
    tresult VST3_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* VST3_API createView(FIDString) override { return nullptr; }

private:
    // Takes only the last point of each queue for parameter 0 and ignores its offset: points of
    // 0.2 and then 0.8 give the whole block 0.8. The point count is tested before 1 is subtracted
    // from it. Bad values are skipped and the gain keeps its last one.
    void applyChanges(IParameterChanges* changes) {
        if (changes == nullptr) {
            return;
        }
        const int32 count = changes->getParameterCount();
        for (int32 index = 0; index < count; ++index) {
            IParamValueQueue* queue = changes->getParameterData(index);
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue != nullptr && queue->getParameterId() == 0 && queue->getPointCount() > 0 &&
                queue->getPoint(queue->getPointCount() - 1, &offset, &value) == kResultOk &&
                value >= 0.0 && value <= 1.0) {
                gain.store(value, std::memory_order_relaxed);
            }
        }
    }

    template <typename Sample>
    void scale(Sample* const* in, Sample* const* out, int32 frames) const {
        if (in != nullptr && out != nullptr && in[0] != nullptr && in[1] != nullptr &&
            out[0] != nullptr && out[1] != nullptr) {
            // The gain is loaded once, so a change from another thread cannot split a block. The
            // cast to unsigned relies on process having turned away counts of zero or less.
            scaleStereo(in, out, static_cast<uint32_t>(frames),
                        gain.load(std::memory_order_relaxed));
        }
    }

    const Fault fault = faultFromEnvironment();
    // Starts at one for the creator, which createInstance gives up again. Relaxed order is enough
    // for the gain below, as no other data is published through it.
    std::atomic<uint32> references{1};
    std::atomic<double> gain{0.5};
};

class Factory final : public IPluginFactory {
public:
    tresult VST3_API queryInterface(const TUID iid, void** obj) override {
        if (iid == nullptr || obj == nullptr) {
            return kInvalidArgument;
        }
        const bool known =
            sameIdentifier(iid, FUnknown::iid) || sameIdentifier(iid, IPluginFactory::iid);
        *obj = known ? this : nullptr;
        return known ? kResultOk : kNoInterface;
    }
    // The factory is a static object, so its count is a constant and no release deletes it;
    // queryInterface can therefore hand it out without addRef.
    uint32 VST3_API addRef() override { return 1; }
    uint32 VST3_API release() override { return 1; }

    tresult VST3_API getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        *info = {};
        std::strcpy(info->vendor, "morvantic");
        info->flags = kFactoryUnicode;
        return kResultOk;
    }
    int32 VST3_API countClasses() override { return 1; }
    tresult VST3_API getClassInfo(int32 index, PClassInfo* info) override {
        if (index != 0 || info == nullptr) {
            return kInvalidArgument;
        }
        *info = {};
        // An identifier is raw bytes that may include zeros, so it is copied by size and not as a
        // string.
        std::memcpy(info->cid, kClassId.data(), kClassId.size());
        info->cardinality = kManyInstances;
        std::strcpy(info->category, kAudioEffectClass);
        std::strcpy(info->name, "Hostile fixture");
        return kResultOk;
    }
    tresult VST3_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (cid == nullptr || iid == nullptr || obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (!sameIdentifier(cid, kClassId)) {
            return kNoInterface;
        }
        // A new instance holds one reference. A successful query makes it two and the release
        // leaves the caller's one. A failed query, or the null controller lie, leaves one, and the
        // release deletes the instance.
        auto* gain = new Gain;
        const tresult answer = gain->queryInterface(iid, obj);
        gain->release();
        return answer;
    }
};

Factory factory;

} // namespace

// C linkage keeps the names unmangled for the host's lookup, and the attribute exports them even
// when the build hides symbols by default.
#define HOSTILE_EXPORT extern "C" __attribute__((visibility("default")))

HOSTILE_EXPORT IPluginFactory* VST3_API GetPluginFactory() {
    return &factory;
}
// There is nothing to set up or tear down; true reports success to the host.
HOSTILE_EXPORT bool VST3_API ModuleEntry(void*) {
    return true;
}
HOSTILE_EXPORT bool VST3_API ModuleExit() {
    return true;
}
