// Top layer: assistance texts and double-click.
#pragma once

#include <cstdint>

#include "records/oscillator.h"

void osc_assist(oscillator* x, void* box, int64_t kind, int64_t index, char* text);
void osc_dblclick(oscillator* x);
