/*
 * Connects the host's calls to the reverb engine. Host requests store the parameters in separate
 * atomics; each audio block loads them once and hands them to the engine with the sample rate,
 * without taking the state lock. A chunk save reads the values through the same function as the
 * audio block, and a chunk load stores them through the same function as a single parameter
 * change, so both kinds of store limit values alike. The state lock keeps program name and chunk
 * calls apart.
 */
#include "plugin/quenvale.h"

#include "engine/block_values.h"
#include "engine/dither_seeds.h"
#include "engine/floating_point_environment.h"
#include "product/identity.h"
#include "vst2/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace quenvale {

namespace {

using vst2::VstInt32;

// posix_memalign accepts only a power of two that is a multiple of the pointer size. Alignments
// are powers of two, and taking max_align_t as the minimum meets the second condition.
constexpr size_t kInstanceAlignment = std::max(alignof(Quenvale), alignof(std::max_align_t));

void* allocateAligned(size_t size) noexcept {
#if defined(_WIN32)
    return _aligned_malloc(size, kInstanceAlignment);
#else
    void* block = nullptr;
    return posix_memalign(&block, kInstanceAlignment, size) == 0 ? block : nullptr;
#endif
}

// Must stay paired with allocateAligned: a block from _aligned_malloc may not go to free, while
// one from posix_memalign must.
void freeAligned(void* block) noexcept {
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

} // namespace

Quenvale::Quenvale(vst2::audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, kParameterCount), engine(drawDitherSeeds()) {
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(vst2::fourCharacterCode('q', 'u', 'e', 'n'));
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);
}

void* Quenvale::operator new(size_t size, const std::nothrow_t&) noexcept {
    void* block = allocateAligned(size);
    // A null result makes the new expression skip the constructor and yield null, so only a real
    // block is filled.
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void Quenvale::operator delete(void* block) noexcept {
    freeAligned(block);
}

// The new expression calls this form when the constructor throws, so the block is released before
// the exception reaches createEffectInstance.
void Quenvale::operator delete(void* block, const std::nothrow_t&) noexcept {
    freeAligned(block);
}

template <typename Sample>
void Quenvale::processBlock(Sample** inputs, Sample** outputs, VstInt32 sampleFrames) {
    if (sampleFrames <= 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
        inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) {
        return;
    }
    engine.process(inputs, outputs, sampleFrames, product::reverbParameters(currentValues()),
                   getSampleRate());
}

void Quenvale::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    processBlock(inputs, outputs, sampleFrames);
}

void Quenvale::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    processBlock(inputs, outputs, sampleFrames);
}

// Doubles as the range check for the other methods: null means no such parameter. The order of the
// cases must match the order in currentValues, because a chunk is saved by position there and
// loaded by index here.
std::atomic<float>* Quenvale::parameterAt(VstInt32 index) {
    switch (index) {
    case 0:
        return &regen;
    case 1:
        return &derez;
    case 2:
        return &filter;
    case 3:
        return &earlyRF;
    case 4:
        return &position;
    case 5:
        return &dryWet;
    default:
        return nullptr;
    }
}

// Each load is atomic by itself, but the six are not read as one unit: a block that starts during
// a chunk load can see some values old and some new. Relaxed order is enough because no other data
// is published through them.
product::ParameterValues Quenvale::currentValues() const {
    constexpr auto relaxed = std::memory_order_relaxed;
    return {regen.load(relaxed),   derez.load(relaxed),    filter.load(relaxed),
            earlyRF.load(relaxed), position.load(relaxed), dryWet.load(relaxed)};
}

// A value from outside 0..1 (or a NaN) is stored limited, so what the host
// reads back and saves is what the engine runs with. The comparisons run in
// the IEEE default environment: a NaN raises no trap the host may have
// enabled, and denormals-are-zero cannot turn a subnormal value into 0.
void Quenvale::setParameter(VstInt32 index, float value) {
    if (std::atomic<float>* parameter = parameterAt(index)) {
        const ScopedIeeeArithmetic ieee;
        parameter->store(limitToUnitRange(value), std::memory_order_relaxed);
    }
}

float Quenvale::getParameter(VstInt32 index) {
    const std::atomic<float>* parameter = parameterAt(index);
    return parameter != nullptr ? parameter->load(std::memory_order_relaxed) : 0.0f;
}

void Quenvale::setProgramName(const char* name) {
    const std::scoped_lock lock(stateLock);
    vst2::copyText(programName, name, vst2::kVstMaxProgNameLen);
}

void Quenvale::getProgramName(char* name) {
    const std::scoped_lock lock(stateLock);
    vst2::copyText(name, programName, vst2::kVstMaxProgNameLen);
}

void Quenvale::getParameterLabel(VstInt32 index, char* label) {
    if (parameterAt(index) != nullptr) {
        label[0] = '\0';
    }
}

void Quenvale::getParameterDisplay(VstInt32 index, char* text) {
    if (parameterAt(index) != nullptr) {
        const ScopedIeeeArithmetic ieee;
        vst2::float2string(getParameter(index), text, vst2::kVstMaxParamStrLen);
    }
}

void Quenvale::getParameterName(VstInt32 index, char* text) {
    if (parameterAt(index) != nullptr) {
        vst2::copyText(text, product::kParameters[static_cast<size_t>(index)].vst2Name,
                       vst2::kVstMaxParamStrLen);
    }
}

// The caller must hold stateLock. A block never used has lastSave 0 and an owner equal to no
// running thread, so free blocks go first. After three threads saved once each, blocks 0 to 2 hold
// 1, 2 and 3; a fourth thread finds no match and takes block 3, the first one with 0.
Quenvale::ChunkBlock& Quenvale::chunkBlockOfThisThread() {
    const std::thread::id self = std::this_thread::get_id();
    ChunkBlock* leastRecent = &chunkData[0];
    for (ChunkBlock& block : chunkData) {
        if (block.owner == self) {
            return block;
        }
        if (block.lastSave < leastRecent->lastSave) {
            leastRecent = &block;
        }
    }
    leastRecent->owner = self;
    return *leastRecent;
}

// The values as stored (setParameter and setChunk keep them within 0..1).
VstInt32 Quenvale::getChunk(void** data, bool /*isPreset*/) {
    const std::scoped_lock lock(stateLock);
    ChunkBlock& block = chunkBlockOfThisThread();
    block.bytes = product::saveState(currentValues());
    // Counting up before storing gives the first save 1, which sets a used block apart from an
    // unused one.
    block.lastSave = ++chunkSaves;
    *data = block.bytes.data();
    return static_cast<VstInt32>(kChunkSize);
}

VstInt32 Quenvale::setChunk(void* data, VstInt32 byteSize, bool /*isPreset*/) {
    // Held over the whole loop below, so getChunk cannot save a half-loaded state. setParameter
    // does not take this lock, which matters because std::mutex must not be locked twice by one
    // thread.
    const std::scoped_lock lock(stateLock);
    // Loading limits the values: in IEEE arithmetic, as setParameter does.
    const ScopedIeeeArithmetic ieee;
    // A negative size counts as 0; cast directly, it would become a huge length.
    const auto values = product::loadState(static_cast<const unsigned char*>(data),
                                           byteSize < 0 ? 0 : static_cast<size_t>(byteSize));
    // A chunk that loadState rejects leaves all parameters as they were; the host gets 0 either
    // way.
    if (values) {
        for (VstInt32 index = 0; index < kParameterCount; ++index) {
            setParameter(index, (*values)[static_cast<size_t>(index)]);
        }
    }
    return 0;
}

bool Quenvale::getEffectName(char* name) {
    vst2::copyText(name, product::kName, vst2::kVstMaxEffectNameLen);
    return true;
}

bool Quenvale::getVendorString(char* text) {
    vst2::copyText(text, product::kVendor, vst2::kVstMaxVendorStrLen);
    return true;
}

bool Quenvale::getProductString(char* text) {
    vst2::copyText(text, product::kVendorAndName, vst2::kVstMaxProductStrLen);
    return true;
}

// One decimal digit each for the minor and patch numbers: 1.0.0 is 1000.
VstInt32 Quenvale::getVendorVersion() {
    // Version 2.3.4 gives 2304. A minor number of 10 would spill over: 1.10.0 would give 2000, the
    // same as 2.0.0.
    return product::kVersionMajor * 1000 + product::kVersionMinor * 100 + product::kVersionPatch;
}

VstInt32 Quenvale::canDo(const char* text) {
    // In VST 2.4, 1 means yes and -1 a definite no, while 0 would mean "don't know". The match is
    // exact, including case.
    return canDoSet.contains(std::string_view(text)) ? 1 : -1;
}

vst2::VstPlugCategory Quenvale::getPlugCategory() {
    return vst2::kPlugCategEffect;
}

vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster) noexcept {
    try {
        return new (std::nothrow) Quenvale(audioMaster);
    } catch (...) {
        // Only the capability set can fail (memory exhausted); the host sees
        // a plug-in that could not be created, never an exception.
        return nullptr;
    }
}

} // namespace quenvale
