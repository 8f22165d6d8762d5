// VST3 in the format-neutral host: the bundle's module, its factory and one
// object that is (or is joined by) the edit controller, driven in the order
// Ardour drives it: initialize, buses, setupProcessing, setActive,
// setProcessing, process. A parameter set from the host side goes to the
// controller at once and to the audio as a point at frame 0 of the next
// block, as a host's knob does; the changes given to process() are points at
// their frames.

#include "tools/host/dynamic_library.h"
#include "tools/host/guarded_memory.h"
#include "tools/host/plugin_format.h"
#include "vst3/interface/vst3_abi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace quenvale::host {

namespace {

using namespace vst3;

// Stops at the terminator or at capacity, whichever comes first, so a title that fills its whole
// field is not read past its end. Units from 0x80 up become '?' one by one, so a surrogate pair
// yields two of them.
std::string narrow(const char16* text, size_t capacity) {
    std::string result;
    for (size_t index = 0; index < capacity && text[index] != u'\0'; ++index) {
        result += text[index] < 0x80 ? static_cast<char>(text[index]) : '?';
    }
    return result;
}

// Host objects live as long as the call they are passed to, or as long as
// the instance that holds them: their references change nothing.
template <typename Interface> class HostObject : public Interface {
public:
    tresult VST3_API queryInterface(const TUID iid, void** obj) override {
        // Only the base interface and the one being implemented are known; any other request gets
        // null along with kNoInterface.
        const bool known =
            sameIdentifier(iid, FUnknown::iid) || sameIdentifier(iid, Interface::iid);
        *obj = known ? this : nullptr;
        return known ? kResultOk : kNoInterface;
    }
    uint32 VST3_API addRef() override { return 1; }
    uint32 VST3_API release() override { return 1; }
};

// What a plug-in gets as its host in initialize(). Vst3Library holds it and passes its address to
// components and controllers alike.
class HostContext final : public HostObject<IHostApplication> {
public:
    tresult VST3_API getName(String128 name) override {
        const char* ours = "quenvale host";
        size_t length = 0;
        for (; ours[length] != '\0'; ++length) {
            name[length] = static_cast<char16>(ours[length]);
        }
        name[length] = u'\0';
        return kResultOk;
    }
    tresult VST3_API createInstance(TUID, TUID, void** obj) override {
        *obj = nullptr;
        // The host makes no objects for plug-ins; the null written above keeps the caller's
        // pointer defined even if it ignores this answer.
        return kNotImplemented;
    }
};

// A growing byte buffer with one position shared by read, write and seek. saveState() lets the
// component write into it; loadState() starts from the saved bytes and lets the component and then
// the controller read them.
class MemoryStream final : public HostObject<IBStream> {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::span<const unsigned char> bytes)
        : data(bytes.begin(), bytes.end()) {}

    tresult VST3_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        // Clamped to what is left: with 10 bytes and position 8, a request for 4 copies 2. After a
        // seek past the end the remainder is negative and becomes 0, as does a negative numBytes.
        // A short read still answers kResultOk; the plug-in learns of it from numBytesRead.
        const auto count = static_cast<size_t>(std::clamp<int64>(
            static_cast<int64>(data.size()) - position, 0, std::max(numBytes, 0)));
        if (count > 0) { // an empty state has no bytes to copy from
            std::memcpy(buffer, data.data() + position, count);
        }
        position += static_cast<int64>(count);
        if (numBytesRead != nullptr) {
            *numBytesRead = static_cast<int32>(count);
        }
        return kResultOk;
    }
    tresult VST3_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        if (numBytes < 0) {
            return kInvalidArgument;
        }
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        // Grows only if the write reaches past the end: 10 bytes with 4 written at position 8
        // become 12, while a write in the middle keeps the bytes behind it. A gap left by a seek
        // past the end is filled with zeros.
        data.resize(std::max(data.size(), static_cast<size_t>(position + numBytes)));
        std::copy(bytes, bytes + numBytes, data.begin() + position);
        position += numBytes;
        if (numBytesWritten != nullptr) {
            *numBytesWritten = numBytes;
        }
        return kResultOk;
    }
    tresult VST3_API seek(int64 pos, int32 mode, int64* result) override {
        const int64 base = mode == kSeekSet       ? 0
                           : mode == kSeekCurrent ? position
                                                  : static_cast<int64>(data.size());
        // A target before the start is refused and the position stays as it was. One past the end
        // is accepted: read then finds nothing and write fills the gap.
        if (base + pos < 0) {
            return kInvalidArgument;
        }
        position = base + pos;
        if (result != nullptr) {
            *result = position;
        }
        return kResultOk;
    }
    tresult VST3_API tell(int64* pos) override {
        *pos = position;
        return kResultOk;
    }

    void rewind() { position = 0; }
    const std::vector<unsigned char>& bytes() const { return data; }

private:
    std::vector<unsigned char> data;
    int64 position = 0;
};

// One parameter's points of one block, in storage reserved up front: the
// audio thread fills it without touching the heap.
class PointQueue final : public HostObject<IParamValueQueue> {
public:
    // Points held per parameter and block. addPoint refuses further ones rather than grow, since
    // growing would allocate on the audio thread.
    static constexpr size_t kCapacity = 1024;

    explicit PointQueue(ParamID id) : id(id) { points.reserve(kCapacity); }

    ParamID VST3_API getParameterId() override { return id; }
    int32 VST3_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult VST3_API getPoint(int32 index, int32* sampleOffset, ParamValue* value) override {
        if (index < 0 || static_cast<size_t>(index) >= points.size()) {
            return kInvalidArgument;
        }
        *sampleOffset = points[static_cast<size_t>(index)].offset;
        *value = points[static_cast<size_t>(index)].value;
        return kResultOk;
    }
    tresult VST3_API addPoint(int32 sampleOffset, ParamValue value, int32* index) override {
        if (points.size() == kCapacity) {
            return kResultFalse;
        }
        // A second point at the same frame replaces the first.
        if (!points.empty() && points.back().offset == sampleOffset) {
            // Only the last point is compared, so points have to arrive in frame order: 0, 64, 64
            // gives two points, while 0, 64, 0 gives three.
            points.back().value = value;
        } else {
            points.push_back({sampleOffset, value});
        }
        if (index != nullptr) {
            *index = static_cast<int32>(points.size()) - 1;
        }
        return kResultOk;
    }

    // Clearing a vector keeps its capacity, so the storage reserved in the constructor serves
    // block after block.
    void clear() { points.clear(); }
    bool empty() const { return points.empty(); }

private:
    struct Point {
        int32 offset;
        ParamValue value;
    };
    ParamID id;
    std::vector<Point> points;
};

// The changes of one block: the queues of the parameters that have points.
class BlockChanges final : public HostObject<IParameterChanges> {
public:
    explicit BlockChanges(const std::vector<ParamID>& ids) {
        // Reserved for all ids so that the queues never move: changed holds pointers into this
        // vector. The queues stand in the order of the ids, which makes the index given to add()
        // the parameter's index.
        queues.reserve(ids.size());
        for (ParamID id : ids) {
            queues.emplace_back(id);
        }
        // A queue enters changed at most once per block, so this room is enough and the push_back
        // in add() does not allocate.
        changed.reserve(ids.size());
    }

    int32 VST3_API getParameterCount() override { return static_cast<int32>(changed.size()); }
    // The index counts the changed parameters, not all of them: if only parameter 7 has points,
    // index 0 gives its queue and index 1 gives null.
    IParamValueQueue* VST3_API getParameterData(int32 index) override {
        return index >= 0 && static_cast<size_t>(index) < changed.size()
                   ? changed[static_cast<size_t>(index)]
                   : nullptr;
    }
    // The plug-in only reads these changes; the host fills them through add().
    IParamValueQueue* VST3_API addParameterData(const ParamID*, int32*) override { return nullptr; }

    void add(size_t index, int32 frame, float value) {
        PointQueue& queue = queues[index];
        // An empty queue is one not yet listed for this block, so several points for one parameter
        // list it once.
        if (queue.empty()) {
            changed.push_back(&queue);
        }
        queue.addPoint(frame, value, nullptr);
    }
    void clear() {
        // Only listed queues hold points, so the cost follows the changes and not the parameter
        // count. Each must be emptied before the list is dropped: a queue left with points would
        // never be listed again, as add() lists only empty ones.
        for (PointQueue* queue : changed) {
            queue->clear();
        }
        changed.clear();
    }

private:
    std::vector<PointQueue> queues;
    std::vector<PointQueue*> changed;
};

// A parameter value set on the host side, waiting for the next block.
struct PendingValue {
    std::atomic<float> value{0.0f};
    std::atomic<bool> waiting{false};
};

// One plug-in instance seen through three interfaces, with a reference held on each. readLayout()
// has to succeed before parameters are used or audio is run, since it fills ids and allocates
// pending and changes; start() then comes before process(). Values from setParameter() reach
// process() only through the atomics in pending.
class Vst3Plugin final : public HostedPlugin {
public:
    Vst3Plugin(IComponent* component, IAudioProcessor* processor, IEditController* controller)
        : component(component), processor(processor), controller(controller) {}

    // Reads the parameters and the main buses and sets up the buses, as a
    // host does before processing; empty, or what the plug-in declared or
    // wrote that this host cannot take.
    std::string readLayout() {
        const int32 count = controller->getParameterCount();
        if (std::string excess =
                excessiveCount("the edit controller", count, "parameters", kMostParameters);
            !excess.empty()) {
            return excess;
        }
        for (int32 index = 0; index < count; ++index) {
            const FillBuffer info(
                sizeof(ParameterInfo), "getParameterInfo of parameter " + std::to_string(index),
                "its ParameterInfo of " + std::to_string(sizeof(ParameterInfo)) + " bytes");
            controller->getParameterInfo(index, info.as<ParameterInfo>());
            // Checked before the record is copied, so a plug-in that wrote past its ParameterInfo
            // is refused and its data is not used.
            if (std::string overrun = info.overrunFinding(); !overrun.empty()) {
                return overrun;
            }
            parameters.push_back(*info.as<ParameterInfo>());
            ids.push_back(parameters.back().id);
        }
        // One slot and one queue per parameter, allocated here so that process() only has to fill
        // them. A plain array serves because atomics cannot be moved, as a growing vector would
        // need.
        pending = std::make_unique<PendingValue[]>(parameters.size());
        changes = std::make_unique<BlockChanges>(ids);
        for (BusDirection direction : {kInput, kOutput}) {
            if (std::string problem = readMainBus(direction); !problem.empty()) {
                return problem;
            }
        }
        SpeakerArrangement in = kStereo;
        SpeakerArrangement out = kStereo;
        processor->setBusArrangements(&in, 1, &out, 1);
        return {};
    }

    ~Vst3Plugin() override {
        // Processing has to end before terminate(). This does nothing if the instance was never
        // started, as when readLayout() refused it.
        stop();
        // A single object was initialized through both interfaces.
        controller->terminate();
        // The three releases answer the three references gathered in Vst3Library::instantiate(),
        // also when a single object stands behind all the pointers.
        controller->release();
        processor->release();
        component->terminate();
        component->release();
    }

    const void* pluginObject() const override { return component; }
    int inputCount() const override { return inputs; }
    int outputCount() const override { return outputs; }
    bool canProcessDouble() const override {
        return processor->canProcessSampleSize(kSample64) == kResultTrue;
    }

    size_t parameterCount() const override { return parameters.size(); }
    std::string parameterName(size_t index) const override {
        return narrow(parameters[index].title, 128);
    }
    float parameter(size_t index) const override {
        return static_cast<float>(controller->getParamNormalized(ids[index]));
    }
    void setParameter(size_t index, float value) override {
        controller->setParamNormalized(ids[index], value);
        // The value is written before the flag, and the release pairs with the acquire in
        // collectChanges(), so an audio thread that sees waiting also sees this value. Two calls
        // before one block leave only the later value: 0.2 and then 0.7 give one point of 0.7.
        pending[index].value.store(value, std::memory_order_relaxed);
        pending[index].waiting.store(true, std::memory_order_release);
    }
    std::string parameterText(size_t index) const override {
        const FillBuffer text(sizeof(String128), "getParamStringByValue",
                              "its String128 of " + std::to_string(sizeof(String128)) + " bytes");
        auto* wide = static_cast<char16*>(text.data());
        const tresult answer = controller->getParamStringByValue(
            ids[index], controller->getParamNormalized(ids[index]), wide);
        // Asked before the answer is looked at, so an overrun is dealt with even when the call
        // reports failure.
        text.requireNoOverrun();
        return answer == kResultOk ? narrow(wide, 128) : std::string();
    }
    std::optional<float> parameterFromText(size_t index, std::string_view text) override {
        String128 wide{};
        // Stops at 127 units so that the last one keeps the zero from the initialization and
        // terminates the string; longer text is cut.
        for (size_t at = 0; at < text.size() && at < 127; ++at) {
            // Goes through unsigned char because a plain char from 0x80 up may be negative: 0xB0
            // has to become 0x00B0, not 0xFFB0.
            wide[at] = static_cast<unsigned char>(text[at]);
        }
        ParamValue value = 0.0;
        if (controller->getParamValueByString(ids[index], wide, &value) != kResultOk) {
            return std::nullopt;
        }
        return static_cast<float>(value);
    }

    std::vector<unsigned char> saveState() override {
        MemoryStream stream;
        // A failed getState gives the same empty vector as a state of no bytes.
        if (component->getState(&stream) != kResultOk) {
            return {};
        }
        return stream.bytes();
    }
    // As a host restores a session: the component's state, then the same
    // bytes to the controller. Values set before and not yet delivered are
    // superseded.
    bool loadState(std::span<const unsigned char> state) override {
        // Without this the next process() would send the old value as a point at frame 0 and
        // override what was just loaded. The values stay dropped even if setState fails.
        for (size_t index = 0; index < parameters.size(); ++index) {
            pending[index].waiting.store(false, std::memory_order_relaxed);
        }
        MemoryStream stream(state);
        if (component->setState(&stream) != kResultOk) {
            return false;
        }
        // The component left the position where its reading ended; the controller has to start at
        // the first byte again.
        stream.rewind();
        controller->setComponentState(&stream);
        return true;
    }

    void start(double sampleRate, int32_t maxFrames, Precision precision) override {
        // VST3 allows setupProcessing only while the component is inactive, so a running instance
        // is taken down first. That lets start() be called again to change the rate, block size or
        // precision.
        stop();
        // Kept as a member because run() takes processMode from it. The precision chosen here
        // decides which process() overload fits: float for kSample32, double for kSample64.
        setup = {kRealtime, precision == Precision::float64 ? kSample64 : kSample32, maxFrames,
                 sampleRate};
        processor->setupProcessing(&setup);
        component->setActive(1);
        processor->setProcessing(1);
        running = true;
    }
    void stop() override {
        // The flag lets start() and the destructor call stop() at any time without sending the
        // plug-in a second shutdown. The two calls undo those of start() in reverse order.
        if (running) {
            processor->setProcessing(0);
            component->setActive(0);
            running = false;
        }
    }

    void process(const float* const* in, float* const* out, int32_t frames,
                 std::span<const ParameterChange> blockChanges) override {
        // The VST3 buffer struct takes pointers to non-const samples, so the constness of the
        // input is dropped to fit it; run() itself writes no samples.
        run(const_cast<float**>(in), const_cast<float**>(out), frames, blockChanges);
    }
    void process(const double* const* in, double* const* out, int32_t frames,
                 std::span<const ParameterChange> blockChanges) override {
        run(const_cast<double**>(in), const_cast<double**>(out), frames, blockChanges);
    }

private:
    std::string readMainBus(BusDirection direction) {
        // Having no such bus is no error, as with an instrument without audio input; the channel
        // count simply stays 0.
        if (component->getBusCount(kAudio, direction) <= 0) {
            return {};
        }
        const char* name = direction == kInput ? "input" : "output";
        const FillBuffer bus(sizeof(BusInfo), std::string("getBusInfo of the main audio ") + name,
                             "its BusInfo of " + std::to_string(sizeof(BusInfo)) + " bytes");
        const tresult answer = component->getBusInfo(kAudio, direction, 0, bus.as<BusInfo>());
        // Comes before the answer is tested, so an overrun is reported even if the call failed.
        if (std::string overrun = bus.overrunFinding(); !overrun.empty()) {
            return overrun;
        }
        if (answer != kResultOk) {
            return {};
        }
        const int32 channels = bus.as<BusInfo>()->channelCount;
        if (std::string excess = excessiveCount(std::string("the main audio ") + name + " bus",
                                                channels, "channels", kMostChannels);
            !excess.empty()) {
            return excess;
        }
        (direction == kInput ? inputs : outputs) = channels;
        // VST3 leaves the activation of buses to the host. Only the main bus, index 0, is
        // activated; further buses of this direction are not touched.
        component->activateBus(kAudio, direction, 0, 1);
        return {};
    }

    void collectChanges(std::span<const ParameterChange> blockChanges) {
        changes->clear();
        for (size_t index = 0; index < parameters.size(); ++index) {
            // The exchange takes each value once. If setParameter() lands between the exchange and
            // the load, the flag is set again, so the newer value may go out in two blocks but is
            // not lost.
            if (pending[index].waiting.exchange(false, std::memory_order_acquire)) {
                changes->add(index, 0, pending[index].value.load(std::memory_order_relaxed));
            }
        }
        // Comes after the pending values so that points stay in frame order and a change at frame
        // 0 wins: a pending 0.25 and a change to 0.75 at frame 0 leave one point of 0.75. The
        // caller has to give each parameter's changes in rising frame order.
        for (const ParameterChange& change : blockChanges) {
            // A larger index would reach outside the queues, so such a change is ignored.
            if (change.index < parameters.size()) {
                changes->add(change.index, change.frame, change.value);
            }
        }
    }

    // Shared by both precisions: Sample selects, at compile time, the pointer field and the sample
    // size told to the plug-in. The channel arrays are passed on without copying, so they must
    // hold as many channels as inputs and outputs say, and frames must not exceed the maxFrames
    // given to start().
    template <typename Sample>
    void run(Sample** in, Sample** out, int32_t frames,
             std::span<const ParameterChange> blockChanges) {
        collectChanges(blockChanges);
        AudioBusBuffers inputBus{};
        AudioBusBuffers outputBus{};
        inputBus.numChannels = inputs;
        outputBus.numChannels = outputs;
        if constexpr (sizeof(Sample) == sizeof(float)) {
            inputBus.channelBuffers32 = in;
            outputBus.channelBuffers32 = out;
        } else {
            inputBus.channelBuffers64 = in;
            outputBus.channelBuffers64 = out;
        }
        // Value-initialized, so the fields not assigned below stay null: the plug-in gets no
        // events, no process context and no place for outgoing parameter changes.
        ProcessData data{};
        data.processMode = setup.processMode;
        data.symbolicSampleSize = sizeof(Sample) == sizeof(float) ? kSample32 : kSample64;
        data.numSamples = frames;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = changes.get();
        processor->process(&data);
    }

    IComponent* component;
    IAudioProcessor* processor;
    IEditController* controller;
    std::vector<ParameterInfo> parameters;
    // Runs parallel to parameters: the host counts by index while the controller knows ids, which
    // need not be consecutive.
    std::vector<ParamID> ids;
    std::unique_ptr<PendingValue[]> pending;
    std::unique_ptr<BlockChanges> changes;
    int inputs = 0;
    int outputs = 0;
    ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
    bool running = false;
};

// The module of a bundle (or a flat module file) and its factory.
class Vst3Library final : public PluginLibrary {
public:
    Vst3Library(std::unique_ptr<DynamicLibrary> module, IPluginFactory* factory, Identifier classId)
        : module(std::move(module)), factory(factory), classId(classId) {}

    ~Vst3Library() override {
        // The factory is code of the module, so its reference goes before the exit call that
        // answers enter(). The module member is destroyed after this body, which keeps the code
        // loaded throughout.
        factory->release();
#if !defined(_WIN32)
        if (auto exit = reinterpret_cast<ModuleExitFunction>(module->symbol("ModuleExit"))) {
            exit();
        }
#else
        if (auto exit = reinterpret_cast<ModuleExitFunction>(module->symbol("ExitDll"))) {
            exit();
        }
#endif
    }

    // Creates and initializes the component, then collects its processor and controller. Needs
    // error to be empty on entry, because the steps below take any text in it as a fault already
    // found.
    std::unique_ptr<HostedPlugin> instantiate(std::string& error) const override {
        void* object = nullptr;
        const tresult created =
            factory->createInstance(classId.data(), IComponent::iid.data(), &object);
        if (created != kResultOk || object == nullptr) {
            error = created == kResultOk
                        ? "the VST3 factory's createInstance(IComponent) returned kResultOk and "
                          "a NULL object"
                        : "the VST3 factory created no component";
            return nullptr;
        }
        auto* component = static_cast<IComponent*>(object);
        // The plug-in may keep this pointer to the library's own member, so the library has to
        // outlive its plug-ins.
        component->initialize(&context);
        IAudioProcessor* processor = queried<IAudioProcessor>(*component, "IAudioProcessor", error);
        IEditController* controller = nullptr;
        if (processor != nullptr) {
            controller = editController(*component, error);
        }
        if (controller == nullptr) {
            // A fault already named by queried() or separateController() is more exact than this
            // general message and is kept.
            if (error.empty()) {
                error = "the VST3 component is no audio processor or has no edit controller";
            }
            if (processor != nullptr) {
                processor->release();
            }
            component->terminate();
            component->release();
            return nullptr;
        }
        // From here the destructor gives back all three references, so a refusal by readLayout()
        // needs no cleanup of its own.
        auto plugin = std::make_unique<Vst3Plugin>(component, processor, controller);
        error = plugin->readLayout();
        if (!error.empty()) {
            return nullptr;
        }
        return plugin;
    }

private:
    // The interface of `object`, or null; a NULL object with kResultOk is the
    // plug-in's fault, named in `error`.
    template <typename Interface>
    static Interface* queried(FUnknown& object, const char* name, std::string& error) {
        void* found = nullptr;
        const tresult answer = object.queryInterface(Interface::iid.data(), &found);
        if (answer == kResultOk && found == nullptr) {
            error =
                std::string("queryInterface(") + name + ") returned kResultOk and a NULL object";
        }
        return answer == kResultOk ? static_cast<Interface*>(found) : nullptr;
    }

    // The component's own controller, initialized, or the separate one its
    // class id names; null with any fault in `error`.
    IEditController* editController(IComponent& component, std::string& error) const {
        if (auto* single = queried<IEditController>(component, "IEditController", error)) {
            single->initialize(&context);
            return single;
        }
        // Only a component that lacks the interface is asked for a separate controller. One that
        // answered kResultOk with a null object has already earned its error text.
        return error.empty() ? separateController(component, error) : nullptr;
    }

    IEditController* separateController(IComponent& component, std::string& error) const {
        TUID controllerId{};
        void* object = nullptr;
        // Returns null with no text in error, so instantiate() supplies its general message.
        if (component.getControllerClassId(controllerId) != kResultOk) {
            return nullptr;
        }
        const tresult created =
            factory->createInstance(controllerId, IEditController::iid.data(), &object);
        if (created == kResultOk && object == nullptr) {
            error = "the VST3 factory's createInstance(IEditController) returned kResultOk and a "
                    "NULL object";
        }
        if (created != kResultOk || object == nullptr) {
            return nullptr;
        }
        auto* controller = static_cast<IEditController*>(object);
        controller->initialize(&context);
        return controller;
    }

    std::unique_ptr<DynamicLibrary> module;
    IPluginFactory* factory;
    Identifier classId;
    // Mutable because instantiate() is const while plug-ins receive a non-const pointer to it.
    mutable HostContext context;
};

class Vst3Format final : public PluginFormat {
public:
    const char* name() const override { return "VST3"; }

    // A bundle folder or a module file named .vst3, or the module inside a
    // bundle.
    int affinity(const std::filesystem::path& path) const override {
        if (path.extension() == ".vst3") {
            return 2;
        }
        // For Foo.vst3/Contents/x86_64-linux/Foo.so, two steps up is Contents and three steps up
        // is Foo.vst3.
        return path.parent_path().parent_path().filename() == "Contents" &&
                       path.parent_path().parent_path().parent_path().extension() == ".vst3"
                   ? 2
                   : 0;
    }

    std::unique_ptr<PluginLibrary> load(const std::filesystem::path& path,
                                        std::string& error) const override {
        const std::filesystem::path modulePath = moduleOf(path);
        auto module = DynamicLibrary::open(modulePath.string(), error);
        if (!module) {
            return nullptr;
        }
        // The module's entry has to run before its factory is asked for, as VST3 modules set
        // themselves up there.
        if (!enter(*module)) {
            error = modulePath.string() + " is not a VST3 module: it lacks " + kEntryNames +
                    " or declined to load";
            return nullptr;
        }
        auto getFactory =
            reinterpret_cast<GetPluginFactoryFunction>(module->symbol("GetPluginFactory"));
        IPluginFactory* factory = getFactory != nullptr ? getFactory() : nullptr;
        if (factory == nullptr) {
            error =
                modulePath.string() + " is not a VST3 module: no GetPluginFactory or no factory";
            return nullptr;
        }
        Identifier classId{};
        const std::string problem = findEffectClass(*factory, classId);
        if (problem.empty()) {
            return std::make_unique<Vst3Library>(std::move(module), factory, classId);
        }
        // Released while the module is still open; module closes when it goes out of scope at the
        // return.
        factory->release();
        error = modulePath.string() + ": " + problem;
        return nullptr;
    }

private:
    // More classes than any module holds: a count beyond it is a lie, and
    // asking for each would take hours.
    static constexpr size_t kMostClasses = 1024;

    // The first audio effect class of the factory, or what keeps it from
    // being found.
    static std::string findEffectClass(IPluginFactory& factory, Identifier& classId) {
        const int32 count = factory.countClasses();
        if (std::string excess = excessiveCount("its factory", count, "classes", kMostClasses);
            !excess.empty()) {
            return excess;
        }
        for (int32 index = 0; index < count; ++index) {
            const FillBuffer buffer(
                sizeof(PClassInfo), "getClassInfo of class " + std::to_string(index),
                "its PClassInfo of " + std::to_string(sizeof(PClassInfo)) + " bytes");
            const PClassInfo& info = *buffer.as<PClassInfo>();
            const bool described =
                factory.getClassInfo(index, buffer.as<PClassInfo>()) == kResultOk;
            if (std::string overrun = buffer.overrunFinding(); !overrun.empty()) {
                return overrun;
            }
            // The comparison is bounded by the field's size, so a category without a terminator is
            // not read past its end. A class that getClassInfo fails to describe is passed over
            // and the search goes on.
            if (described &&
                std::strncmp(info.category, kAudioEffectClass, sizeof info.category) == 0) {
                // Copied out because the buffer ends with this iteration.
                std::memcpy(classId.data(), info.cid, classId.size());
                return {};
            }
        }
        return "it has no audio effect class";
    }

#if defined(_WIN32)
    static constexpr const char* kEntryNames = "InitDll";
    static bool enter(const DynamicLibrary& module) {
        auto init = reinterpret_cast<bool(VST3_API*)()>(module.symbol("InitDll"));
        // InitDll is optional: a module without it counts as entered, while one whose InitDll
        // returns false declines the load.
        return init == nullptr || init();
    }
    static constexpr const char* kContentsFolder = "x86_64-win";
#else
    static constexpr const char* kEntryNames = "ModuleEntry and ModuleExit";
    static bool enter(const DynamicLibrary& module) {
        auto entry = reinterpret_cast<ModuleEntryFunction>(module.symbol("ModuleEntry"));
        // ModuleExit is looked up before the entry is called, so a module that lacks it is never
        // entered.
        return entry != nullptr && module.symbol("ModuleExit") != nullptr &&
               entry(module.nativeHandle());
    }
#if defined(__aarch64__)
    static constexpr const char* kContentsFolder = "aarch64-linux";
#else
    static constexpr const char* kContentsFolder = "x86_64-linux";
#endif
#endif

    // A bundle folder holds its module as Contents/<platform>/<name><suffix>.
    static std::filesystem::path moduleOf(const std::filesystem::path& path) {
        if (!std::filesystem::is_directory(path)) {
            return path;
        }
#if defined(_WIN32)
        const char* suffix = ".vst3";
#else
        const char* suffix = ".so";
#endif
        // On x86-64 Linux, Foo.vst3 gives Foo.vst3/Contents/x86_64-linux/Foo.so. The module has to
        // carry the bundle's own name; the folder is not searched for others.
        return path / "Contents" / kContentsFolder / (path.stem().string() + suffix);
    }
};

// Defined ahead of registration, which is constructed from it: namespace-scope objects of one file
// are initialized in the order of their definitions.
const Vst3Format format;
const FormatRegistration registration(format);

} // namespace

} // namespace quenvale::host
