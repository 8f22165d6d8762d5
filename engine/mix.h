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

// 2 x is exact, so x * 2 rounds as x + x does; as a product it leaves the
// adders free for the sums. The constant is hidden from the optimiser, which
// would otherwise turn the product back into a sum.
template <typename T> [[gnu::always_inline]] inline T opaqueTwo() {
    T two(2.0);
    if constexpr (requires { two.v; }) {
        asm("" : "+x"(two.v));
    } else {
        asm("" : "+x"(two));
    }
    return two;
}

// 2 x - s. A lane type built for FMA does it in one fused operation, which
// rounds identically: the doubled value is exact either way, as long as it
// does not overflow, and the network's values stay far below that (the input
// guard lets nothing larger than the largest float in).
template <typename T> [[gnu::always_inline]] inline T twiceMinus(T x, T s) {
    if constexpr (requires { T::twiceMinus(x, s); }) {
        return T::twiceMinus(x, s);
    } else {
        return x * opaqueTwo<T>() - s;
    }
}

// x - 2 s, likewise.
template <typename T> [[gnu::always_inline]] inline T minusTwice(T x, T s) {
    if constexpr (requires { T::minusTwice(x, s); }) {
        return T::minusTwice(x, s);
    } else {
        return x - T(2.0) * s;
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
