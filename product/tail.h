#pragma once

// How long the reverb rings on after its input stops, as formats report it
// to hosts so that an offline bounce keeps the decay: one minute, which is
// also the most quenvale-render goes on past its input. At the longest settings
// (Regen 1) the decay takes longer still; a host that must not cut it is
// given a fixed tail by its user.

namespace quenvale::product {

inline constexpr double kTailSeconds = 60.0;

} // namespace quenvale::product
