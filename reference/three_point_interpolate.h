#pragma once

namespace quenvale::reference {

// Quadratic blend of three successive clock outputs at position l (0..1),
// plus the middle value, times g: in exact arithmetic
// (old m^2 + 2 mid l m + new l^2 + mid) g with m = 1 - l. The grouping below
// fixes the rounding.
inline double threePointInterpolate(double old, double mid, double newest, double l, double g) {
    const double m = 1.0 - l;
    return (((old * m + mid * l) * m + mid) + (newest * l + mid * m) * l) * g;
}

// The last three values a clock produced, newest first.
struct ClockHistory {
    double newest = 0.0;
    double mid = 0.0;
    double old = 0.0;

    void push(double value) {
        old = mid;
        mid = newest;
        newest = value;
    }

    double interpolate(double l, double g) const {
        return threePointInterpolate(old, mid, newest, l, g);
    }
};

} // namespace quenvale::reference
