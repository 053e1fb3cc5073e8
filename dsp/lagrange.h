// DSP layer: the 4-point Lagrange form, the cubic through the points -1, 0,
// 1, 2, written in differences: y0 + x * slope, bent by the neighbouring
// slopes. The bend depends on a point's slopes alone, so a table keeps it in
// its 4-point records (records/wavetable.h) and a read takes it from there.
#pragma once

// The bend at a point whose slope is a, the slope before it b and the one
// after it c: half the second difference, and the third over six.
struct lagrange4_bend {
    double second, third;
};

inline lagrange4_bend lagrange4_bend_of(double a, double b, double c) {
    return {(a - b) * 0.5, (c - 2.0 * a + b) * (1.0 / 6.0)};
}

// The form at fraction x from the point's value y0, its slope a and its bend.
inline double lagrange4_bent(double y0, double a, lagrange4_bend k, double x) {
    return y0 + x * (a + (x - 1.0) * (k.second + (x + 1.0) * k.third));
}

// With a = y1 - y0, b = y0 - y-1, c = y2 - y1.
inline double lagrange4(double y0, double a, double b, double c, double x) {
    return lagrange4_bent(y0, a, lagrange4_bend_of(a, b, c), x);
}
