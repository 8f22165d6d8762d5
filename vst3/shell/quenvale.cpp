#include "vst3/shell/quenvale.h"

#include "engine/floating_point_environment.h"
#include "product/display_text.h"
#include "product/identity.h"
#include "product/parameters.h"
#include "product/state.h"
#include "shell/plugin_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quenvale::vst3_shell {

namespace {

using namespace vst3;
using product::kParameterCount;

// The interface version whose facts this layer follows.
constexpr const char* kInterfaceVersion = "VST 3.7.14";
constexpr int32 kChannels = 2;

// An ASCII text into an 8-bit or UTF-16 field, cut to fit and terminated.
template <typename Char, size_t size> void copyText(Char (&to)[size], const char* from) {
    size_t length = 0;
    for (; length + 1 < size && from[length] != '\0'; ++length) {
        to[length] = static_cast<Char>(static_cast<unsigned char>(from[length]));
    }
    to[length] = Char(0);
}

bool isOurParameter(ParamID id) {
    return id < kParameterCount;
}

// A block's parameter points, one queue per parameter each in frame order,
// merged into the one frame order of the core's run.
class QueueChanges {
public:
    explicit QueueChanges(IParameterChanges* changes) {
        const int32 queues = changes != nullptr ? changes->getParameterCount() : 0;
        for (int32 index = 0; index < queues; ++index) {
            IParamValueQueue* queue = changes->getParameterData(index);
            if (queue != nullptr && isOurParameter(queue->getParameterId())) {
                cursors[queue->getParameterId()] = {queue, queue->getPointCount(), 0};
            }
        }
    }

    // The earliest point not yet handed over; between queues with points at
    // the same frame, the lower parameter first.
    bool next(shell::ParameterChange& change) {
        Cursor* earliest = nullptr;
        for (size_t parameter = 0; parameter < kParameterCount; ++parameter) {
            Cursor& cursor = cursors[parameter];
            int32 offset = 0;
            ParamValue value = 0.0;
            if (cursor.next < cursor.count &&
                cursor.queue->getPoint(cursor.next, &offset, &value) == kResultOk &&
                (earliest == nullptr || offset < change.frame)) {
                earliest = &cursor;
                change = {offset, parameter, value};
            }
        }
        if (earliest != nullptr) {
            ++earliest->next;
        }
        return earliest != nullptr;
    }

private:
    struct Cursor {
        IParamValueQueue* queue = nullptr;
        int32 count = 0;
        int32 next = 0;
    };
    Cursor cursors[kParameterCount];
};

// Reads all of `size` bytes, or fewer where the stream ends.
int32 readAll(IBStream* stream, unsigned char* into, int32 size) {
    int32 total = 0;
    while (total < size) {
        int32 read = 0;
        if (stream->read(into + total, size - total, &read) != kResultOk || read <= 0) {
            break;
        }
        total += read;
    }
    return total;
}

// IComponent and IEditController both have setState and getState with the
// same signatures; one object that is both gives each pair a name of its own
// through these two adapters. [main] All four.
class ComponentStates : public IComponent {
public:
    tresult VST3_API setState(IBStream* stream) final { return setComponentStateBlob(stream); }
    tresult VST3_API getState(IBStream* stream) final { return getComponentStateBlob(stream); }

protected:
    virtual tresult setComponentStateBlob(IBStream* stream) = 0;
    virtual tresult getComponentStateBlob(IBStream* stream) = 0;
};

class ControllerStates : public IEditController {
public:
    tresult VST3_API setState(IBStream* stream) final { return setControllerState(stream); }
    tresult VST3_API getState(IBStream* stream) final { return getControllerState(stream); }

protected:
    virtual tresult setControllerState(IBStream* stream) = 0;
    virtual tresult getControllerState(IBStream* stream) = 0;
};

// Threads: VST3 tags no call with one. Hosts call process() on their audio
// thread and everything else on their main thread, possibly while process()
// runs; each entry below names its thread, and what both touch is the core's
// (atomics, and the state lock the audio never takes).
class Quenvale final : public ComponentStates, public IAudioProcessor, public ControllerStates {
public:
    // [main]
    Quenvale() {
        for (size_t index = 0; index < kParameterCount; ++index) {
            controllerValues[index].store(core.value(index), std::memory_order_relaxed);
        }
    }

    // FUnknown, for all three interfaces. [any thread] The count is atomic.
    tresult VST3_API queryInterface(const TUID iid, void** obj) override {
        if (iid == nullptr || obj == nullptr) {
            return kInvalidArgument;
        }
        void* found = nullptr;
        if (sameIdentifier(iid, FUnknown::iid) || sameIdentifier(iid, IPluginBase::iid) ||
            sameIdentifier(iid, IComponent::iid)) {
            found = static_cast<IComponent*>(this);
        } else if (sameIdentifier(iid, IAudioProcessor::iid)) {
            found = static_cast<IAudioProcessor*>(this);
        } else if (sameIdentifier(iid, IEditController::iid)) {
            found = static_cast<IEditController*>(this);
        }
        *obj = found;
        if (found == nullptr) {
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 VST3_API addRef() override { return references.fetch_add(1) + 1; }
    uint32 VST3_API release() override {
        const uint32 left = references.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // IPluginBase [main]: arrives once through the component and once
    // through the controller; there is nothing to set up either time.
    tresult VST3_API initialize(FUnknown*) override { return kResultOk; }
    tresult VST3_API terminate() override { return kResultOk; }

    // IComponent [main].
    tresult VST3_API getControllerClassId(TUID classId) override {
        std::memset(classId, 0, sizeof(TUID));
        return kNotImplemented;
    }
    tresult VST3_API setIoMode(IoMode) override { return kResultOk; }
    int32 VST3_API getBusCount(MediaType type, BusDirection) override {
        return type == kAudio ? 1 : 0;
    }
    tresult VST3_API getBusInfo(MediaType type, BusDirection dir, int32 index,
                                BusInfo* bus) override {
        if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput) || bus == nullptr) {
            return kInvalidArgument;
        }
        *bus = {};
        bus->mediaType = kAudio;
        bus->direction = dir;
        bus->channelCount = kChannels;
        copyText(bus->name, dir == kInput ? "Input" : "Output");
        bus->busType = kMain;
        bus->flags = kDefaultActive;
        return kResultOk;
    }
    tresult VST3_API getRoutingInfo(RoutingInfo*, RoutingInfo*) override { return kNotImplemented; }
    tresult VST3_API activateBus(MediaType type, BusDirection, int32 index, TBool) override {
        return type == kAudio && index == 0 ? kResultOk : kInvalidArgument;
    }
    // The engine is never reset: like the VST 2.4 plug-in, a reverb that a
    // host stops and starts goes on with its tail.
    tresult VST3_API setActive(TBool) override { return kResultOk; }

    // [main] The product's state blob, loaded by the product's rule
    // (the core's). Loads and saves from several threads at once never
    // interleave, so a save holds a state that was once set in full; the
    // audio thread never takes the lock.
    tresult setComponentStateBlob(IBStream* stream) override {
        product::StateBlob blob{};
        const size_t read = readState(stream, blob);
        return core.loadState(blob.data(), read) ? kResultOk : kResultFalse;
    }
    tresult getComponentStateBlob(IBStream* stream) override {
        if (stream == nullptr) {
            return kInvalidArgument;
        }
        product::StateBlob blob = core.saveState();
        int32 written = 0;
        int32 total = 0;
        while (total < static_cast<int32>(blob.size())) {
            if (stream->write(blob.data() + total, static_cast<int32>(blob.size()) - total,
                              &written) != kResultOk ||
                written <= 0) {
                return kResultFalse;
            }
            total += written;
        }
        return kResultOk;
    }

    // IAudioProcessor [main], but for process() [audio].
    tresult VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                        SpeakerArrangement* outputs, int32 numOuts) override {
        const bool stereo = numIns == 1 && numOuts == 1 && inputs != nullptr &&
                            outputs != nullptr && inputs[0] == kStereo && outputs[0] == kStereo;
        return stereo ? kResultTrue : kResultFalse;
    }
    tresult VST3_API getBusArrangement(BusDirection dir, int32 index,
                                       SpeakerArrangement* arrangement) override {
        if (index != 0 || (dir != kInput && dir != kOutput) || arrangement == nullptr) {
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
        if (setup == nullptr || !canProcess(setup->symbolicSampleSize) ||
            !core.setSampleRate(setup->sampleRate)) {
            return kResultFalse;
        }
        return kResultOk;
    }
    tresult VST3_API setProcessing(TBool) override { return kResultOk; }
    // [audio]
    tresult VST3_API process(ProcessData* data) override {
        if (data == nullptr) {
            return kInvalidArgument;
        }
        // Without stereo buffers or frames, a flush: the parameters alone.
        const bool stereo = hasStereoBuffers(*data);
        const auto frames = static_cast<uint32>(stereo ? std::max(data->numSamples, 0) : 0);
        QueueChanges changes(data->inputParameterChanges);
        if (!stereo) {
            core.run<float>(nullptr, nullptr, 0, changes);
        } else if (data->symbolicSampleSize == kSample64) {
            core.run(data->inputs[0].channelBuffers64, data->outputs[0].channelBuffers64, frames,
                     changes);
        } else {
            core.run(data->inputs[0].channelBuffers32, data->outputs[0].channelBuffers32, frames,
                     changes);
        }
        if (stereo) {
            data->outputs[0].silenceFlags = 0;
        }
        return kResultOk;
    }
    // [main]
    uint32 VST3_API getTailSamples() override { return core.tailFrames(); }

    // IEditController [main]: parameter IDs are the product's indices.
    tresult VST3_API setComponentState(IBStream* stream) override {
        const ScopedIeeeArithmetic ieee;
        product::StateBlob blob{};
        const size_t read = readState(stream, blob);
        const auto values = product::loadState(blob.data(), read);
        if (!values) {
            return kResultFalse;
        }
        for (size_t index = 0; index < kParameterCount; ++index) {
            controllerValues[index].store((*values)[index], std::memory_order_relaxed);
        }
        return kResultOk;
    }
    // The controller has no state of its own.
    tresult setControllerState(IBStream*) override { return kResultOk; }
    tresult getControllerState(IBStream*) override { return kResultOk; }
    int32 VST3_API getParameterCount() override { return static_cast<int32>(kParameterCount); }
    tresult VST3_API getParameterInfo(int32 index, ParameterInfo* info) override {
        if (index < 0 || !isOurParameter(static_cast<ParamID>(index)) || info == nullptr) {
            return kInvalidArgument;
        }
        const product::ParameterDescription& parameter =
            product::kParameters[static_cast<size_t>(index)];
        *info = {};
        info->id = static_cast<ParamID>(index);
        copyText(info->title, parameter.name);
        copyText(info->shortTitle, parameter.vst2Name);
        info->stepCount = 0;
        info->defaultNormalizedValue = parameter.defaultValue;
        info->unitId = kRootUnitId;
        info->flags = kCanAutomate;
        return kResultOk;
    }
    tresult VST3_API getParamStringByValue(ParamID id, ParamValue value, String128 text) override {
        if (!isOurParameter(id) || text == nullptr) {
            return kInvalidArgument;
        }
        const ScopedIeeeArithmetic ieee;
        const product::DisplayText display = product::displayText(id, static_cast<float>(value));
        size_t length = 0;
        for (; display[length] != '\0'; ++length) {
            text[length] = static_cast<unsigned char>(display[length]);
        }
        text[length] = u'\0';
        return kResultOk;
    }
    tresult VST3_API getParamValueByString(ParamID id, char16* text, ParamValue* value) override {
        if (!isOurParameter(id) || text == nullptr || value == nullptr) {
            return kInvalidArgument;
        }
        const ScopedIeeeArithmetic ieee;
        // At most the 128 units of a String128, into a buffer of its own:
        // nothing here may throw into the host.
        char ascii[128];
        size_t length = 0;
        for (; length < sizeof ascii && text[length] != u'\0'; ++length) {
            if (text[length] > 0x7F) {
                return kResultFalse;
            }
            ascii[length] = static_cast<char>(text[length]);
        }
        const auto parsed = product::parseDisplayText(std::string_view(ascii, length));
        if (!parsed) {
            return kResultFalse;
        }
        *value = *parsed;
        return kResultOk;
    }
    // The values run from 0 to 1: plain and normalized are the same.
    ParamValue VST3_API normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue VST3_API plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue VST3_API getParamNormalized(ParamID id) override {
        return isOurParameter(id) ? controllerValues[id].load(std::memory_order_relaxed) : 0.0;
    }
    // The controller's copy and the core's: a knob the host turned is what
    // a state saved right after it holds, and reaches the audio from the
    // next block on, where the point the host sends with it lands too.
    tresult VST3_API setParamNormalized(ParamID id, ParamValue value) override {
        if (!isOurParameter(id)) {
            return kInvalidArgument;
        }
        core.setValue(id, value);
        controllerValues[id].store(core.value(id), std::memory_order_relaxed);
        return kResultOk;
    }
    tresult VST3_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* VST3_API createView(FIDString) override { return nullptr; }

private:
    static bool canProcess(int32 sampleSize) {
        return sampleSize == kSample32 || sampleSize == kSample64;
    }

    static bool hasStereoBuffers(const ProcessData& data) {
        const AudioBusBuffers* input = shell::PluginCore::mainBus(data.inputs, data.numInputs);
        const AudioBusBuffers* output = shell::PluginCore::mainBus(data.outputs, data.numOutputs);
        return input != nullptr && output != nullptr && input->numChannels >= kChannels &&
               output->numChannels >= kChannels && input->channelBuffers32 != nullptr &&
               output->channelBuffers32 != nullptr;
    }

    // The state's bytes, at most a blob's; how many the stream held.
    static size_t readState(IBStream* stream, product::StateBlob& blob) {
        if (stream == nullptr) {
            return 0;
        }
        return static_cast<size_t>(readAll(stream, blob.data(), static_cast<int32>(blob.size())));
    }

    std::atomic<uint32> references{1};
    // What the host's controls show: set by setParamNormalized and
    // setComponentState.
    std::atomic<float> controllerValues[kParameterCount];
    shell::PluginCore core;
};

// [main] Every call of the factory; it holds nothing that changes.
class Factory final : public IPluginFactory3 {
public:
    // A static object: references change nothing.
    tresult VST3_API queryInterface(const TUID iid, void** obj) override {
        if (iid == nullptr || obj == nullptr) {
            return kInvalidArgument;
        }
        const bool known =
            sameIdentifier(iid, FUnknown::iid) || sameIdentifier(iid, IPluginFactory::iid) ||
            sameIdentifier(iid, IPluginFactory2::iid) || sameIdentifier(iid, IPluginFactory3::iid);
        *obj = known ? this : nullptr;
        return known ? kResultOk : kNoInterface;
    }
    uint32 VST3_API addRef() override { return 1; }
    uint32 VST3_API release() override { return 1; }

    tresult VST3_API getFactoryInfo(PFactoryInfo* info) override {
        if (info == nullptr) {
            return kInvalidArgument;
        }
        *info = {};
        copyText(info->vendor, product::kVendor);
        copyText(info->url, product::kVendorUrl);
        info->flags = kFactoryUnicode;
        return kResultOk;
    }
    int32 VST3_API countClasses() override { return 1; }
    tresult VST3_API getClassInfo(int32 index, PClassInfo* info) override {
        return describeClass(index, info);
    }
    tresult VST3_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (obj == nullptr) {
            return kInvalidArgument;
        }
        *obj = nullptr;
        if (cid == nullptr || iid == nullptr || !sameIdentifier(cid, kClassId)) {
            return kNoInterface;
        }
        Quenvale* instance = nullptr;
        try {
            instance = new (std::nothrow) Quenvale;
        } catch (...) {
            instance = nullptr;
        }
        if (instance == nullptr) {
            return kOutOfMemory;
        }
        const tresult result = static_cast<IComponent*>(instance)->queryInterface(iid, obj);
        static_cast<IComponent*>(instance)->release();
        return result;
    }
    tresult VST3_API getClassInfo2(int32 index, PClassInfo2* info) override {
        return describeClass(index, info);
    }
    tresult VST3_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        return describeClass(index, info);
    }
    tresult VST3_API setHostContext(FUnknown*) override { return kResultOk; }

private:
    // The one class in each of the three forms of its description, the
    // texts 8-bit or UTF-16 as the form has them.
    template <typename Info> static tresult describeClass(int32 index, Info* info) {
        if (index != 0 || info == nullptr) {
            return kInvalidArgument;
        }
        *info = {};
        std::memcpy(info->cid, kClassId.data(), sizeof(TUID));
        info->cardinality = kManyInstances;
        copyText(info->category, kAudioEffectClass);
        copyText(info->name, product::kName);
        if constexpr (!std::is_same_v<Info, PClassInfo>) {
            copyText(info->subCategories, product::kVst3SubCategories);
            copyText(info->vendor, product::kVendor);
            copyText(info->version, product::kVersion);
            copyText(info->sdkVersion, kInterfaceVersion);
        }
        return kResultOk;
    }
};

} // namespace

IPluginFactory3& factory() {
    static Factory instance;
    return instance;
}

} // namespace quenvale::vst3_shell
