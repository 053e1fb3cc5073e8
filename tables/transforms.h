// FFTW's transforms of a power-of-two size, run in place, for the
// band-limited copies. Main thread only.
#pragma once

#include <cstdint>

// to_spectrum: points values[0 .. n - 1] to their spectrum; to_points: a
// spectrum back to the n points it sums to, in values[0 .. n - 1]. A
// spectrum is halfcomplex (the real parts of bins 0 to n / 2, then the
// imaginary parts of bins n / 2 - 1 down to 1), or, where transform_pairs
// says so for to_points, bins 0 to n / 2 as (real, imaginary) pairs in
// values[0 .. n + 1].
enum class transform_way { to_spectrum, to_points };

// Whether the points of a spectrum of that size come back from pairs. Those
// transforms run two to three times sooner than the halfcomplex ones where
// the array is 16-byte aligned, but take FFTW about 4 ms each to plan: only
// the largest sizes, where that buys most, take them.
bool transform_pairs(int64_t points);

// Plans the transforms of that size and way for arrays aligned as FFTW
// allocates them, when they have not been planned yet. Nothing where the
// module is built without FFTW.
void transform_prepare(int64_t points, transform_way way);

// Transforms values in place; points is a power of two. Each size, way and
// alignment is planned once for the process.
void transform_in_place(int64_t points, transform_way way, double* values);
