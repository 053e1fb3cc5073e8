// The playback-mode attributes "antialias" and "interpolation". Main thread.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

// With "antialias" on, gives the bound table and a prepared one their
// band-limited copies (none for the cosine table).
void osc_add_copies(oscillator* x);
// With "interpolation" cubic, gives the bound table and a prepared one their
// 4-point records.
void osc_add_cubic(oscillator* x);

int64_t antialias_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
int64_t interpolation_attr_set(oscillator* x, attribute* attr, int64_t count, atom* atoms);
