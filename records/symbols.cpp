// Bottom layer: the module's symbols and class (records/symbols.h).
#include "records/symbols.h"

common_symbols* common_syms = nullptr;
host_class* osc_class = nullptr;
symbol* sym_frequency = nullptr;
symbol* sym_phase = nullptr;
symbol* sym_buffer_class = nullptr;
symbol* sym_linear = nullptr;
symbol* sym_cubic = nullptr;

symbol* no_buffer_symbol() { return common_syms ? common_syms->empty : nullptr; }
