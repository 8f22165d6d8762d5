#pragma once

#include <array>

namespace quenvale::reference {

// Unnormalised Householder mixes: three times a reflection about the all-ones
// direction, so each scales every amplitude by exactly 3 and is its own
// inverse up to a factor of 9. Sums run in ascending input order; the
// rounding of every output depends on it.

inline std::array<double, 3> mix3(double x1, double x2, double x3) {
    return {x1 - 2.0 * (x2 + x3), x2 - 2.0 * (x1 + x3), x3 - 2.0 * (x1 + x2)};
}

// y_i = 2 x_i minus the sum of the five other inputs, that sum added left to
// right in ascending input order (the partial sums shared below round the same).
inline std::array<double, 6> mix6(const std::array<double, 6>& x) {
    const double s12 = x[0] + x[1];
    const double s123 = s12 + x[2];
    const double s1234 = s123 + x[3];
    return {
        (x[0] + x[0]) - ((((x[1] + x[2]) + x[3]) + x[4]) + x[5]),
        (x[1] + x[1]) - ((((x[0] + x[2]) + x[3]) + x[4]) + x[5]),
        (x[2] + x[2]) - (((s12 + x[3]) + x[4]) + x[5]),
        (x[3] + x[3]) - ((s123 + x[4]) + x[5]),
        (x[4] + x[4]) - (s1234 + x[5]),
        (x[5] + x[5]) - (s1234 + x[4]),
    };
}

} // namespace quenvale::reference
