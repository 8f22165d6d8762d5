/*
 * Carries the VST 2.4 calls over to the plug-in core, which holds the parameter values, the
 * program name and the saved state. Audio in either sample width goes through one template into
 * core.run, and the calls that take a parameter index pass it through parameterIndex, so negative
 * and too large indices are refused alike. createEffectInstance builds the object through the
 * class's own operator new, and the matching operator delete must give the block back.
 */
#include "vst2/shell/quenvale.h"

#include "engine/floating_point_environment.h"
#include "product/display_text.h"
#include "product/identity.h"
#include "vst2/interface/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace quenvale::vst2_shell {

namespace {

using vst2::VstInt32;

// posix_memalign wants a power of two that is a multiple of the pointer size; taking the larger of
// the two alignments meets that however small the class's own is.
constexpr size_t kInstanceAlignment = std::max(alignof(Quenvale), alignof(std::max_align_t));

void* allocateAligned(size_t size) noexcept {
#if defined(_WIN32)
    return _aligned_malloc(size, kInstanceAlignment);
#else
    void* block = nullptr;
    // posix_memalign reports failure by its return value and need not leave block null, so the
    // null is returned explicitly.
    return posix_memalign(&block, kInstanceAlignment, size) == 0 ? block : nullptr;
#endif
}

// Blocks from _aligned_malloc may only go back through _aligned_free, so this branch has to follow
// the one in allocateAligned.
void freeAligned(void* block) noexcept {
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

// A host's index as the core's; a negative one names no parameter.
size_t parameterIndex(VstInt32 index) {
    // An index of -1 becomes kParameterCount, one past the last parameter.
    return index >= 0 ? static_cast<size_t>(index) : product::kParameterCount;
}

static_assert(shell::PluginCore::kProgramNameLength == vst2::kVstMaxProgNameLen);
static_assert(product::kDisplayLength == vst2::kVstMaxParamStrLen);

} // namespace

Quenvale::Quenvale(vst2::audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, static_cast<VstInt32>(product::kParameterCount)) {
    setNumInputs(2);
    setNumOutputs(2);
    setUniqueID(product::kVst2UniqueId);
    canProcessReplacing(true);
    canDoubleReplacing(true);
    // Tells the host to save and restore through getChunk and setChunk instead of value by value.
    programsAreChunks(true);
}

void* Quenvale::operator new(size_t size, const std::nothrow_t&) noexcept {
    void* block = allocateAligned(size);
    if (block != nullptr) {
        // Runs before the constructor. When the block is null, the new expression skips the
        // constructor and yields null.
        std::memset(block, 0, size);
    }
    return block;
}

void Quenvale::operator delete(void* block) noexcept {
    freeAligned(block);
}

// The language calls this form when the constructor throws inside new (std::nothrow); without it
// the block would leak.
void Quenvale::operator delete(void* block, const std::nothrow_t&) noexcept {
    freeAligned(block);
}

template <typename Sample>
void Quenvale::processBlock(Sample** inputs, Sample** outputs, VstInt32 sampleFrames) {
    // Tested before the cast, because -1 as uint32_t would be 4294967295 frames.
    if (sampleFrames > 0) {
        core.run(inputs, outputs, static_cast<uint32_t>(sampleFrames));
    }
}

void Quenvale::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) {
    processBlock(inputs, outputs, sampleFrames);
}

void Quenvale::processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) {
    processBlock(inputs, outputs, sampleFrames);
}

// VST 2.4 has no answer for a refused rate: the core keeps the rate from
// before, which the engine then runs at.
void Quenvale::setSampleRate(float newSampleRate) {
    AudioEffectX::setSampleRate(newSampleRate);
    core.setSampleRate(newSampleRate);
}

void Quenvale::setParameter(VstInt32 index, float value) {
    core.setValue(parameterIndex(index), value);
}

float Quenvale::getParameter(VstInt32 index) {
    return core.value(parameterIndex(index));
}

void Quenvale::setProgramName(const char* name) {
    core.setProgramName(name);
}

void Quenvale::getProgramName(char* name) {
    core.programName(name, vst2::kVstMaxProgNameLen);
}

void Quenvale::getParameterLabel(VstInt32 index, char* label) {
    if (shell::PluginCore::isParameter(parameterIndex(index))) {
        label[0] = '\0';
    }
}

void Quenvale::getParameterDisplay(VstInt32 index, char* text) {
    if (shell::PluginCore::isParameter(parameterIndex(index))) {
        const ScopedIeeeArithmetic ieee;
        const size_t parameter = parameterIndex(index);
        // Formatting and copying share one full expression, so a temporary text lives until
        // copyText has returned.
        vst2::copyText(text, product::displayText(parameter, core.value(parameter)).data(),
                       vst2::kVstMaxParamStrLen);
    }
}

void Quenvale::getParameterName(VstInt32 index, char* text) {
    if (shell::PluginCore::isParameter(parameterIndex(index))) {
        // The raw index can be cast here because isParameter has already turned down negative
        // ones.
        vst2::copyText(text, product::kParameters[static_cast<size_t>(index)].vst2Name,
                       vst2::kVstMaxParamStrLen);
    }
}

// The values as stored (setParameter and setChunk keep them within 0..1).
VstInt32 Quenvale::getChunk(void** data, bool /*isPreset*/) {
    *data = core.saveStateBlock().data();
    return static_cast<VstInt32>(product::kStateSize);
}

VstInt32 Quenvale::setChunk(void* data, VstInt32 byteSize, bool /*isPreset*/) {
    // A negative size counts as empty; cast directly, -1 would become the largest size_t.
    core.loadState(static_cast<const unsigned char*>(data),
                   byteSize < 0 ? 0 : static_cast<size_t>(byteSize));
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
    // Version 1.2.3 gives 1000 + 200 + 3 = 1203. A minor number of 10 would collide: 1.10.0 and
    // 2.0.0 both give 2000.
    return product::kVersionMajor * 1000 + product::kVersionMinor * 100 + product::kVersionPatch;
}

VstInt32 Quenvale::canDo(const char* text) {
    // In VST 2.4 a 1 means yes and -1 means no, while 0 would mean "don't know".
    return canDoSet.contains(std::string_view(text)) ? 1 : -1;
}

vst2::VstPlugCategory Quenvale::getPlugCategory() {
    return vst2::kPlugCategEffect;
}

vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster) noexcept {
    try {
        // The nothrow form covers a failed allocation only; the constructor can still throw, hence
        // the try around it.
        return new (std::nothrow) Quenvale(audioMaster);
    } catch (...) {
        // Only the capability set can fail (memory exhausted); the host sees
        // a plug-in that could not be created, never an exception.
        return nullptr;
    }
}

} // namespace quenvale::vst2_shell
