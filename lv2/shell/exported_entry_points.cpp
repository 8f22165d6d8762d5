// The LV2 module's only exported symbol: the index of the plug-ins in this
// library, of which there is one.

#include "lv2/shell/quenvale.h"

#include <cstdint>

// [discovery class: any thread] LV2_SYMBOL_EXPORT keeps it visible under -fvisibility=hidden.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &quenvale::lv2_shell::descriptor() : nullptr;
}
