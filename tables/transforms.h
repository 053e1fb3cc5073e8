// FFTW's halfcomplex transforms of a power-of-two size, run in place, for
// the band-limited copies. Main thread only.
#pragma once

#include <cstdint>

// Halfcomplex order: the real parts of bins 0 to n / 2, then the imaginary
// parts of bins n / 2 - 1 down to 1.
enum class transform_way { to_spectrum, to_points };

// Plans the transform of that size and way, when it has not been planned
// yet. Nothing where the module is built without FFTW.
void transform_prepare(int64_t points, transform_way way);

// Transforms values[0 .. points - 1] in place; points is a power of two.
// Each size and way is planned once for the process.
void transform_in_place(int64_t points, transform_way way, double* values);
