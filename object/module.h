// Module globals, set once by ext_main and only read afterwards.
#pragma once

#include "host/host.h"

extern common_symbols* common_syms;
extern host_class* osc_class;
extern symbol* sym_frequency;
extern symbol* sym_phase;
extern symbol* sym_buffer_class;
extern symbol* sym_linear;
extern symbol* sym_cubic;

// The symbol that selects no buffer, and the key of default_table.
symbol* no_buffer_symbol();

HOST_MODULE_EXPORT void ext_main(void* unused);
