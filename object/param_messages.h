// Top layer: frequency and phase, the attribute setters, "reset", and numbers
// at the inlets.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

int64_t frequency_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
int64_t phase_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
void osc_reset(oscillator* x, double value);
void osc_float(oscillator* x, double value);
void osc_int(oscillator* x, int64_t value);
