#pragma once

namespace quenvale {

// Quadratic blend of three successive clock outputs at position l (0..1),
// plus the middle value, times g: in exact arithmetic
// (old m^2 + 2 mid l m + new l^2 + mid) g with m = 1 - l. The grouping below
// fixes the rounding. T is a double or a lane type (both channels of one or
// several frames at once).
template <typename T>
[[gnu::always_inline]] inline T threePointInterpolate(T old, T mid, T newest, T l, T g) {
    const T m = T(1.0) - l;
    return (((old * m + mid * l) * m + mid) + (newest * l + mid * m) * l) * g;
}

} // namespace quenvale
