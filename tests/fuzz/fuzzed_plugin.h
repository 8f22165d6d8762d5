#pragma once

// One Quenvale instance created through the plug-in's entry, opened and
// resumed (at the default 44100 Hz) and from then on driven only through its
// record, in the fuzzer's own process, with the properties every
// target checks: buffers of exactly the size a call may touch (so the
// address sanitizer sees any access past them) and outputs that stay finite.
//
// What "finite" means here: an output is never NaN, and never infinite while
// every finite input sample the instance has been given lies within
// +-kHeadroom. The engine treats a NaN or infinite input as silence, but a
// finite input near FLT_MAX can legitimately produce a mix beyond the float
// range, which the float output can only show as an infinity; with the
// reverb's gain (a peak of about 1.7 for full-scale noise) inputs up to 1e30
// leave a margin of more than 1e8 before that can happen.

#include "vst2/interface/aeffect.h"

#include <cstdint>
#include <vector>

namespace quenvale::fuzz {

inline constexpr double kHeadroom = 1e30;

// Ends the run with the message: a property of the plug-in does not hold.
[[noreturn]] void fail(const char* finding);

inline void check(bool holds, const char* finding) {
    if (!holds) {
        fail(finding);
    }
}

class FuzzedPlugin {
public:
    FuzzedPlugin();
    ~FuzzedPlugin();
    FuzzedPlugin(const FuzzedPlugin&) = delete;
    FuzzedPlugin& operator=(const FuzzedPlugin&) = delete;

    vst2::AEffect& record() const { return *effect; }

    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0,
                             vst2::VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f);
    void setParameter(vst2::VstInt32 index, float value);
    float getParameter(vst2::VstInt32 index);

    // The host sent effClose: the record is gone. A new instance takes its
    // place so the run goes on.
    void replaceClosedInstance();

    // One block of `frames` (which may be zero or negative) in the chosen
    // precision, reading `left` and `right` (each at least `frames` long),
    // with outputs in separate buffers or in the input buffers. Checks the
    // outputs as above.
    template <typename Sample>
    void process(const std::vector<Sample>& left, const std::vector<Sample>& right,
                 vst2::VstInt32 frames, bool inPlace);

    // The six parameters through the chunk, checked to be 24 bytes.
    std::vector<uint8_t> readChunk();

private:
    void create();

    vst2::AEffect* effect = nullptr;
    // Set once a finite input beyond kHeadroom has reached this instance.
    bool beyondHeadroom = false;
};

extern template void FuzzedPlugin::process(const std::vector<float>&, const std::vector<float>&,
                                           vst2::VstInt32, bool);
extern template void FuzzedPlugin::process(const std::vector<double>&, const std::vector<double>&,
                                           vst2::VstInt32, bool);

} // namespace quenvale::fuzz
