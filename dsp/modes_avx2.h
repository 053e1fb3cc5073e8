// DSP layer: the playback modes' reads in 256-bit registers (dsp/modes_avx2.cpp);
// only where kernel_path_available(kernel_path::avx2).
#pragma once

#include <cstdint>

#include "records/bandlimit.h"

// n samples at the reduced table positions r from copy a, mixed towards copy
// b (when not null) by weight.
void copies_read_avx2(const bandlimit_level& a, const bandlimit_level* b, double weight,
                      bool cubic, const double* r, double* out, int32_t n);
// n samples of the 4-point form on a table of mask + 1 points (a power of
// two), from its 4-point records, or from its pairs where records is null.
void table_cubic_read_avx2(const double* points, const double* records, int64_t mask,
                           const double* r, double* out, int32_t n);
// The fastest change of a phase signal alone within count samples, in turns
// per sample, folded: the value the modes' speed of a phase signal gives at
// frequency 0.
double phase_alone_speed_avx2(const double* turns, int32_t count);
// The fastest a frequency signal moves the position within count samples,
// in turns per sample (inv: 1 / the rate), folded: the value the modes'
// speed of a frequency signal gives.
double freq_signal_speed_avx2(const double* freq_in, int32_t count, double inv);
