// Top layer: positional creation arguments: frequency, phase, buffer offset and
// a buffer name, the name in any of the first four places.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

// Applies the first count atoms (count > 0, atoms present).
void osc_apply_arguments(oscillator* x, int64_t count, atom* atoms);
