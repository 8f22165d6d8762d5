#pragma once

// The Quenvale plug-in: identity and capabilities, the six parameters, the
// program name and the state chunk, with the reverb engine held inline. One
// instance is one allocation of about 1.2 MB; nothing is allocated after
// construction.

#include "engine/reverb_engine.h"
#include "engine/reverb_parameters.h"
#include "product/parameters.h"
#include "product/state.h"
#include "vst2/audio_effect_x.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>

namespace quenvale {

// The product's parameters; the chunk is the product's state blob.
inline constexpr auto kParameterCount = static_cast<vst2::VstInt32>(product::kParameterCount);
inline constexpr size_t kChunkSize = product::kStateSize;

class Quenvale : public vst2::AudioEffectX {
public:
    // May throw std::bad_alloc while filling the capability set; the factory
    // (createEffectInstance) turns that into a null instance.
    explicit Quenvale(vst2::audioMasterCallback audioMaster);
    ~Quenvale() override = default;

    // The whole instance in one zero-filled block, aligned as the class needs.
    // Only the non-throwing form exists: a host must never see an exception.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // Audio thread: one block through the engine with the parameter values
    // and the sample rate as they stand at its start. A block of no frames
    // (0 or fewer), or one without its channel arrays, reads and writes
    // nothing: hosts send such calls with null arrays while they set up.
    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs,
                                vst2::VstInt32 sampleFrames) override;

    // UI thread, or the audio thread for automation. Values are limited to
    // 0..1 (a NaN counts as 0); an index outside 0..5 changes nothing and
    // reads as 0. A value within 0..1 is stored bit for bit, a subnormal one
    // too, whatever flush-to-zero or denormals-are-zero mode the calling
    // thread runs in, so what the host reads back and saves is what it sent.
    void setParameter(vst2::VstInt32 index, float value) override;
    float getParameter(vst2::VstInt32 index) override;

    // Any non-audio thread. The name is cut to 24 characters. Names set and
    // read from several threads at once are each read whole.
    void setProgramName(const char* name) override;
    void getProgramName(char* name) override;

    // UI thread. An index outside 0..5 leaves the text untouched.
    void getParameterLabel(vst2::VstInt32 index, char* label) override;
    void getParameterDisplay(vst2::VstInt32 index, char* text) override;
    void getParameterName(vst2::VstInt32 index, char* text) override;

    // Any non-audio thread. The chunk is the product's state blob, for a
    // program and a bank alike. A chunk shorter than that is not read at
    // all; values outside 0..1 load limited to 0..1. Saves and loads from
    // several threads at once never interleave: a save holds a state that
    // was once set in full.
    vst2::VstInt32 getChunk(void** data, bool isPreset) override;
    vst2::VstInt32 setChunk(void* data, vst2::VstInt32 byteSize, bool isPreset) override;

    // UI thread: identity and capabilities.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst2::VstInt32 getVendorVersion() override;
    vst2::VstInt32 canDo(const char* text) override;
    vst2::VstPlugCategory getPlugCategory() override;

private:
    // A host copies the block getChunk hands it after the call, outside any
    // lock of ours, and may save from two threads at once (a save by the user
    // and an autosave, say). So each saving thread has a block of its own,
    // which only its own next getChunk rewrites: the block stays valid and
    // unchanged until the next getChunk of the same thread. Should more
    // threads save than there are blocks, the block used least recently
    // passes to the newcomer.
    struct ChunkBlock {
        std::thread::id owner;
        uint64_t lastSave = 0;
        product::StateBlob bytes{};
    };
    static constexpr size_t kChunkBlocks = 8;

    ChunkBlock& chunkBlockOfThisThread();
    template <typename Sample>
    void processBlock(Sample** inputs, Sample** outputs, vst2::VstInt32 sampleFrames);
    std::atomic<float>* parameterAt(vst2::VstInt32 index);
    product::ParameterValues currentValues() const;

    // Serialises what non-audio threads read and write together: the
    // program name, the chunk blocks, and chunk loads against saves. The
    // audio thread never takes it.
    std::mutex stateLock;
    char programName[vst2::kVstMaxProgNameLen + 1] = "Default";
    // Transparent comparison: a host's text is looked up without copying it
    // into a std::string, so canDo never allocates.
    std::set<std::string, std::less<>> canDoSet{"plugAsChannelInsert", "plugAsSend", "x2in2out"};
    // Written by the host's requests, read by the audio thread once a block.
    std::atomic<float> regen{product::kParameters[product::kRegen].defaultValue};
    std::atomic<float> derez{product::kParameters[product::kDerez].defaultValue};
    std::atomic<float> filter{product::kParameters[product::kFilter].defaultValue};
    std::atomic<float> earlyRF{product::kParameters[product::kEarlyRF].defaultValue};
    std::atomic<float> position{product::kParameters[product::kPosition].defaultValue};
    std::atomic<float> dryWet{product::kParameters[product::kDryWet].defaultValue};
    ReverbEngine engine;
    // The blocks getChunk hands to the host (see ChunkBlock).
    std::array<ChunkBlock, kChunkBlocks> chunkData{};
    uint64_t chunkSaves = 0;
};

// Creates one instance bound to the host's callback, or returns null when it
// cannot be created (memory exhausted). Never throws.
vst2::AudioEffect* createEffectInstance(vst2::audioMasterCallback audioMaster) noexcept;

} // namespace quenvale
