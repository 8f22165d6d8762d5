#pragma once

#include <array>
#include <type_traits>

namespace quenvale {

// Unnormalised Householder mixes: three times a reflection about the all-ones
// direction, so each scales every amplitude by exactly 3 and is its own
// inverse up to a factor of 9. Sums run in ascending input order; the
// rounding of every output depends on it.
//
// T is a double or a lane type of the batched stages, which runs the same
// operations on several ticks at once (the caller names it explicitly); they
// are always inlined, so that the lanes stay in registers.

// 2 x - s. A lane type does it its own way (a fused operation where its unit
// is built for one), which rounds identically: the doubled value is exact
// either way, as long as it does not overflow, and the network's values stay
// far below that (the input guard lets nothing larger than the largest float
// in).
template <typename T> [[gnu::always_inline]] inline T twiceMinus(T x, T s) {
    if constexpr (std::is_floating_point_v<T>) {
        return (x + x) - s;
    } else {
        return T::twiceMinus(x, s);
    }
}

// x - 2 s, likewise.
template <typename T> [[gnu::always_inline]] inline T minusTwice(T x, T s) {
    if constexpr (std::is_floating_point_v<T>) {
        return x - 2.0 * s;
    } else {
        return T::minusTwice(x, s);
    }
}

template <typename T = double>
[[gnu::always_inline]] inline std::array<T, 3>
mix3(std::type_identity_t<T> x1, std::type_identity_t<T> x2, std::type_identity_t<T> x3) {
    return {minusTwice<T>(x1, x2 + x3), minusTwice<T>(x2, x1 + x3), minusTwice<T>(x3, x1 + x2)};
}

// y_i = 2 x_i minus the sum of the five other inputs, that sum added left to
// right in ascending input order (the partial sums shared below round the same).
template <typename T = double>
[[gnu::always_inline]] inline std::array<T, 6>
mix6(const std::array<std::type_identity_t<T>, 6>& x) {
    const T s12 = x[0] + x[1];
    const T s123 = s12 + x[2];
    const T s1234 = s123 + x[3];
    return {
        twiceMinus<T>(x[0], (((x[1] + x[2]) + x[3]) + x[4]) + x[5]),
        twiceMinus<T>(x[1], (((x[0] + x[2]) + x[3]) + x[4]) + x[5]),
        twiceMinus<T>(x[2], ((s12 + x[3]) + x[4]) + x[5]),
        twiceMinus<T>(x[3], (s123 + x[4]) + x[5]),
        twiceMinus<T>(x[4], s1234 + x[5]),
        twiceMinus<T>(x[5], s1234 + x[4]),
    };
}

} // namespace quenvale
