// Frequency and phase: the attribute setters, "reset", and numbers at the inlets.
#pragma once

#include <cstdint>

#include "object/oscillator.h"
#include "tables/wavetable.h"

int64_t frequency_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
int64_t phase_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
void osc_reset(oscillator* x, double value);
void osc_float(oscillator* x, double value);
void osc_int(oscillator* x, int64_t value);

// Sets `increment` for frequency f on table t (null: no table), with the
// setter's checks and messages; `frequency` is not written. 0 or -1. The
// caller holds the cache guard or is the only user of t.
int64_t frequency_apply(oscillator* x, wavetable* t, double f);

// A phase in turns reduced into [0, 1); not finite gives 0.
double phase_reduce(double turns);
