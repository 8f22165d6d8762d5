#pragma once

namespace quenvale {

// x to the power y, correctly rounded to the nearest double (ties to even),
// for x >= 0 and finite, y finite; anything else gives NaN. Computed in
// double-double arithmetic from plain IEEE additions and multiplications, so
// every platform gets the same bits whatever its C library's pow does. The
// logarithm and exponential carry about 100 bits, enough to round correctly
// unless the true result lies within about 2^-100 relative of a point halfway
// between two doubles; cubes, whose results can sit exactly on such points,
// are computed exactly instead (ties go to even).
double correctlyRoundedPow(double x, double y);

} // namespace quenvale
