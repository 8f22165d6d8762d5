/*
 * Drives one plug-in instance through its effect record, as a host would, and aborts with a
 * message when a check fails. Creation opens the instance and switches it on; requests then go
 * through the record's function pointers until the destructor closes it or a fresh instance takes
 * the place of one already closed. Audio is copied into blocks of exact size, run and examined,
 * with a headroom flag that lasts as long as the instance.
 */
#include "fuzzed_plugin.h"

#include "tools/host/plugin_host.h"
#include "vst2/shell/plugin_entry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quenvale::fuzz {

void fail(const char* finding) {
    std::fprintf(stderr, "fuzz finding: %s\n", finding);
    // Aborting makes libFuzzer report a crash and keep the input that led to it.
    std::abort();
}

FuzzedPlugin::FuzzedPlugin() {
    create();
}

FuzzedPlugin::~FuzzedPlugin() {
    if (effect != nullptr) {
        effect->dispatcher(effect, vst2::effClose, 0, 0, nullptr, 0.0f);
    }
}

void FuzzedPlugin::create() {
    effect = vst2_shell::pluginEntry(host::basicHostCallback);
    // Comes before the first dispatch, which jumps through a pointer in this record.
    check(effect != nullptr && effect->magic == vst2::kEffectMagic,
          "the entry returned no plug-in record");
    dispatch(vst2::effOpen);
    dispatch(vst2::effMainsChanged, 0, 1);
    beyondHeadroom = false;
}

// The caller must already have sent effClose. The old record is dropped without another call,
// since it may no longer exist.
void FuzzedPlugin::replaceClosedInstance() {
    effect = nullptr;
    create();
}

vst2::VstIntPtr FuzzedPlugin::dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index,
                                       vst2::VstIntPtr value, void* ptr, float opt) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void FuzzedPlugin::setParameter(vst2::VstInt32 index, float value) {
    effect->setParameter(effect, index, value);
}

float FuzzedPlugin::getParameter(vst2::VstInt32 index) {
    return effect->getParameter(effect, index);
}

// Returns a copy, so a caller can compare it with a chunk read after further requests.
std::vector<uint8_t> FuzzedPlugin::readChunk() {
    void* data = nullptr;
    const vst2::VstIntPtr size = dispatch(vst2::effGetChunk, 0, 0, &data);
    check(size == 24 && data != nullptr, "effGetChunk did not hand over 24 bytes");
    const auto* bytes = static_cast<const uint8_t*>(data);
    return {bytes, bytes + size};
}

namespace {

// A block of exactly `count` samples, so any access past it is caught.
template <typename Sample> std::unique_ptr<Sample[]> exactBlock(vst2::VstInt32 count) {
    // new without an initialiser leaves the samples unset, so output the plug-in skips is not
    // quietly zero.
    return std::unique_ptr<Sample[]>(new Sample[static_cast<size_t>(std::max(count, 0))]);
}

template <typename Sample>
void callProcess(vst2::AEffect* effect, Sample** inputs, Sample** outputs, vst2::VstInt32 frames) {
    if constexpr (sizeof(Sample) == sizeof(float)) {
        effect->processReplacing(effect, inputs, outputs, frames);
    } else {
        effect->processDoubleReplacing(effect, inputs, outputs, frames);
    }
}

} // namespace

template <typename Sample>
void FuzzedPlugin::process(const std::vector<Sample>& left, const std::vector<Sample>& right,
                           vst2::VstInt32 frames, bool inPlace) {
    // A negative frame count gives empty blocks, yet the plug-in still receives the original
    // number. Both vectors must hold at least count samples.
    const vst2::VstInt32 count = std::max(frames, 0);
    auto inLeft = exactBlock<Sample>(count);
    auto inRight = exactBlock<Sample>(count);
    std::copy_n(left.begin(), count, inLeft.get());
    std::copy_n(right.begin(), count, inRight.get());
    for (vst2::VstInt32 i = 0; i < count; ++i) {
        for (double sample : {static_cast<double>(left[i]), static_cast<double>(right[i])}) {
            // Once set, the flag stays set for later blocks, as an earlier large sample may still
            // act on their output.
            beyondHeadroom =
                beyondHeadroom || (std::isfinite(sample) && std::fabs(sample) > kHeadroom);
        }
    }
    auto outLeft = exactBlock<Sample>(count);
    auto outRight = exactBlock<Sample>(count);
    Sample* inputs[2] = {inLeft.get(), inRight.get()};
    Sample* separate[2] = {outLeft.get(), outRight.get()};
    // In place, the plug-in overwrites the input copies, and the caller's vectors stay as they
    // were.
    Sample** outputs = inPlace ? inputs : separate;
    callProcess(effect, inputs, outputs, frames);
    for (vst2::VstInt32 i = 0; i < count; ++i) {
        for (Sample sample : {outputs[0][i], outputs[1][i]}) {
            check(!std::isnan(sample), "a block produced NaN");
            check(!std::isinf(sample) || beyondHeadroom,
                  "a block produced an infinity from inputs within the headroom");
        }
    }
}

// The template's body is visible only here, so both sample types are instantiated for the targets
// that link to it.
template void FuzzedPlugin::process(const std::vector<float>&, const std::vector<float>&,
                                    vst2::VstInt32, bool);
template void FuzzedPlugin::process(const std::vector<double>&, const std::vector<double>&,
                                    vst2::VstInt32, bool);

} // namespace quenvale::fuzz
