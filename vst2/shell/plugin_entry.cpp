/*
 * Turns the host's callback into a plug-in record: createEffectInstance runs only once that
 * callback has been called and has answered with a non-zero version.
 */
#include "vst2/shell/plugin_entry.h"

#include "vst2/shell/quenvale.h"

namespace quenvale::vst2_shell {

vst2::AEffect* pluginEntry(vst2::audioMasterCallback audioMaster) noexcept {
    if (audioMaster == nullptr ||
        audioMaster(nullptr, vst2::audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    vst2::AudioEffect* effect = createEffectInstance(audioMaster);
    return effect != nullptr ? effect->getAeffect() : nullptr;
}

} // namespace quenvale::vst2_shell
