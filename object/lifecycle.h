// Top layer: creation and destruction of "orvix~" instances.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

oscillator* osc_new(symbol* class_name, int64_t count, atom* atoms);
void osc_free(oscillator* x);
