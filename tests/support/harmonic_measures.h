// Measuring rendered signals against analytic truth: the share of
// inharmonic energy, harmonic levels, and the signal-to-noise ratio. A
// render of exactly one second at a whole-number frequency puts every
// harmonic and every alias on a bin of its own, so the rectangular window
// leaks nothing.
#pragma once

#include <cstdint>
#include <vector>

// Whether the measurements are built (they need FFTW).
bool spectrum_available();

// Energy on bins below below_hz that are not multiples of f (DC aside),
// relative to the energy on multiples of f, in dB. samples holds exactly one
// second at rate.
double inharmonic_db(const std::vector<double>& samples, int64_t rate, int64_t f,
                     double below_hz);

// The amplitude of harmonics 1, 2, ... of f below below_hz, in dB.
std::vector<double> harmonic_levels_db(const std::vector<double>& samples, int64_t rate,
                                       int64_t f, double below_hz);

// 10 log10 of the truth's energy over that of actual - truth.
double snr_db(const std::vector<double>& actual, const std::vector<long double>& truth);
