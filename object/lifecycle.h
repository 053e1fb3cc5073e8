// Creation and destruction of "orvix~" instances.
#pragma once

#include <cstdint>

#include "object/oscillator.h"

oscillator* osc_new(symbol* class_name, int64_t count, atom* atoms);
void osc_free(oscillator* x);
