#pragma once

namespace quenvale {

// The six knob values as the engine receives them at the start of a block, in
// host index order. Nominally 0 to 1; the engine limits them itself before use.
// The engine has no defaults of its own: a new instance's values are the
// product's (product/parameters.tsv).
struct ReverbParameters {
    float regen;
    float derez;
    float filter;
    float earlyRF;
    float position;
    float dryWet;
};

} // namespace quenvale
