// Bottom layer: the module's symbols and class, set once by the module entry
// (object/module.cpp) and only read afterwards.
#pragma once

#include "host/host.h"

extern common_symbols* common_syms;
extern host_class* osc_class;
extern symbol* sym_frequency;
extern symbol* sym_phase;
extern symbol* sym_buffer_class;
extern symbol* sym_linear;  // the values of the attribute "interpolation"
extern symbol* sym_cubic;

// The symbol that selects no buffer, and the key of default_table.
symbol* no_buffer_symbol();
