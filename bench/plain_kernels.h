// Plain kernels: the straightforward form of the oscillator's arithmetic,
// kept apart from the module so the benchmarks have a fixed yardstick. They
// assume positions inside the 32-bit range, as a plain program would.
#pragma once

#include <cstdint>
#include <vector>

struct plain_table {
    const double* points;  // value, slope pairs
    int32_t mask;
    double size_real;
};

// A cosine table of size points (a power of two) with slopes.
std::vector<double> plain_cosine_points(int32_t size);

// One lookup per sample: out[n] at p, then p := (j + frac) + inc. The next p.
double plain_scalar(const plain_table& t, double p, double inc, double* out, int32_t count);

// Four lanes a sample apart, each advanced by 4 inc; count a multiple of 4.
// The next lane-0 position.
double plain_unrolled4(const plain_table& t, double p, double inc, double* out, int32_t count);

// The same four lanes in one 256-bit register with gathers; false where the
// processor has no AVX2 (nothing written then).
bool plain_avx2_available();
double plain_unrolled4_avx2(const plain_table& t, double p, double inc, double* out,
                            int32_t count);

// A ramp in turns, one addition a sample: out[n] = phase, then phase +=
// step, less the whole turns it reaches. The next phase.
double plain_phasor(double phase, double step, double* out, int32_t count);
