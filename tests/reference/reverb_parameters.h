#pragma once

namespace quenvale::reference {

// The six knob values as the engine receives them at the start of a block, in
// host index order. Nominally 0 to 1; the engine limits them itself before use.
struct ReverbParameters {
    float regen = 0.5f;
    float derez = 0.5f;
    float filter = 0.5f;
    float earlyRF = 0.5f;
    float position = 0.5f;
    float dryWet = 0.5f;
};

} // namespace quenvale::reference
