// DSP layer: the parameters as the routines use them: a frequency as an
// increment on a table, a phase reduced into a turn.
#pragma once

#include <cstdint>

#include "records/oscillator.h"
#include "records/wavetable.h"

// Sets `increment` for frequency f on the points t of a table (null: no
// table), with the setter's checks and messages; `frequency` is not written.
// 0 or -1. The caller holds the cache guard or is the only user of x.
int64_t frequency_apply(oscillator* x, const table_points* t, double f);

// A phase in turns reduced into [0, 1); not finite gives 0.
double phase_reduce(double turns);
