/*
 * Declares the types through which a host and a plug-in call each other across a library boundary.
 * A host starts from an IPluginFactory, has it create an object by class identifier, and reaches
 * that object's other interfaces through queryInterface with their iid values. Audio then passes
 * through IAudioProcessor::process, whose ProcessData points to the bus buffers and to the
 * parameter changes, while IBStream carries saved state. Reordering a method or resizing a field
 * breaks binaries already built against the interface; the assertions at the end catch layout
 * changes but not a changed method order.
 */
#pragma once

// The VST3 binary interface as far as a stereo effect without an editor uses
// it, written for this project from the published facts of the interface:
// identifiers, the order of every interface's methods (each interface is a
// class of pure virtual methods in table order, with no data and no virtual
// destructor, so its table is the interface's table), and the structures the
// plug-in reads and fills, with their sizes and offsets checked at compile
// time below.
//
// Threads: process() runs on the host's audio thread, every other method on
// its main thread, possibly while process() runs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Every method of the interface uses the platform's C calling convention;
// only 32-bit Windows has a different one.
#if defined(_WIN32) && !defined(_WIN64)
#define VST3_API __stdcall
#else
#define VST3_API
#endif

namespace vst3 {

using int8 = char;
using uint8 = uint8_t;
using int16 = int16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TBool = uint8;
using char8 = char;
using char16 = char16_t; // UTF-16 code unit, not wchar_t
using String128 = char16[128];
using tresult = int32;
using ParamID = uint32;
using ParamValue = double;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using SpeakerArrangement = uint64;
using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using FIDString = const char*;

// A class or interface identifier: 16 bytes.
using TUID = char[16];
using Identifier = std::array<char, 16>;

// The bytes of the identifier written as four 32-bit words: each word
// big-endian, except on Windows, which lays out the first three fields the
// way a COM GUID does (the first word little-endian, then each half of the
// second word little-endian). The textual form hosts save is the same.
constexpr Identifier identifier(uint32 w1, uint32 w2, uint32 w3, uint32 w4) {
    // Zero-initialized because a constexpr function before C++20 may not hold an uninitialized
    // variable.
    Identifier id{};
    const uint32 words[4] = {w1, w2, w3, w4};
    for (size_t word = 0; word < 4; ++word) {
        for (size_t byte = 0; byte < 4; ++byte) {
            // Byte 0 takes the top eight bits (shift 24) and byte 3 the lowest (shift 0), so
            // 0x22888DDB is stored as 22 88 8D DB.
            id[word * 4 + byte] = static_cast<char>(words[word] >> (24 - 8 * byte));
        }
    }
#if defined(_WIN32)
    // Written out by hand since std::swap is constexpr only from C++20 on.
    const auto swap = [&id](size_t a, size_t b) {
        const char kept = id[a];
        id[a] = id[b];
        id[b] = kept;
    };
    // On Windows the first two words 0x22888DDB and 0x156E45AE end up as DB 8D 88 22 and 6E 15 AE
    // 45. Bytes 8 to 15 stay as the loop left them.
    swap(0, 3);
    swap(1, 2);
    swap(4, 5);
    swap(6, 7);
#endif
    return id;
}

// Compares 16 raw bytes, not text: identifiers may contain zero bytes, at which a string
// comparison would stop. The pointer is not tested for null here, so callers do that first.
inline bool sameIdentifier(const char* bytes, const Identifier& id) {
    return std::memcmp(bytes, id.data(), id.size()) == 0;
}

// Result codes.
#if defined(_WIN32)
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002L);
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
// Not zero, though it is no error code: compare a result with kResultOk or kResultTrue, since used
// as a truth value "false" would count as true.
inline constexpr tresult kResultFalse = 1;
// These are COM's HRESULT values. They exceed the positive range of int32, so the cast makes them
// negative: 0x80070057 becomes -2147024809.
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057L);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001L);
inline constexpr tresult kInternalError = static_cast<tresult>(0x80004005L);
inline constexpr tresult kNotInitialized = static_cast<tresult>(0x8000FFFFL);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000EL);
#else
// Away from Windows only this code is negative, so a test for results below zero would miss the
// other failures; compare with the named constants.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultTrue = kResultOk;
inline constexpr tresult kResultFalse = 1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kInternalError = 4;
inline constexpr tresult kNotInitialized = 5;
inline constexpr tresult kOutOfMemory = 6;
#endif

// Constants.
inline constexpr MediaType kAudio = 0;
inline constexpr MediaType kEvent = 1;
inline constexpr BusDirection kInput = 0;
inline constexpr BusDirection kOutput = 1;
inline constexpr BusType kMain = 0;
inline constexpr BusType kAux = 1;
// A bit for BusInfo::flags: the host should take the bus as active from the start.
inline constexpr uint32 kDefaultActive = 1u << 0;
inline constexpr int32 kSample32 = 0;
inline constexpr int32 kSample64 = 1;
inline constexpr int32 kRealtime = 0;
inline constexpr int32 kPrefetch = 1;
inline constexpr int32 kOffline = 2;
// One bit per speaker: 0x3 has bits 0 and 1 set, left and right, hence two channels.
inline constexpr SpeakerArrangement kStereo = 0x3;
inline constexpr uint32 kNoTail = 0;
// The largest uint32 is reserved as an answer of getTailSamples, so a finite tail has to be
// reported as a smaller number.
inline constexpr uint32 kInfiniteTail = 0xFFFFFFFFu;
// A bit for ParameterInfo::flags, whereas kFactoryUnicode below belongs in PFactoryInfo::flags;
// the two sets of bits are unrelated.
inline constexpr int32 kCanAutomate = 1 << 0;
inline constexpr int32 kFactoryUnicode = 1 << 4;
// The value for cardinality that puts no limit on how many instances a host may create.
inline constexpr int32 kManyInstances = 0x7FFFFFFF;
inline constexpr UnitID kRootUnitId = 0;
// Reserved to mean "no parameter", so no real parameter may use this ID.
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;
// The modes of IBStream::seek: pos counts from the start, from the current position or from the
// end.
inline constexpr int32 kSeekSet = 0;
inline constexpr int32 kSeekCurrent = 1;
inline constexpr int32 kSeekEnd = 2;
// Hosts recognise an audio effect by this exact text in a class's category field; its 18
// characters and terminator fit the 32 available.
inline constexpr const char* kAudioEffectClass = "Audio Module Class";

// Structures: the platform's natural layout on 64-bit targets.

struct PFactoryInfo {
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    // Follows 64 + 256 + 128 = 448 bytes of text, already a multiple of 4, so no padding arises
    // and the size is 452.
    int32 flags;
};

struct PClassInfo {
    // Sixteen raw bytes without a terminator: copy them by size, not as a string.
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

// Begins with the same fields at the same offsets as PClassInfo, 116 bytes, and adds 324 more for
// a total of 440.
struct PClassInfo2 {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// Only some texts widen to UTF-16; category and subCategories stay 8-bit. The name now takes 128
// bytes instead of 64, which moves classFlags from offset 116 to 180.
struct PClassInfoW {
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

struct BusInfo {
    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    // 128 UTF-16 units are 256 bytes, so busType lands at 12 + 256 = 268.
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    // The three int32 fields end at offset 12; the double needs a multiple of 8, so four bytes of
    // padding put it at 16.
    SampleRate sampleRate;
};

struct AudioBusBuffers {
    int32 numChannels;
    // One bit per channel, set when that channel holds only silence. A plug-in that writes sound
    // has to clear the bits of its output, or the host may skip it.
    uint64 silenceFlags;
    // Both members are the same pointer, and nothing in this structure says which one applies:
    // ProcessData::symbolicSampleSize does. Reading the wrong one would take floats for doubles or
    // the reverse.
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

struct ProcessContext {
    // Bits that say which of the optional fields below the host has filled in; check the matching
    // bit before using one.
    uint32 state;
    double sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;
    TSamples continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    // The two single bytes at 88 and 89 and the int16 at 90 fill one four-byte slot, so
    // smpteOffsetSubframes follows at 92 without padding.
    uint8 chordKeyNote;
    uint8 chordRootNote;
    int16 chordMask;
    int32 smpteOffsetSubframes;
    uint32 framesPerSecond;
    uint32 frameRateFlags;
    // Ends at offset 108; the doubles' alignment rounds the size up to 112.
    int32 samplesToNextClock;
};

// Declared ahead because ProcessData only points to them. IParameterChanges is defined further
// down; IEventList stays incomplete here, so its pointers can be carried but not called through.
class IParameterChanges;
class IEventList;

struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    // May be 0: a host then delivers parameter changes without any audio.
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    // Five int32 fields end at 20, so the pointers start at 24 after padding; seven of them, 56
    // bytes, bring the size to 80.
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    // Null when the host has no changes to pass, so test it before use.
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

struct ParameterInfo {
    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // 0 marks a continuous parameter; a positive count n gives n + 1 distinct values, so 1 is an
    // on/off switch.
    int32 stepCount;
    // The ID and three texts take 4 + 3 * 256 = 772 bytes and stepCount ends at 776, a multiple of
    // 8, so no padding precedes this double.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// Interfaces, each method in its table slot's order.

class FUnknown {
public:
    // The same identifier as COM's IUnknown. Its first two words are zero, so the Windows byte
    // swaps leave it unchanged. Derived interfaces hide this member with an iid of their own.
    static constexpr Identifier iid = identifier(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
    // The pointer stored in obj must be the one for the interface asked for, since an object with
    // several interfaces has several table pointers. On success the caller owns one reference and
    // has to release it.
    virtual tresult VST3_API queryInterface(const TUID iid, void** obj) = 0;
    virtual uint32 VST3_API addRef() = 0;
    // Returns the references left. The object may destroy itself at 0, so the caller must not use
    // the pointer after giving up its last reference.
    virtual uint32 VST3_API release() = 0;
};

// FUnknown is an ordinary, not a virtual, base: an object that implements several interfaces
// contains it several times, and a cast to FUnknown must go by way of one of them.
class IPluginBase : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
    virtual tresult VST3_API initialize(FUnknown* context) = 0;
    virtual tresult VST3_API terminate() = 0;
};

class IPluginFactory : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
    virtual tresult VST3_API getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 VST3_API countClasses() = 0;
    virtual tresult VST3_API getClassInfo(int32 index, PClassInfo* info) = 0;
    // Despite the string type, cid and iid each point to the 16 raw bytes of an identifier.
    virtual tresult VST3_API createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};

// Extends the table instead of changing it: getClassInfo2 takes slot 7, after three methods of
// FUnknown and four of IPluginFactory, so a host that knows only the older interface still finds
// its methods.
class IPluginFactory2 : public IPluginFactory {
public:
    static constexpr Identifier iid = identifier(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
    virtual tresult VST3_API getClassInfo2(int32 index, PClassInfo2* info) = 0;
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    static constexpr Identifier iid = identifier(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
    virtual tresult VST3_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult VST3_API setHostContext(FUnknown* context) = 0;
};

class IBStream : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
    // A stream may deliver fewer bytes than asked for; numBytesRead tells how many, and a reader
    // that needs them all has to repeat the call.
    virtual tresult VST3_API read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult VST3_API write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    virtual tresult VST3_API seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult VST3_API tell(int64* pos) = 0;
};

class IComponent : public IPluginBase {
public:
    static constexpr Identifier iid = identifier(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
    virtual tresult VST3_API getControllerClassId(TUID classId) = 0;
    virtual tresult VST3_API setIoMode(IoMode mode) = 0;
    virtual int32 VST3_API getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult VST3_API getBusInfo(MediaType type, BusDirection dir, int32 index,
                                        BusInfo* bus) = 0;
    virtual tresult VST3_API getRoutingInfo(RoutingInfo* inInfo, RoutingInfo* outInfo) = 0;
    virtual tresult VST3_API activateBus(MediaType type, BusDirection dir, int32 index,
                                         TBool state) = 0;
    virtual tresult VST3_API setActive(TBool state) = 0;
    virtual tresult VST3_API setState(IBStream* state) = 0;
    virtual tresult VST3_API getState(IBStream* state) = 0;
};

// Not derived from IComponent although one object usually implements both; the host gets from one
// to the other through queryInterface.
class IAudioProcessor : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
    // The two counts are numbers of buses, not channels: each array holds one arrangement per bus,
    // so a stereo bus is a single entry.
    virtual tresult VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult VST3_API getBusArrangement(BusDirection dir, int32 index,
                                               SpeakerArrangement* arrangement) = 0;
    // Answers with kResultTrue or kResultFalse for kSample32 or kSample64.
    virtual tresult VST3_API canProcessSampleSize(int32 symbolicSampleSize) = 0;
    virtual uint32 VST3_API getLatencySamples() = 0;
    virtual tresult VST3_API setupProcessing(ProcessSetup* setup) = 0;
    virtual tresult VST3_API setProcessing(TBool state) = 0;
    virtual tresult VST3_API process(ProcessData* data) = 0;
    virtual uint32 VST3_API getTailSamples() = 0;
};

// Implemented by the host and called by the controller. A change made in the plug-in's own
// interface is reported as beginEdit, then any number of performEdit calls, then endEdit.
class IComponentHandler : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
    virtual tresult VST3_API beginEdit(ParamID id) = 0;
    virtual tresult VST3_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult VST3_API endEdit(ParamID id) = 0;
    virtual tresult VST3_API restartComponent(int32 flags) = 0;
};

// Only declared, as there is no editor here: createView can pass such a pointer on, and a null one
// means no view.
class IPlugView;

class IEditController : public IPluginBase {
public:
    static constexpr Identifier iid = identifier(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
    // Receives the state the component wrote, so that the controller shows the same values;
    // setState and getState below are for the controller's own data.
    virtual tresult VST3_API setComponentState(IBStream* state) = 0;
    virtual tresult VST3_API setState(IBStream* state) = 0;
    virtual tresult VST3_API getState(IBStream* state) = 0;
    virtual int32 VST3_API getParameterCount() = 0;
    virtual tresult VST3_API getParameterInfo(int32 paramIndex, ParameterInfo* info) = 0;
    // An array parameter is really a pointer, so the callee gets no size: it must write at most
    // 128 units, terminator included.
    virtual tresult VST3_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                   String128 string) = 0;
    virtual tresult VST3_API getParamValueByString(ParamID id, char16* string,
                                                   ParamValue* valueNormalized) = 0;
    virtual ParamValue VST3_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue VST3_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue VST3_API getParamNormalized(ParamID id) = 0;
    virtual tresult VST3_API setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult VST3_API setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* VST3_API createView(FIDString name) = 0;
};

class IParamValueQueue : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0x01263A18, 0xED074F6F, 0x98C9D356, 0x4686F9BA);
    virtual ParamID VST3_API getParameterId() = 0;
    virtual int32 VST3_API getPointCount() = 0;
    // Index runs from 0 to getPointCount() - 1, and sampleOffset counts frames from the start of
    // the current block.
    virtual tresult VST3_API getPoint(int32 index, int32* sampleOffset, ParamValue* value) = 0;
    virtual tresult VST3_API addPoint(int32 sampleOffset, ParamValue value, int32* index) = 0;
};

class IParameterChanges : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0xA4779663, 0x0BB64A56, 0xB44384A8, 0x466FEB9D);
    // Counts the queues in this block, one per changed parameter, not the parameters the plug-in
    // has. The index of getParameterData is therefore no parameter ID; ask the queue for that.
    virtual int32 VST3_API getParameterCount() = 0;
    virtual IParamValueQueue* VST3_API getParameterData(int32 index) = 0;
    virtual IParamValueQueue* VST3_API addParameterData(const ParamID* id, int32* index) = 0;
};

// The host's side: an object that supports this is typically what initialize receives as its
// context.
class IHostApplication : public FUnknown {
public:
    static constexpr Identifier iid = identifier(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
    virtual tresult VST3_API getName(String128 name) = 0;
    virtual tresult VST3_API createInstance(TUID cid, TUID iid, void** obj) = 0;
};

// The exported entry points' types.
using GetPluginFactoryFunction = IPluginFactory*(VST3_API*)();
using ModuleEntryFunction = bool(VST3_API*)(void* libraryHandle);
using ModuleExitFunction = bool(VST3_API*)();

// The layout checks, for every 64-bit target built (the interface's
// structures are the natural C layout there).
#define VST3_CHECK_FIELD(type, field, offset)                                                      \
    static_assert(offsetof(type, field) == (offset), #type "::" #field " at offset " #offset)
// The offsets below assume pointers of 8 bytes, so any other target stops here with a readable
// message.
static_assert(sizeof(void*) == 8, "this interface layer is written for 64-bit targets");
static_assert(sizeof(char16) == 2);
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
VST3_CHECK_FIELD(PFactoryInfo, url, 64);
VST3_CHECK_FIELD(PFactoryInfo, email, 320);
VST3_CHECK_FIELD(PFactoryInfo, flags, 448);
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
VST3_CHECK_FIELD(PClassInfo, cardinality, 16);
VST3_CHECK_FIELD(PClassInfo, category, 20);
VST3_CHECK_FIELD(PClassInfo, name, 52);
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
VST3_CHECK_FIELD(PClassInfo2, name, 52);
VST3_CHECK_FIELD(PClassInfo2, classFlags, 116);
VST3_CHECK_FIELD(PClassInfo2, subCategories, 120);
VST3_CHECK_FIELD(PClassInfo2, vendor, 248);
VST3_CHECK_FIELD(PClassInfo2, version, 312);
VST3_CHECK_FIELD(PClassInfo2, sdkVersion, 376);
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
VST3_CHECK_FIELD(PClassInfoW, name, 52);
VST3_CHECK_FIELD(PClassInfoW, classFlags, 180);
VST3_CHECK_FIELD(PClassInfoW, subCategories, 184);
VST3_CHECK_FIELD(PClassInfoW, vendor, 312);
VST3_CHECK_FIELD(PClassInfoW, version, 440);
VST3_CHECK_FIELD(PClassInfoW, sdkVersion, 568);
static_assert(sizeof(BusInfo) == 276 && alignof(BusInfo) == 4);
VST3_CHECK_FIELD(BusInfo, direction, 4);
VST3_CHECK_FIELD(BusInfo, channelCount, 8);
VST3_CHECK_FIELD(BusInfo, name, 12);
VST3_CHECK_FIELD(BusInfo, busType, 268);
VST3_CHECK_FIELD(BusInfo, flags, 272);
static_assert(sizeof(RoutingInfo) == 12);
static_assert(sizeof(ProcessSetup) == 24 && alignof(ProcessSetup) == 8);
VST3_CHECK_FIELD(ProcessSetup, symbolicSampleSize, 4);
VST3_CHECK_FIELD(ProcessSetup, maxSamplesPerBlock, 8);
VST3_CHECK_FIELD(ProcessSetup, sampleRate, 16);
static_assert(sizeof(AudioBusBuffers) == 24 && alignof(AudioBusBuffers) == 8);
VST3_CHECK_FIELD(AudioBusBuffers, silenceFlags, 8);
VST3_CHECK_FIELD(AudioBusBuffers, channelBuffers32, 16);
// The same offset as channelBuffers32, which confirms that the two share one pointer.
VST3_CHECK_FIELD(AudioBusBuffers, channelBuffers64, 16);
static_assert(sizeof(ProcessData) == 80 && alignof(ProcessData) == 8);
VST3_CHECK_FIELD(ProcessData, symbolicSampleSize, 4);
VST3_CHECK_FIELD(ProcessData, numSamples, 8);
VST3_CHECK_FIELD(ProcessData, numInputs, 12);
VST3_CHECK_FIELD(ProcessData, numOutputs, 16);
VST3_CHECK_FIELD(ProcessData, inputs, 24);
VST3_CHECK_FIELD(ProcessData, outputs, 32);
VST3_CHECK_FIELD(ProcessData, inputParameterChanges, 40);
VST3_CHECK_FIELD(ProcessData, outputParameterChanges, 48);
VST3_CHECK_FIELD(ProcessData, inputEvents, 56);
VST3_CHECK_FIELD(ProcessData, outputEvents, 64);
VST3_CHECK_FIELD(ProcessData, processContext, 72);
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
VST3_CHECK_FIELD(ProcessContext, sampleRate, 8);
VST3_CHECK_FIELD(ProcessContext, projectTimeSamples, 16);
VST3_CHECK_FIELD(ProcessContext, systemTime, 24);
VST3_CHECK_FIELD(ProcessContext, continousTimeSamples, 32);
VST3_CHECK_FIELD(ProcessContext, projectTimeMusic, 40);
VST3_CHECK_FIELD(ProcessContext, tempo, 72);
VST3_CHECK_FIELD(ProcessContext, timeSigNumerator, 80);
VST3_CHECK_FIELD(ProcessContext, timeSigDenominator, 84);
VST3_CHECK_FIELD(ProcessContext, chordKeyNote, 88);
VST3_CHECK_FIELD(ProcessContext, chordMask, 90);
VST3_CHECK_FIELD(ProcessContext, smpteOffsetSubframes, 92);
VST3_CHECK_FIELD(ProcessContext, framesPerSecond, 96);
VST3_CHECK_FIELD(ProcessContext, samplesToNextClock, 104);
static_assert(sizeof(ParameterInfo) == 792 && alignof(ParameterInfo) == 8);
VST3_CHECK_FIELD(ParameterInfo, title, 4);
VST3_CHECK_FIELD(ParameterInfo, shortTitle, 260);
VST3_CHECK_FIELD(ParameterInfo, units, 516);
VST3_CHECK_FIELD(ParameterInfo, stepCount, 772);
VST3_CHECK_FIELD(ParameterInfo, defaultNormalizedValue, 776);
VST3_CHECK_FIELD(ParameterInfo, unitId, 784);
VST3_CHECK_FIELD(ParameterInfo, flags, 788);
#undef VST3_CHECK_FIELD

// Each interface is exactly one table pointer.
static_assert(sizeof(FUnknown) == sizeof(void*) && sizeof(IPluginFactory3) == sizeof(void*) &&
              sizeof(IComponent) == sizeof(void*) && sizeof(IEditController) == sizeof(void*));

} // namespace vst3
