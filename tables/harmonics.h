// The harmonics of a table that its band-limited copies keep. Main thread;
// built with FFTW only.
#pragma once

#include <cstdint>

// Writes the harmonics 0 to keep (1 <= keep <= size / 2) of the table of size
// points values[0], values[stride], ... into spectrum[2 h] (real part) and
// spectrum[2 h + 1] (imaginary part), scaled so that a copy's inverse
// transform gives the table's levels. False when memory runs out.
bool table_harmonics(const double* values, int32_t size, int32_t stride, int64_t keep,
                     double* spectrum);

// The grid the harmonics of sizes with a large prime factor are found on
// holds at least this many points (a power of two).
constexpr int64_t harmonics_grid_points = 16384;
